// The program's measurement cycle in the small, for tests that drive a device through the link.
#pragma once

#include "Acquisition.h"
#include "DeviceProtocol.h"
#include "SerialIOdec.h"

#include <QDeadlineTimer>
#include <QTest>

#include <chrono>

// Polls as the window does, skipping every byte that is not the ready byte; false when none
// came within `timeout`.
inline bool AwaitReady(std::chrono::milliseconds timeout = std::chrono::seconds{5}) {
    QDeadlineTimer deadline(timeout);
    while (!deadline.hasExpired()) {
        if (READBYTE() == kReadyByte)
            return true;
        QTest::qWait(5);
    }
    return false;
}

// Polls as the window does until a tick sees the ready byte, and says what that tick's fetch
// gave; Idle when no ready byte came within `timeout`.
inline PollResult PollUntilReady(std::chrono::milliseconds timeout = std::chrono::seconds{5}) {
    QDeadlineTimer deadline(timeout);
    while (!deadline.hasExpired()) {
        if (const PollResult result = PollDevice({}); result != PollResult::Idle)
            return result;
        QTest::qWait(5);
    }
    return PollResult::Idle;
}

inline void Arm(int mode, int level = 128) {
    TriggerMode = mode;
    TriggerLevel = level;
    ArmMeasurement();
}

// Arms free run until the device answers with its ready byte, for a device that is only
// coming back (a replugged adapter the library reopens on its own); what the fetch gave. The
// bound is generous: it costs nothing when the device answers, and a busy machine is slow to.
inline PollResult ArmUntilPolled(std::chrono::milliseconds timeout = std::chrono::seconds{60}) {
    QDeadlineTimer deadline(timeout);
    while (!deadline.hasExpired()) {
        Arm(0);
        if (const PollResult result = PollUntilReady(std::chrono::milliseconds{500});
            result != PollResult::Idle)
            return result;
    }
    return PollResult::Idle;
}
