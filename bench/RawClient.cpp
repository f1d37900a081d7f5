// A host on plain termios, as the yardstick for the program's serial library.
#include "RawClient.h"

#include <QFile>

#include <chrono>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

RawClient::RawClient(const QString& device) {
    fd_ = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0)
        return;
    termios line{};
    if (::tcgetattr(fd_, &line) == 0) {
        ::cfmakeraw(&line);
        ::cfsetspeed(&line, B19200);
        line.c_cflag |= CSTOPB | CLOCAL | CREAD;
        line.c_cflag &= ~tcflag_t(PARENB | CRTSCTS);
        line.c_cc[VMIN] = 1;
        line.c_cc[VTIME] = 0;
        if (::tcsetattr(fd_, TCSANOW, &line) == 0)
            return;
    }
    ::close(fd_);
    fd_ = -1;
}

RawClient::~RawClient() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool RawClient::send(std::uint8_t byte) {
    return ::write(fd_, &byte, 1) == 1;
}

bool RawClient::send(std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t byte : bytes) {
        if (!send(byte))
            return false;
    }
    return true;
}

int RawClient::receive(std::chrono::milliseconds timeout) {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, int(timeout.count())) != 1 || !(ready.revents & POLLIN))
        return -1;
    std::uint8_t byte = 0;
    return ::read(fd_, &byte, 1) == 1 ? byte : -1;
}

void RawClient::flush() {
    ::tcflush(fd_, TCIFLUSH);
}

bool RawClient::armFreeRun() {
    return send(kSetupBlock) && send(kFreeRunCommand);
}

bool RawClient::awaitReady(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (receive(kRawByteTimeout) != kReadyByte)
        if (std::chrono::steady_clock::now() > deadline)
            return false;
    return true;
}

bool RawClient::fetch() {
    send(kReadyAck);
    send(kFetchCommand);
    bool complete = false;
    for (int i = 0; i < kHeaderBytes + int(kSampleCount); ++i) {
        if (receive(kRawByteTimeout) < 0)
            break;
        send(kAckByte);
        complete = i + 1 == kHeaderBytes + int(kSampleCount);
    }
    complete = complete && receive(kRawByteTimeout) >= 0;
    send(kEndByte);
    return complete;
}
