// One serial port through the operating system's own API: all that differs between the OSes.
//
// NativePortPosix.cpp and NativePortWin.cpp each implement it, selected by the build, but for
// NativePort.cpp's part: which device a reopen may take, the same on every OS. The rules above
// it (the lost state, when to reopen) are SerialPort's.
#pragma once

#include "OpenFailure.h"
#include "PortSettings.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The result of a read that returned no byte, beside the bytes 0..255.
inline constexpr int kNoByte = -1;   // nothing arrived in time
inline constexpr int kPortLost = -2; // the device is gone (unplugged, hung up)

enum class WriteResult { Sent, TimedOut, Lost };
enum class BreakResult { Done, Refused, Lost };

// What the OS says a device name stands for; each OS file defines it, and only it looks in.
struct DeviceIdentity;
// What `device` stands for now; nullptr when it names no device.
std::shared_ptr<const DeviceIdentity> IdentifyNow(const std::string& device);
// Whether `now`, what a name stands for now, is the device it stood for at the open that gave
// `atOpen`.
bool SameDevice(const DeviceIdentity& atOpen, const DeviceIdentity& now);

class NativePort {
public:
    NativePort();
    ~NativePort();
    NativePort(const NativePort&) = delete;
    NativePort& operator=(const NativePort&) = delete;

    // Opens `device` for this process alone, in raw mode without flow control, with exactly
    // `settings` (read back and checked). Never blocks. Takes note of what the device is, for
    // stillNames(). nullopt on success; otherwise why, and the port stays closed.
    std::optional<OpenFailure> open(const std::string& device, const PortSettings& settings);
    // Releases the port and every claim on it; nothing when it is not open. What the device
    // was stays noted.
    void close();
    bool isOpen() const;

    // One received byte (0..255), waiting at most `wait` for it (zero: only a byte already
    // there); kNoByte when none came, kPortLost when the device is gone. Never longer than
    // `wait`, however often a signal interrupts it.
    int read(std::chrono::milliseconds wait);
    // Hands one byte to the OS, waiting at most `timeout` in all for room in its queue.
    WriteResult write(std::uint8_t byte, std::chrono::milliseconds timeout);
    // Drops every byte received and not yet read.
    void flushInput();
    // Starts (true) or ends (false) a break on the transmit line.
    BreakResult setBreak(bool on);

    // Whether `device` now names the device that this port last opened, decided from what the
    // OS says about the name, without opening it (opening a stranger's port could already
    // disturb it). False before any open succeeded. Notes what it found, for reopen().
    bool stillNames(const std::string& device);
    // Opens `device` as open() does, after stillNames(device) said yes: but what the OS opened
    // is first compared with what stillNames() found, before anything else is done with it (no
    // claim, no line settings, no byte), and closed as it was when it is another device, which
    // took the name between the two calls. Fails without a stillNames() yes since the last try.
    std::optional<OpenFailure> reopen(const std::string& device, const PortSettings& settings);

private:
    // The OS's own open, for open() and reopen(): with `expected`, what the OS opened must be
    // that device before anything is done with it. Notes the device in identity_.
    std::optional<OpenFailure> openDevice(const std::string& device, const PortSettings& settings,
                                          const DeviceIdentity* expected);

    struct State; // the OS's own handle
    std::unique_ptr<State> state_;
    // What the last successful open found, and what the last stillNames() that said yes.
    std::shared_ptr<const DeviceIdentity> identity_;
    std::shared_ptr<const DeviceIdentity> sighted_;
};

// The device a port name stands for on this OS when no VARN_<NAME> names one.
std::string DefaultDevice(const std::string& portName);
