// Arming and awaiting the ready byte through the serial library, reopening included.
#include "ArmedDevice.h"

#include "DeviceProtocol.h"
#include "SerialIOdec.h"

#include <algorithm>
#include <utility>

using std::chrono::milliseconds;

ArmedDevice::ArmedDevice(std::int32_t mode, std::int32_t level, std::function<void(Event)> told)
    : mode_(mode)
    , level_(level)
    , told_(std::move(told)) {}

bool ArmedDevice::start() {
    openings_ = PortOpenings();
    armed_ = false;
    CLEARBUFFER();
    return SendStartupCommand();
}

bool ArmedDevice::arm() {
    while (true) {
        if (PortOpenings() != openings_) {
            openings_ = PortOpenings();
            if (told_)
                told_(Event::Reopened);
            SendStartupCommand();
        }
        CLEARBUFFER();
        armSent_ = Clock::now();
        toldEarly_ = false;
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
            return PortLost() ? Wait::Lost : armed_ ? Wait::TimedOut : Wait::Refused;
        const milliseconds left = std::chrono::ceil<milliseconds>(deadline - now);
        if (!armed_ || PortOpenings() != openings_) {
            // A lost or stalled port: the library tries it again while AwaitByte waits.
            if (!arm()) {
                AwaitByte(std::min(kAwaitSlice, left));
                if (!PortLost())
                    return Wait::Refused;
                continue;
            }
        }
        if (AwaitByte(std::min(kAwaitSlice, left)) != kReadyByte)
            continue;
        if (Clock::now() - armSent_ >= kShortestRecording)
            return Wait::Ready;
        // A device that floods the line sends hundreds of them: one note says it.
        if (told_ && !toldEarly_)
            told_(Event::EarlyReadyByte);
        toldEarly_ = true;
    }
}
