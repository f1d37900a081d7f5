// The serial library's one port: the lost state and the reopen rule, the same on every OS.
#include "SerialPort.h"

std::optional<OpenFailure> SerialPort::open(const std::string& device,
                                            const PortSettings& settings) {
    close();
    if (auto failure = native_.open(device, settings))
        return failure;
    device_ = device;
    settings_ = settings;
    return std::nullopt;
}

void SerialPort::close() {
    native_.close();
    device_.clear();
    settings_ = {};
    lost_ = false;
}

void SerialPort::noteLoss() {
    // What the device was stays with the native port, for stillNames().
    native_.close();
    lost_ = true;
    lastTry_ = Clock::now();
}

int SerialPort::read(std::chrono::milliseconds wait) {
    if (!native_.isOpen())
        return kNoByte;
    const int byte = native_.read(wait);
    if (byte == kPortLost)
        noteLoss();
    return byte;
}

WriteResult SerialPort::write(std::uint8_t byte, std::chrono::milliseconds timeout) {
    if (!native_.isOpen())
        return WriteResult::Lost;
    const WriteResult result = native_.write(byte, timeout);
    if (result == WriteResult::Lost)
        noteLoss();
    return result;
}

void SerialPort::flushInput() {
    if (native_.isOpen())
        native_.flushInput();
}

bool SerialPort::setBreak(bool on) {
    if (!native_.isOpen())
        return false;
    const BreakResult result = native_.setBreak(on);
    if (result == BreakResult::Lost)
        noteLoss();
    return result == BreakResult::Done;
}

bool SerialPort::ready(bool& reopened) {
    reopened = false;
    if (lost_ && Clock::now() >= nextReopen()) {
        lastTry_ = Clock::now();
        if (native_.stillNames(device_) && !native_.reopen(device_, settings_)) {
            lost_ = false;
            reopened = true;
        }
    }
    return native_.isOpen();
}
