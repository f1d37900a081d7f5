// The capture loop on the device link the window uses.
#include "Capture.h"

#include "Acquisition.h"
#include "BlockOutput.h"
#include "Console.h"
#include "DeviceProtocol.h"
#include "EndingSignals.h"
#include "MeasurementText.h"
#include "Measurements.h"
#include "PortSelection.h"
#include "Progress.h"
#include "SerialIOdec.h"
#include "Statistics.h"

#include <QDateTime>

#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long one wait for the ready byte lasts, so that an interrupt is seen promptly.
constexpr milliseconds kAwaitSlice{100};
// Fetches that break off and arms that cannot go out, in a row, before the device counts as
// failed.
constexpr int kMostFailedInARow = 10;
// A block of 501 samples takes the device 100 ms to record; a ready byte sooner after the arm
// (less a little for the device's clock) belongs to an earlier arm.
constexpr milliseconds kShortestRecording{90};
// RunCapture's own mark for an end through a standard output whose reader went away.
constexpr int kReaderGone = -1;

void Error(const QString& text) {
    std::fprintf(stderr, "%s: %s\n", kCaptureProgram, qPrintable(ForTerminal(text)));
}

// Closes the port on every way out of the capture.
struct PortCloser {
    ~PortCloser() { CLOSECOM(); }
};

class Capture {
public:
    explicit Capture(const CaptureOptions& options)
        : options_(options)
        , output_(options)
        , progress_(options.count, StandardErrorIsTerminal(), options.verbose, options.quiet) {}

    int run();
    // The statistics of the measured blocks on standard error, where there was more than one
    // and notes are wanted.
    void summarise();

private:
    enum class Wait { Ready, Interrupted, TimedOut, Lost, Refused };

    bool arm();
    void armNextBlock();
    Wait awaitReady();
    bool failedAgain() { return ++failedInARow_ >= kMostFailedInARow; }
    void showWait();
    int interrupted() {
        progress_.finish();
        return kExitInterrupted;
    }
    int fail(const QString& text) {
        progress_.finish();
        Error(text);
        return kExitFailed;
    }

    const CaptureOptions& options_;
    BlockOutput output_;
    Progress progress_;
    bool armed_ = false;
    int failedInARow_ = 0;
    std::uint32_t openings_ = 0;
    Clock::time_point armedAt_{};
    Clock::time_point armSent_{};
    Statistics statistics_;
};

// Arms the next measurement; after the port was reopened, a device that may have started
// afresh gets the start-up command first. A port that comes back during the arm has missed
// part of it, so the arm starts again on the fresh device. Whatever the port held is dropped
// first: nothing received before this arm can be its ready byte.
bool Capture::arm() {
    while (true) {
        if (PortOpenings() != openings_) {
            openings_ = PortOpenings();
            progress_.note(QStringLiteral("%1: opened again").arg(options_.port));
            SendStartupCommand();
        }
        CLEARBUFFER();
        armSent_ = Clock::now();
        armed_ = ArmMeasurement(options_.triggerMode, options_.triggerLevel);
        if (PortOpenings() == openings_)
            return armed_;
    }
}

// Arms for the next block; its --timeout runs from here, across any re-arming after a loss.
void Capture::armNextBlock() {
    armedAt_ = Clock::now();
    if (!arm() && !PortLost())
        failedAgain();
}

// The progress line's account of the wait, from the block's arm on.
void Capture::showWait() {
    const QString what =
        PortLost() ? QStringLiteral("%1 lost, waiting for it to come back").arg(options_.port)
        : armed_   ? QStringLiteral("armed, waiting for the trigger")
                   : QStringLiteral("the device takes no bytes, trying again");
    progress_.waiting(what, std::chrono::floor<std::chrono::seconds>(Clock::now() - armedAt_));
}

// Waits in the OS for the ready byte, arming again whenever the port came back after a loss
// or the device took no bytes.
Capture::Wait Capture::awaitReady() {
    const auto deadline =
        options_.timeout ? armedAt_ + *options_.timeout : Clock::time_point::max();
    while (true) {
        if (EndingSignalCount() > 0)
            return Wait::Interrupted;
        if (failedInARow_ >= kMostFailedInARow)
            return Wait::Refused;
        showWait();
        const auto now = Clock::now();
        if (now >= deadline)
            return PortLost() ? Wait::Lost : armed_ ? Wait::TimedOut : Wait::Refused;
        const milliseconds left = std::chrono::ceil<milliseconds>(deadline - now);
        if (!armed_ || PortOpenings() != openings_) {
            // A lost or stalled port: the library tries it again while AwaitByte waits.
            if (!arm()) {
                if (!PortLost() && failedAgain())
                    return Wait::Refused;
                AwaitByte(std::min(kAwaitSlice, left));
                continue;
            }
        }
        if (AwaitByte(std::min(kAwaitSlice, left)) != kReadyByte)
            continue;
        if (Clock::now() - armSent_ >= kShortestRecording)
            return Wait::Ready;
        progress_.note(QStringLiteral("%1: a ready byte too soon after the arm, from an earlier "
                                      "one, was dropped")
                           .arg(options_.port));
    }
}

