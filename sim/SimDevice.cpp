// The simulated device: command parser, trigger and recording, the acknowledged fetch, pacing
// and faults, all on one thread that owns the master side of a pseudo-terminal.
#include "SimDevice.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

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
constexpr int kSampleCount = 501;
constexpr int kReplyBytes = kHeaderBytes + kSampleCount + 1;
// A short block still has its header and trailer, so only the count gives it away.
constexpr int kShortBlockSamples = 250;
// The last sample is taken 100 ms after the first.
constexpr std::int64_t kRecordTicks = 500;
// A condition is searched for this far ahead at a time, so that one that never occurs costs
// one search per 10 s instead of a busy loop.
constexpr std::int64_t kSearchTicks = 50'000;
// Stray bytes come rarely enough that a host polling every 100 ms keeps up with them.
constexpr std::chrono::milliseconds kNoiseMinInterval{150};
constexpr std::chrono::milliseconds kNoiseMaxInterval{450};

enum class Phase { Idle, Armed, Recording, Finished, Transfer, Unplugged };

struct Timed {
    Clock::time_point due;
    std::uint8_t byte;
    ByteLogEntry::Note note;
};

} // namespace

struct SimDevice::Private {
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

    std::optional<std::array<std::uint8_t, kSampleCount>> block;
    std::array<std::uint8_t, kReplyBytes> reply{};
    int replyLength = 0;
    int replySent = 0;
    bool silent = false;

    bool hungUp = false;
    Clock::time_point replugAt;
    Clock::time_point noiseAt;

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

bool SimDevice::Private::openTerminal() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        fail(QStringLiteral("cannot open a pseudo-terminal: %1").arg(std::strerror(errno)));
        closeTerminal();
        return false;
    }
    const QString path = QString::fromLocal8Bit(::ptsname(master));
    // Holding the device end open keeps the master from seeing a hang-up whenever the host
    // closes its port; raw mode keeps the line discipline from echoing the device's bytes.
    device = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (device < 0 || ::tcgetattr(device, &raw) != 0) {
        fail(QStringLiteral("cannot open %1: %2").arg(path, std::strerror(errno)));
        closeTerminal();
        return false;
    }
    ::cfmakeraw(&raw);
    ::tcsetattr(device, TCSANOW, &raw);
    // A host that reads nothing must not block the device; its bytes are lost as on a real line.
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    std::lock_guard lock(mutex);
    devicePath = path;
    return true;
}

void SimDevice::Private::closeTerminal() {
    if (device >= 0)
        ::close(device);
    if (master >= 0)
        ::close(master);
    device = master = -1;
}

