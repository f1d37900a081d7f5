// The measurement device, simulated on a pseudo-terminal and run on a thread of its own.
#pragma once

#include "ByteLogEntry.h"
#include "Faults.h"
#include "SignalModel.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class SimDevice {
public:
    struct Options {
        SignalModel model;
        Faults faults;
        // Bit rate at which every byte takes its time on the wire, both ways, framed as the host
        // set up its end of the line; 0 passes bytes at once.
        int baud = 0;
        // A symbolic link kept pointing at the device path; none when empty.
        QString linkPath;
        // A file that receives the byte log as text, one line per byte; none when empty.
        QString logPath;
        // Whether log() keeps the entries; a long-running simulator would otherwise grow.
        bool keepLog = true;
        // How long after a hang-up a new pseudo-terminal appears.
        std::chrono::milliseconds replugAfter{1000};
    };

    explicit SimDevice(Options options);
    ~SimDevice();
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    // Opens the pseudo-terminal, the link and the log, and starts the device's thread. Returns
    // false, with errorString() saying why, when one of them cannot be made.
    bool start();
    // Stops the thread, closes the pseudo-terminal and removes the link. Also done on destruction.
    void stop();
    QString errorString() const;

    // The device end for the host to open; after a hang-up and replug, the new one.
    QString devicePath() const;
    // Called on the device's thread with the new device path each time it is replugged.
    void setReplugHandler(std::function<void(const QString& devicePath)> handler);

    const SignalModel& model() const;
    // Ticks since start(), in SignalModel::kSamplePeriod, at which the block the device holds
    // begins; none before the first measurement finished.
    std::optional<std::int64_t> lastTriggerTick() const;

    // Every byte received and sent so far, in order (with keepLog).
    std::vector<ByteLogEntry> log() const;
    void clearLog();

private:
    struct Private;
    std::unique_ptr<Private> d_;
};
