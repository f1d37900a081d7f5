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

// What the poll does on the ready byte.
inline bool Fetch() {
    SENDBYTE(kReadyAck);
    const bool complete = ReadSamples();
    CLEARBUFFER();
    return complete;
}

inline void Arm(int mode, int level = 128) {
    TriggerMode = mode;
    TriggerLevel = level;
    ArmMeasurement();
}

// Arms free run until the device answers with its ready byte, for a device that is only
// coming back (a replugged adapter the library reopens on its own).
inline bool ArmUntilReady(std::chrono::milliseconds timeout = std::chrono::seconds{10}) {
    QDeadlineTimer deadline(timeout);
    while (!deadline.hasExpired()) {
        Arm(0);
        if (AwaitReady(std::chrono::milliseconds{500}))
            return true;
    }
    return false;
}
