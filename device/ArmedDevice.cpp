// Arming and awaiting the ready byte through the serial library, reopening included.
#include "ArmedDevice.h"

#include "DeviceProtocol.h"
#include "SerialIOdec.h"

#include <algorithm>
#include <utility>

using std::chrono::milliseconds;

ArmedDevice::ArmedDevice(std::int32_t mode, std::int32_t level, std::function<void()> reopened)
    : mode_(mode)
    , level_(level)
    , reopened_(std::move(reopened)) {}

bool ArmedDevice::start() {
    openings_ = PortOpenings();
    armed_ = false;
    return SendStartupCommand();
}

bool ArmedDevice::arm() {
    while (true) {
        if (PortOpenings() != openings_) {
            openings_ = PortOpenings();
            if (reopened_)
                reopened_();
            SendStartupCommand();
        }
        armed_ = ArmMeasurement(mode_, level_);
        if (PortOpenings() == openings_)
            return armed_;
    }
}

ArmedDevice::Wait ArmedDevice::awaitReady(Clock::time_point deadline,
                                          const std::function<bool()>& interrupted) {
    while (true) {
        if (interrupted && interrupted())
            return Wait::Interrupted;
        const auto now = Clock::now();
        if (now >= deadline)
            return armed_ && !PortLost() ? Wait::TimedOut : Wait::Lost;
        const milliseconds left = std::chrono::ceil<milliseconds>(deadline - now);
        if (!armed_ || PortOpenings() != openings_) {
            // A lost or stalled port: the library tries it again while AwaitByte waits.
            if (!arm()) {
                AwaitByte(std::min(kAwaitSlice, left));
                continue;
            }
        }
        if (AwaitByte(std::min(kAwaitSlice, left)) == kReadyByte)
            return Wait::Ready;
    }
}