bool SimDevice::Private::pointLink() {
    if (options.linkPath.isEmpty())
        return true;
    const QFileInfo existing(options.linkPath);
    if (existing.exists() && !existing.isSymLink()) {
        fail(QStringLiteral("%1 exists and is not a symbolic link").arg(options.linkPath));
        return false;
    }
    // Made under a temporary name and renamed, so the link never dangles or goes missing for
    // a host that opens it meanwhile.
    const QByteArray link = QFile::encodeName(options.linkPath);
    const QByteArray temporary = link + ".new";
    ::unlink(temporary.constData());
    if (::symlink(QFile::encodeName(devicePath).constData(), temporary.constData()) != 0 ||
        ::rename(temporary.constData(), link.constData()) != 0) {
        fail(QStringLiteral("cannot make the link %1: %2")
                 .arg(options.linkPath, std::strerror(errno)));
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

void SimDevice::Private::removeLink() {
    if (!options.linkPath.isEmpty())
        ::unlink(QFile::encodeName(options.linkPath).constData());
}

std::chrono::nanoseconds SimDevice::Private::characterTime() const {
    // Linux pseudo-terminals always report 8 data bits without parity; the stop bits are
    // what reaches the device end of the host's framing there.
    termios line{};
    ::tcgetattr(device, &line);
    int dataBits = 8;
    switch (line.c_cflag & CSIZE) {
    case CS5:
        dataBits = 5;
        break;
    case CS6:
        dataBits = 6;
        break;
    case CS7:
        dataBits = 7;
        break;
    default:
        break;
    }
    const int bits =
        1 + dataBits + ((line.c_cflag & PARENB) ? 1 : 0) + ((line.c_cflag & CSTOPB) ? 2 : 1);
    return std::chrono::nanoseconds(std::int64_t(bits) * 1'000'000'000 / options.baud);
}

void SimDevice::Private::record(ByteLogEntry entry) {
    std::lock_guard lock(mutex);
    if (options.keepLog)
        log.push_back(entry);
    if (logFile.isOpen()) {
        logFile.write(entry.toText().toLatin1() + '\n');
        logFile.flush();
    }
}

void SimDevice::Private::send(std::uint8_t byte, ByteLogEntry::Note note) {
    const auto now = Clock::now();
    auto due = now;
    if (options.baud > 0) {
        outboundFree = std::max(outboundFree, now) + characterTime();
        due = outboundFree;
    }
    outbound.push_back({due, byte, note});
}

void SimDevice::Private::readHost(Clock::time_point now) {
    std::array<std::uint8_t, 1024> buffer{};
    for (;;) {
        const ssize_t n = ::read(master, buffer.data(), buffer.size());
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i) {
            auto due = now;
            if (options.baud > 0) {
                inboundFree = std::max(inboundFree, now) + characterTime();
                due = inboundFree;
            }
            inbound.push_back({due, buffer[size_t(i)], ByteLogEntry::Note::None});
        }
    }
}

ByteLogEntry::Note SimDevice::Private::receive(std::uint8_t byte) {
    return phase == Phase::Transfer ? transfer(byte) : command(byte);
}

ByteLogEntry::Note SimDevice::Private::command(std::uint8_t byte) {
    if (parametersLeft > 0) {
        if (--parametersLeft == 0)
            finishCommand(byte);
        afterZero = false;
        return ByteLogEntry::Note::None;
    }
    const bool opened = afterZero;
    afterZero = byte == kZero;
    switch (byte) {
    case kZero:
        return ByteLogEntry::Note::None;
    case kStartup:
    case kRisingA:
    case kFallingA:
    case kRisingB:
    case kFallingB:
        pendingCommand = byte;
        parametersLeft = 1;
        return ByteLogEntry::Note::None;
    case kSetup:
        if (!opened)
            return ByteLogEntry::Note::Ignored;
        pendingCommand = byte;
        parametersLeft = kSetupParameters;
        return ByteLogEntry::Note::None;
    case kFreeRun:
        arm(TriggerCondition::Kind::FreeRun);
        return ByteLogEntry::Note::None;
    case kRisingDigital:
        arm(TriggerCondition::Kind::RisingDigital);
        return ByteLogEntry::Note::None;
    case kFallingDigital:
        arm(TriggerCondition::Kind::FallingDigital);
        return ByteLogEntry::Note::None;
    case kFetch:
        // Only a finished block can be fetched, not one still being waited for or recorded.
        if (!opened || !block || phase == Phase::Armed || phase == Phase::Recording)
            return ByteLogEntry::Note::Ignored;
        startTransfer();
        return ByteLogEntry::Note::None;
    default:
        return ByteLogEntry::Note::Ignored;
    }
}

void SimDevice::Private::finishCommand(std::uint8_t parameter) {
    // The start-up command and the set-up block change nothing the simulation models.
    switch (pendingCommand) {
    case kRisingA:
        arm(TriggerCondition::Kind::RisingA, parameter);
        break;
    case kFallingA:
        arm(TriggerCondition::Kind::FallingA, parameter);
        break;
    case kRisingB:
        arm(TriggerCondition::Kind::RisingB, parameter);
        break;
    case kFallingB:
        arm(TriggerCondition::Kind::FallingB, parameter);
        break;
    default:
        break;
    }
}

void SimDevice::Private::arm(TriggerCondition::Kind kind, std::uint8_t level) {
    condition = {kind, level};
    phase = Phase::Armed;
    armedAt = Clock::now();
    searchFrom = tickAt(Clock::now()) + 1;
    search();
}

void SimDevice::Private::search() {
    if (const auto found =
            options.model.findTrigger(condition, searchFrom, searchFrom + kSearchTicks)) {
        triggerTick = *found;
        readyAt = timeOf(triggerTick + kRecordTicks);
        if (options.faults.readyAfter)
            readyAt =
                std::max(readyAt, armedAt + std::chrono::milliseconds(*options.faults.readyAfter));
        phase = Phase::Recording;
        return;
    }
    searchFrom += kSearchTicks;
    searchAt = timeOf(searchFrom);
}

void SimDevice::Private::startTransfer() {
    const int samples = options.faults.shortBlock ? kShortBlockSamples : kSampleCount;
    reply.fill(0);
    std::copy_n(block->begin(), samples, reply.begin() + kHeaderBytes);
    replyLength = kHeaderBytes + samples + 1;
    replySent = 0;
    silent = false;
    phase = Phase::Transfer;
    sendReplyByte();
}

void SimDevice::Private::sendReplyByte() {
    if (options.faults.hangupAfter && !hungUp && replySent >= *options.faults.hangupAfter) {
        unplug();
        return;
    }
    if (options.faults.silentAfter && replySent >= *options.faults.silentAfter) {
        silent = true;
        return;
    }
    send(reply[size_t(replySent++)]);
    // A short block is over for the device once its trailer is out; the host is left waiting.
    if (options.faults.shortBlock && replySent == replyLength)
        phase = Phase::Idle;
}

ByteLogEntry::Note SimDevice::Private::transfer(std::uint8_t byte) {
    if (byte == kAck && replySent < replyLength) {
        if (silent)
            return ByteLogEntry::Note::Unanswered;
        sendReplyByte();
        return ByteLogEntry::Note::None;
    }
    phase = Phase::Idle;
    if (byte == kZero) {
        afterZero = true;
        return ByteLogEntry::Note::None;
    }
    afterZero = false;
    return ByteLogEntry::Note::EndsTransfer;
}

void SimDevice::Private::unplug() {
    closeTerminal();
    removeLink();
    inbound.clear();
    outbound.clear();
    hungUp = true;
    phase = Phase::Unplugged;
    replugAt = Clock::now() + options.replugAfter;
}

void SimDevice::Private::replug() {
    if (!openTerminal() || !pointLink()) {
        // Try again later rather than end the thread; the host keeps seeing no device.
        closeTerminal();
        replugAt = Clock::now() + options.replugAfter;
        return;
    }
    phase = Phase::Idle;
    parametersLeft = 0;
    afterZero = false;
    block.reset();
    std::function<void(const QString&)> handler;
    QString path;
    {
        std::lock_guard lock(mutex);
        lastTrigger.reset();
        handler = replugHandler;
        path = devicePath;
    }
    if (handler)
        handler(path);
}

std::optional<Clock::time_point> SimDevice::Private::nextDeadline() const {
    std::optional<Clock::time_point> next;
    const auto consider = [&next](Clock::time_point t) {
        if (!next || t < *next)
            next = t;
    };
    if (!inbound.empty())
        consider(inbound.front().due);
    if (!outbound.empty())
        consider(outbound.front().due);
    if (phase == Phase::Armed)
        consider(searchAt);
    if (phase == Phase::Recording)
        consider(readyAt);
    if (phase == Phase::Unplugged)
        consider(replugAt);
    else if (options.faults.noise)
        consider(noiseAt);
    return next;
}

void SimDevice::Private::processDue(Clock::time_point now) {
    while (!inbound.empty() && inbound.front().due <= now) {
        const std::uint8_t byte = inbound.front().byte;
        inbound.pop_front();
        const auto note = receive(byte);
        record({ByteLogEntry::Direction::FromHost, byte, note});
    }
    if (phase == Phase::Armed && searchAt <= now)
        search();
    if (phase == Phase::Recording && readyAt <= now) {
        std::array<std::uint8_t, kSampleCount> samples{};
        for (int i = 0; i < kSampleCount; ++i)
            samples[size_t(i)] = options.model.sampleA(triggerTick + i);
        block = samples;
        {
            std::lock_guard lock(mutex);
            lastTrigger = triggerTick;
        }
        phase = Phase::Finished;
        send(kReady);
    }
    if (phase == Phase::Unplugged && replugAt <= now)
        replug();
    if (phase != Phase::Unplugged && options.faults.noise && noiseAt <= now) {
        if (phase == Phase::Idle) {
            // Anything but the ready byte, which would start a fetch.
            std::uint8_t stray = kReady;
            while (stray == kReady)
                stray = std::uint8_t(QRandomGenerator::global()->bounded(256));
            send(stray, ByteLogEntry::Note::Stray);
        }
        noiseAt = now + std::chrono::milliseconds(QRandomGenerator::global()->bounded(
                            int(kNoiseMinInterval.count()), int(kNoiseMaxInterval.count())));
    }
    while (!outbound.empty() && outbound.front().due <= now) {
        Timed out = outbound.front();
        outbound.pop_front();
        if (::write(master, &out.byte, 1) != 1)
            out.note = ByteLogEntry::Note::Lost;
        record({ByteLogEntry::Direction::ToHost, out.byte, out.note});
    }
}

void SimDevice::Private::run() {
    noiseAt = Clock::now() + kNoiseMinInterval;
    for (;;) {
        auto now = Clock::now();
        processDue(now);
        const auto deadline = nextDeadline();
        // Something may have fallen due while the last step ran; handle it before sleeping.
        now = Clock::now();
        if (deadline && *deadline <= now)
            continue;

        std::array<pollfd, 2> fds{{{wake[0], POLLIN, 0}, {master, POLLIN, 0}}};
        const nfds_t count = master >= 0 ? 2 : 1;
        timespec timeout{};
        const timespec* timeoutPointer = nullptr;
        if (deadline) {
            const auto wait = std::chrono::ceil<std::chrono::nanoseconds>(*deadline - now);
            timeout.tv_sec = time_t(wait.count() / 1'000'000'000);
            timeout.tv_nsec = long(wait.count() % 1'000'000'000);
            timeoutPointer = &timeout;
        }
        if (::ppoll(fds.data(), count, timeoutPointer, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents != 0)
            return;
        if (count == 2 && (fds[1].revents & POLLIN))
            readHost(Clock::now());
        else if (count == 2 && (fds[1].revents & (POLLHUP | POLLERR)))
            // Cannot happen while the device end is held open; if it does, avoid spinning.
            std::this_thread::sleep_for(1ms);
    }
}

SimDevice::SimDevice(Options options)
    : d_(std::make_unique<Private>(std::move(options))) {}

SimDevice::~SimDevice() {
    stop();
}

bool SimDevice::start() {
    if (d_->thread.joinable())
        return true;
    if (!d_->openTerminal())
        return false;
    if (!d_->pointLink()) {
        d_->closeTerminal();
        return false;
    }
    if (!d_->options.logPath.isEmpty()) {
        d_->logFile.setFileName(d_->options.logPath);
        if (!d_->logFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
            d_->fail(QStringLiteral("cannot write the log %1: %2")
                         .arg(d_->options.logPath, d_->logFile.errorString()));
            d_->removeLink();
            d_->closeTerminal();
            return false;
        }
    }
    if (::pipe2(d_->wake.data(), O_CLOEXEC) != 0) {
        d_->fail(QStringLiteral("cannot make a pipe: %1").arg(std::strerror(errno)));
        d_->logFile.close();
        d_->removeLink();
        d_->closeTerminal();
        return false;
    }
    d_->epoch = Clock::now();
    d_->thread = std::thread([this] { d_->run(); });
    return true;
}

void SimDevice::stop() {
    if (!d_->thread.joinable())
        return;
    const char byte = 0;
    while (::write(d_->wake[1], &byte, 1) < 0 && errno == EINTR) {
    }
    d_->thread.join();
    ::close(d_->wake[0]);
    ::close(d_->wake[1]);
    d_->wake = {-1, -1};
    d_->removeLink();
    d_->closeTerminal();
    std::lock_guard lock(d_->mutex);
    d_->logFile.close();
}

QString SimDevice::errorString() const {
    std::lock_guard lock(d_->mutex);
    return d_->error;
}

QString SimDevice::devicePath() const {
    std::lock_guard lock(d_->mutex);
    return d_->devicePath;
}

void SimDevice::setReplugHandler(std::function<void(const QString&)> handler) {
    std::lock_guard lock(d_->mutex);
    d_->replugHandler = std::move(handler);
}

const SignalModel& SimDevice::model() const {
    return d_->options.model;
}

std::optional<std::int64_t> SimDevice::lastTriggerTick() const {
    std::lock_guard lock(d_->mutex);
    return d_->lastTrigger;
}

std::vector<ByteLogEntry> SimDevice::log() const {
    std::lock_guard lock(d_->mutex);
    return d_->log;
}

void SimDevice::clearLog() {
    std::lock_guard lock(d_->mutex);
    d_->log.clear();
}
