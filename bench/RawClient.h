// The least a host can do on the line: raw termios, one write, poll and read per byte.
#pragma once

#include "Acquisition.h"
#include "DeviceProtocol.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <span>

// The start-up line: 19200 bit/s, one start bit, 8 data bits, no parity, 2 stop bits.
inline constexpr int kBaud = 19200;
inline constexpr int kBitsPerCharacter = 11;
// The answer to the ready byte, the fetch command, 515 bytes each answered with 1, the
// trailer and the final 0.
inline constexpr int kFetchCharacters = 2 + 2 * (kHeaderBytes + int(kSampleCount)) + 2;
// How long the raw client waits for any one byte of a fetch.
inline constexpr std::chrono::milliseconds kRawByteTimeout{1000};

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

    // Arms free run: the set-up block and the free-run command.
    bool armFreeRun();
    // Waits for the ready byte, skipping any other, for at most `timeout`.
    bool awaitReady(std::chrono::milliseconds timeout);
    // The fetch after the ready byte: its answer, the fetch command, 515 bytes each answered
    // with 1, the trailer and the final 0. False when a byte did not come in time.
    bool fetch();

private:
    int fd_ = -1;
};
