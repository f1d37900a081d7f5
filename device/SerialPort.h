// One serial port through the operating system's own API, beneath the serial library's rules.
//
// Each OS has its own source file (SerialPortPosix.cpp, SerialPortWin.cpp); the library above
// decides when a reply is due and when a lost port may be tried again.
#pragma once

#include "OpenFailure.h"
#include "PortSettings.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

// The result of a read that returned no byte, beside the bytes 0..255.
inline constexpr int kNoByte = -1;   // nothing arrived in time
inline constexpr int kPortLost = -2; // the device is gone (unplugged, hung up)

enum class WriteResult { Sent, TimedOut, Lost };

class SerialPort {
public:
    SerialPort();
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens `device` for this process alone, in raw mode without flow control, with exactly
    // `settings` (read back and checked). Never blocks. On failure fills `failure` and stays
    // closed. Remembers what device it opened, for reopen().
    bool open(const std::string& device, const PortSettings& settings, OpenFailure& failure);
    // Closes the port and forgets it.
    void close();
    bool isOpen() const;

    // One received byte (0..255), waiting at most `wait` for it (zero: only a byte already
    // there). kNoByte when none came; kPortLost when the device is gone: the port is then
    // closed, but remembered for reopen().
    int read(std::chrono::milliseconds wait);
    // Hands one byte to the OS, waiting at most `timeout` for room in its queue. On Lost the
    // port is closed but remembered, as with read().
    WriteResult write(std::uint8_t byte, std::chrono::milliseconds timeout);
    // Drops every byte received and not yet read.
    void flushInput();
    // Starts (true) or ends (false) a break on the transmit line. False when refused.
    bool setBreak(bool on);

    // After a loss: opens the same device again with the same settings, but only when its name
    // now stands for the device that was lost (not for a stranger that took the name). Never
    // blocks. False when it did not open; the port stays remembered for another try.
    bool reopen();
    // True between a loss and a successful reopen() or close().
    bool lost() const;

private:
    struct State; // the OS's own handle and what identifies the device
    std::unique_ptr<State> state_;
};
