// The simulated device's thread: bytes paced both ways and logged, deadlines kept, stray bytes
// sent, around the terminal and protocol of SimDeviceTerminal.cpp and SimDeviceProtocol.cpp.
#include "SimDevicePrivate.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace simdevice;
using namespace std::chrono_literals;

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
    if (phase != Phase::Unplugged && options.faults.flood)
        consider(floodAt);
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
    if (phase != Phase::Unplugged && options.faults.flood && floodAt <= now) {
        while (outbound.size() < kFloodQueue)
            send(kReady, ByteLogEntry::Note::Stray);
        floodAt = now + kFloodInterval;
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
    // A device answers within its own time whatever the host is doing; on a loaded machine the
    // thread that plays it must not wait behind busy processes, so it asks for a better share of
    // the processor where it may (as root), and plays on without it where it may not.
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), kDevicePriority);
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
