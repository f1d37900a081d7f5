// The serial library's one port: its device, its settings, and what happens once it was lost.
//
// The same on every OS; the OS's own calls are NativePort's.
#pragma once

#include "NativePort.h"
#include "SerialIOdec.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

class SerialPort {
public:
    using Clock = std::chrono::steady_clock;

    // Opens `device` with `settings` (NativePort::open), closing the port that was open first.
    // nullopt on success, otherwise why.
    std::optional<OpenFailure> open(const std::string& device, const PortSettings& settings);
    // Closes the port and forgets it, a lost one too.
    void close();
    bool isOpen() const { return native_.isOpen(); }
    // True between a loss and a successful reopen or close().
    bool lost() const { return lost_; }

    // As NativePort's, with no port open: no byte, not sent, refused. Each result that says
    // the device is gone closes the port but keeps it for reopening.
    int read(std::chrono::milliseconds wait);
    WriteResult write(std::uint8_t byte, std::chrono::milliseconds timeout);
    void flushInput();
    bool setBreak(bool on);

    // A lost port is opened again, with the same device name and settings, at the first call
    // at least kReopenInterval after the loss or the last try, and only while the name still
    // stands for the device that was lost (NativePort::stillNames, then NativePort::reopen).
    // True when a port is open.
    // Never blocks. `reopened` tells whether this call opened it again.
    bool ready(bool& reopened);
    // When ready() may next try to reopen a lost port.
    Clock::time_point nextReopen() const { return lastTry_ + kReopenInterval; }

private:
    void noteLoss();

    NativePort native_;
    std::string device_;
    PortSettings settings_;
    bool lost_ = false;
    Clock::time_point lastTry_{};
};