int Capture::run() {
    if (const auto error = output_.check())
        return fail(*error);
    if (EndingSignalCount() > 0)
        return interrupted();
    if (const std::string note = UsePortFile(); !note.empty())
        std::fprintf(stderr, "%s: %s\n", kCaptureProgram, note.c_str());
    if (OPENCOM(qPrintable(options_.settings)) == 0) {
        const std::string line =
            OpenFailureLine(kCaptureProgram, options_.port.toStdString(), LastOpenFailure());
        std::fprintf(stderr, "%s\n", line.c_str());
        return kExitFailed;
    }
    PortCloser closer;
    openings_ = PortOpenings();
    // A ready byte an earlier run left coming is no answer to anything of this one.
    CLEARBUFFER();
    if (!SendStartupCommand())
        return fail(QStringLiteral("%1: the device takes no bytes").arg(options_.port));

    int done = 0;
    armNextBlock();
    while (options_.count == 0 || done < options_.count) {
        switch (awaitReady()) {
        case Wait::Ready:
            break;
        case Wait::Interrupted:
            return interrupted();
        case Wait::TimedOut:
            fail(QStringLiteral("%1: no ready byte within %2 s (trigger %3)")
                     .arg(options_.port)
                     .arg(double(options_.timeout->count()) / 1000)
                     .arg(TriggerName(options_.triggerMode)));
            return kExitTimedOut;
        case Wait::Lost:
            return fail(QStringLiteral("%1: the device was lost and did not come back within "
                                       "%2 s")
                            .arg(options_.port)
                            .arg(double(options_.timeout->count()) / 1000));
        case Wait::Refused:
            return fail(QStringLiteral("%1: the device takes no bytes; the arm could not be sent")
                            .arg(options_.port));
        }

        // A first interrupt lets this fetch finish; a second gives it up, with the final 0.
        armed_ = false;
        const PollResult result = FetchBlock({}, [] { return EndingSignalCount() > 1; });
        const QDateTime fetched = QDateTime::currentDateTimeUtc();
        if (result != PollResult::Fetched) {
            if (EndingSignalCount() > 0)
                return interrupted();
            progress_.note(QStringLiteral("block %1 broke off and was not written").arg(done + 1));
            if (failedAgain())
                return fail(QStringLiteral("%1: %2 fetches and arms in a row failed")
                                .arg(options_.port)
                                .arg(kMostFailedInARow));
            armNextBlock();
            continue;
        }
        failedInARow_ = 0;
        const SampleBlock block = Samples;
        ++done;
        // The device records the next block while this one is written.
        const bool more =
            (options_.count == 0 || done < options_.count) && EndingSignalCount() == 0;
        if (more)
            armNextBlock();
        std::optional<Measurements> measured;
        if (options_.measure) {
            measured = Measure(block);
            statistics_.Add(*measured);
        }
        if (const auto error =
                output_.write(done, block, fetched, measured ? &*measured : nullptr)) {
            // A signal ended a write that the reader held up.
            if (EndingSignalCount() > 0)
                return interrupted();
            // As a standard tool does when its reader leaves: no message, and the end by
            // SIGPIPE once the port is closed.
            if (output_.readerGone()) {
                progress_.finish();
                return kReaderGone;
            }
            return fail(*error);
        }
        progress_.blockDone(done, fetched, output_.destination(done));
        if (EndingSignalCount() > 0)
            return interrupted();
    }
    progress_.finish();
    return kExitDone;
}

} // namespace

void Capture::summarise() {
    if (!options_.measure || options_.quiet || statistics_.blocks() < 2)
        return;
    progress_.finish();
    const std::string text = std::string(kCaptureProgram) + ": measurements of " +
                             std::to_string(statistics_.blocks()) + " blocks\n" +
                             StatisticsText(statistics_);
    std::fputs(text.c_str(), stderr);
}

int RunCapture(const CaptureOptions& options) {
    Capture capture(options);
    const int status = capture.run();
    capture.summarise();
    // The port is closed by now: the signal can take its course.
    if (status == kExitInterrupted)
        EndBySignal(FirstEndingSignal());
    if (status == kReaderGone)
        EndByClosedOutput();
    return status;
}
