// The simulated device's state, shared by the sources of its terminal and link, its protocol
// and the loop of its thread.
#pragma once

#include "DeviceFacts.h"
#include "SimDevice.h"

#include <QFile>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace simdevice {

using Clock = std::chrono::steady_clock;

// Command bytes and replies, from the device's side of the line.
constexpr std::uint8_t kZero = 0;
constexpr std::uint8_t kAck = 1;
constexpr std::uint8_t kReady = 1;
constexpr std::uint8_t kStartup = 65;
constexpr std::uint8_t kSetup = 112;
constexpr std::uint8_t kFreeRun = 113;
constexpr std::uint8_t kFetch = 114;
constexpr std::uint8_t kRisingA = 115;
constexpr std::uint8_t kFallingA = 116;
constexpr std::uint8_t kRisingB = 117;
constexpr std::uint8_t kFallingB = 118;
constexpr std::uint8_t kRisingDigital = 119;
constexpr std::uint8_t kFallingDigital = 120;
constexpr int kSetupParameters = 14;

constexpr int kHeaderBytes = 14;
constexpr int kSampleCount = int(device::kSamplesPerBlock);
constexpr int kReplyBytes = kHeaderBytes + kSampleCount + 1;
// A short block still has its header and trailer, so only the count gives it away.
constexpr int kShortBlockSamples = 250;
// The last sample is taken a recording time after the first.
constexpr std::int64_t kRecordTicks = device::kRecordingTime / device::kSampleInterval;
// A condition is searched for this far ahead at a time, so that one that never occurs costs
// one search per 10 s instead of a busy loop.
constexpr std::int64_t kSearchTicks = 50'000;
// Stray bytes come rarely enough that a host polling every 100 ms keeps up with them.
constexpr std::chrono::milliseconds kNoiseMinInterval{150};
// The thread's nice value where it may take it: well ahead of a machine's busy processes.
constexpr int kDevicePriority = -10;
constexpr std::chrono::milliseconds kNoiseMaxInterval{450};
// A flooding device tops its outgoing bytes up to this many this often: some 2000 bytes a
// second, more than a line at 19200 bit/s carries, yet never a pile-up in memory.
constexpr std::chrono::milliseconds kFloodInterval{2};
constexpr std::size_t kFloodQueue = 4;
// An interleaving device slips a byte in behind one reply byte in this many, on average.
constexpr int kInterleaveOneIn = 32;

enum class Phase { Idle, Armed, Recording, Finished, Transfer, Unplugged };

struct Timed {
    Clock::time_point due;
    std::uint8_t byte;
    ByteLogEntry::Note note;
};

} // namespace simdevice

struct SimDevice::Private {
    using Clock = simdevice::Clock;
    using Phase = simdevice::Phase;
    using Timed = simdevice::Timed;

    explicit Private(Options o)
        : options(std::move(o)) {}

    const Options options;

    // Shared with the caller's thread.
    mutable std::mutex mutex;
    QString devicePath;
    QString error;
    std::vector<ByteLogEntry> log;
    std::optional<std::int64_t> lastTrigger;
    std::function<void(const QString&)> replugHandler;

    std::thread thread;
    std::array<int, 2> wake{-1, -1};
    QFile logFile;

    // Owned by the device's thread once it runs.
    int master = -1;
    int device = -1;
    Clock::time_point epoch;
    Phase phase = Phase::Idle;
    std::deque<Timed> inbound;
    std::deque<Timed> outbound;
    Clock::time_point inboundFree;
    Clock::time_point outboundFree;

    // Command parser: a command waiting for parameter bytes, and whether the byte before
    // was a 0 (which opens the set-up block and the fetch).
    std::uint8_t pendingCommand = 0;
    int parametersLeft = 0;
    bool afterZero = false;

    TriggerCondition condition;
    std::int64_t searchFrom = 0;
    Clock::time_point searchAt;
    std::int64_t triggerTick = 0;
    Clock::time_point readyAt;
    Clock::time_point armedAt;

    std::optional<std::array<std::uint8_t, simdevice::kSampleCount>> block;
    std::array<std::uint8_t, simdevice::kReplyBytes> reply{};
    int replyLength = 0;
    int replySent = 0;
    bool silent = false;

    bool hungUp = false;
    Clock::time_point replugAt;
    Clock::time_point noiseAt;
    Clock::time_point floodAt;

    void fail(const QString& text) {
        std::lock_guard lock(mutex);
        error = text;
    }
    bool openTerminal();
    void closeTerminal();
    bool pointLink();
    void removeLink();

    void run();
    std::optional<Clock::time_point> nextDeadline() const;
    void processDue(Clock::time_point now);
    void readHost(Clock::time_point now);
    std::chrono::nanoseconds characterTime() const;

    void record(ByteLogEntry entry);
    void send(std::uint8_t byte, ByteLogEntry::Note note = ByteLogEntry::Note::None);
    ByteLogEntry::Note receive(std::uint8_t byte);
    ByteLogEntry::Note command(std::uint8_t byte);
    ByteLogEntry::Note transfer(std::uint8_t byte);
    void finishCommand(std::uint8_t parameter);
    void arm(TriggerCondition::Kind kind, std::uint8_t level = 0);
    void search();
    void startTransfer();
    void sendReplyByte();
    void unplug();
    void replug();

    std::int64_t tickAt(Clock::time_point t) const {
        return (t - epoch) / SignalModel::kSamplePeriod;
    }
    Clock::time_point timeOf(std::int64_t tick) const {
        return epoch + tick * SignalModel::kSamplePeriod;
    }
};
