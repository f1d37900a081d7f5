// The capture loop on the device link the window uses.
#include "Capture.h"

#include "Acquisition.h"
#include "ArmedDevice.h"
#include "BlockOutput.h"
#include "Console.h"
#include "DeviceProtocol.h"
#include "EndingSignals.h"
#include "PortSelection.h"
#include "Progress.h"
#include "SerialIOdec.h"

#include <QDateTime>

#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

// Fetches in a row that may break off before the device counts as failed.
constexpr int kMostBrokenInARow = 10;

void Error(const QString& text) {
    std::fprintf(stderr, "%s: %s\n", kCaptureProgram, qPrintable(text));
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
        , progress_(options.count, StandardErrorIsTerminal(), options.verbose, options.quiet)
        , device_(options.triggerMode, options.triggerLevel, [this] {
            progress_.note(QStringLiteral("%1: opened again").arg(options_.port));
        }) {}

    int run();

private:
    using Wait = ArmedDevice::Wait;

    void armNextBlock();
    Wait awaitReady();
    int fail(const QString& text) {
        progress_.finish();
        Error(text);
        return kExitFailed;
    }

    const CaptureOptions& options_;
    BlockOutput output_;
    Progress progress_;
    ArmedDevice device_;
    Clock::time_point armedAt_{};
};

// Arms for the next block; its --timeout runs from here, across any re-arming after a loss.
void Capture::armNextBlock() {
    armedAt_ = Clock::now();
    device_.arm();
}

Capture::Wait Capture::awaitReady() {
    const auto deadline =
        options_.timeout ? armedAt_ + *options_.timeout : Clock::time_point::max();
    return device_.awaitReady(deadline, [] { return EndingSignalCount() > 0; });
}

int Capture::run() {
    if (const auto error = output_.checkFiles())
        return fail(*error);
    if (OPENCOM(qPrintable(options_.settings)) == 0) {
        const std::string line =
            OpenFailureLine(kCaptureProgram, options_.port.toStdString(), LastOpenFailure());
        std::fprintf(stderr, "%s\n", line.c_str());
        return kExitFailed;
    }
    PortCloser closer;
    if (!device_.start())
        return fail(QStringLiteral("%1: the device takes no bytes").arg(options_.port));

    int done = 0;
    int brokenInARow = 0;
    armNextBlock();
    while (options_.count == 0 || done < options_.count) {
        switch (awaitReady()) {
        case Wait::Ready:
            break;
        case Wait::Interrupted:
            progress_.finish();
            return kExitInterrupted;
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
        }

        // A first interrupt lets this fetch finish; a second gives it up, with the final 0.
        device_.disarm();
        const PollResult result = FetchBlock({}, [] { return EndingSignalCount() > 1; });
        const QDateTime fetched = QDateTime::currentDateTimeUtc();
        if (result != PollResult::Fetched) {
            if (EndingSignalCount() > 0) {
                progress_.finish();
                return kExitInterrupted;
            }
            progress_.note(QStringLiteral("block %1 broke off and was not written").arg(done + 1));
            if (++brokenInARow >= kMostBrokenInARow)
                return fail(QStringLiteral("%1: %2 fetches in a row broke off")
                                .arg(options_.port)
                                .arg(kMostBrokenInARow));
            armNextBlock();
            continue;
        }
        brokenInARow = 0;
        const SampleBlock block = Samples;
        ++done;
        // The device records the next block while this one is written.
        const bool more =
            (options_.count == 0 || done < options_.count) && EndingSignalCount() == 0;
        if (more)
            armNextBlock();
        if (const auto error = output_.write(done, block, fetched))
            return fail(*error);
        progress_.blockDone(done, fetched, output_.destination(done));
        if (EndingSignalCount() > 0) {
            progress_.finish();
            return kExitInterrupted;
        }
    }
    progress_.finish();
    return kExitDone;
}

} // namespace

int RunCapture(const CaptureOptions& options) {
    const int status = Capture(options).run();
    // The port is closed by now and the device idle: the signal can take its course.
    if (status == kExitInterrupted)
        EndBySignal(FirstEndingSignal());
    return status;
}
