// The least a host can do on the line: raw termios, one write, poll and read per byte.
#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <span>

class RawClient {
public:
    // Opens `device` in raw mode at 19200 bit/s, 8 data bits, no parity and 2 stop bits, the
    // line the program sets up at start-up; isOpen() says whether that worked.
    explicit RawClient(const QString& device);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // Hands one byte to the OS; false when it did not take it.
    bool send(std::uint8_t byte);
    bool send(std::span<const std::uint8_t> bytes);
    // The next byte, or -1 when none came within `timeout`.
    int receive(std::chrono::milliseconds timeout);
    // Drops everything received and not read.
    void flush();

private:
    int fd_ = -1;
};
