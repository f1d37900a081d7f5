// The capture loop on the device link the window uses.
#include "Capture.h"

#include "BlockAverage.h"

#include "Acquisition.h"
#include "ArmedDevice.h"
#include "BlockOutput.h"
#include "Console.h"
#include "DeviceProtocol.h"
#include "EndingSignals.h"
#include "MeasurementText.h"
#include "Measurements.h"
#include "PortOption.h"
#include "PortSelection.h"
#include "Progress.h"
#include "SerialIOdec.h"
#include "Statistics.h"

#include "BlockFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Fetches that break off and arms that cannot go out, in a row, before the device counts as
// failed.
constexpr int kMostFailedInARow = 10;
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
        , progress_(options.count, StandardErrorIsTerminal(), options.verbose, options.quiet)
        , device_(options.triggerMode, options.triggerLevel,
                  [this](ArmedDevice::Event event) { told(event); }) {
        if (options.average > 0)
            average_.emplace(options.average);
    }

    int run();
    // The statistics of the measured blocks on standard error, where there was more than one
    // and notes are wanted.
    void summarise();

private:
    using Wait = ArmedDevice::Wait;

    void told(ArmedDevice::Event event);
    void armNextBlock();
    Wait awaitReady();
    bool failedAgain() { return ++failedInARow_ >= kMostFailedInARow; }
    void showWait();
    // The blocks taken before the signal are kept: the one file of several is put in place.
    int interrupted() {
        progress_.finish();
        if (const auto error = output_.finish()) {
            Error(*error);
            return kExitFailed;
        }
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
    ArmedDevice device_;
    int failedInARow_ = 0;
    Clock::time_point armedAt_{};
    Statistics statistics_;
    // The fetches of the block being averaged (--average).
    std::optional<BlockAverage> average_;
};

void Capture::told(ArmedDevice::Event event) {
    switch (event) {
    case ArmedDevice::Event::Reopened:
        progress_.note(QStringLiteral("%1: opened again").arg(options_.port));
        break;
    case ArmedDevice::Event::EarlyReadyByte:
        progress_.note(QStringLiteral("%1: a ready byte too soon after the arm, from an earlier "
                                      "one, was dropped")
                           .arg(options_.port));
        break;
    }
}

// Arms for the next block; its --timeout runs from here, across any re-arming after a loss.
void Capture::armNextBlock() {
    armedAt_ = Clock::now();
    if (!device_.arm() && !PortLost())
        failedAgain();
}

// The progress line's account of the wait, from the block's arm on.
void Capture::showWait() {
    const QString what =
        PortLost() ? QStringLiteral("%1 lost, waiting for it to come back").arg(options_.port)
        : device_.armed() ? QStringLiteral("armed, waiting for the trigger")
                          : QStringLiteral("the device takes no bytes, trying again");
    progress_.waiting(what, std::chrono::floor<std::chrono::seconds>(Clock::now() - armedAt_));
}

// Waits in the OS for the ready byte, arming again whenever the port came back after a loss
// or the device took no bytes, until too many arms in a row could not go out.
Capture::Wait Capture::awaitReady() {
    const auto deadline =
        options_.timeout ? armedAt_ + *options_.timeout : Clock::time_point::max();
    while (true) {
        if (failedInARow_ >= kMostFailedInARow)
            return Wait::Refused;
        const Wait wait = device_.awaitReady(deadline, [this] {
            showWait();
            return EndingSignalCount() > 0;
        });
        if (wait != Wait::Refused || Clock::now() >= deadline || failedAgain())
            return wait;
    }
}

int Capture::run() {
    if (const auto error = output_.check())
        return fail(*error);
    if (EndingSignalCount() > 0)
        return interrupted();
    std::vector<std::string> lines;
    const bool open = OpenPortOption(
        kCaptureProgram,
        {options_.settings.toStdString(), options_.port.toStdString(), options_.devicePath}, lines);
    for (const std::string& line : lines)
        std::fprintf(stderr, "%s\n", line.c_str());
    if (!open)
        return kExitFailed;
    PortCloser closer;
    if (!device_.start())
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
        device_.disarm();
        const Clock::time_point fetchStart = Clock::now();
        const PollResult result = FetchBlock({}, [] { return EndingSignalCount() > 1; });
        const auto fetchTook =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - fetchStart);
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
        // An average takes its fetches one after another, each armed as a block of its own;
        // a broken one never enters it.
        AveragedBlock average{};
        if (average_) {
            average_->Add(block);
            if (!average_->full()) {
                if (options_.verbose)
                    progress_.note(QStringLiteral("block %1: %2 of %3 fetches averaged")
                                       .arg(done + 1)
                                       .arg(average_->held())
                                       .arg(average_->count()));
                if (EndingSignalCount() > 0)
                    return interrupted();
                armNextBlock();
                continue;
            }
            average = average_->average();
            average_->Clear();
        }
        ++done;
        std::optional<Measurements> measured;
        if (options_.measure) {
            measured = average_ ? Measure(average) : Measure(block);
            statistics_.Add(*measured);
        }
        const auto written =
            average_ ? output_.write(done, block, fetched, average, options_.average,
                                     measured ? &*measured : nullptr)
                     : output_.write(done, block, fetched, measured ? &*measured : nullptr);
        if (const auto& error = written) {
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
        progress_.blockDone(done, fetched, output_.destination(done), fetchTook);
        if (EndingSignalCount() > 0)
            return interrupted();
        // Armed only once the block is written: a write that ends the capture (a reader gone,
        // a full disk) leaves the device idle, with no ready byte coming for the next program.
        if (options_.count == 0 || done < options_.count)
            armNextBlock();
    }
    progress_.finish();
    if (const auto error = output_.finish())
        return fail(*error);
    return kExitDone;
}

// The statistics of the measured blocks on standard error, where there was more than one
// and notes are wanted.
void Summarise(const Statistics& statistics, bool quiet, Progress& progress) {
    if (quiet || statistics.blocks() < 2)
        return;
    progress.finish();
    const std::string text = std::string(kCaptureProgram) + ": measurements of " +
                             std::to_string(statistics.blocks()) + " blocks\n" +
                             StatisticsText(statistics);
    std::fputs(text.c_str(), stderr);
}

// Writes the blocks of the input file as the device's would be written; no port is touched.
int ConvertFile(const CaptureOptions& given) {
    const auto read = ReadBlockFile(*given.input);
    if (const auto* error = std::get_if<QString>(&read)) {
        Error(*error);
        return kExitFailed;
    }
    const BlockList& blocks = std::get<BlockList>(read);
    CaptureOptions options = given;
    const int available = int(blocks.size());
    options.count = options.count == 0 ? available : std::min(options.count, available);
    if (const auto problem = OutputProblem(options)) {
        Error(QStringLiteral("%1 holds %2 blocks: %3")
                  .arg(QDir::toNativeSeparators(*options.input))
                  .arg(available)
                  .arg(*problem));
        return kExitUsage;
    }
    BlockOutput output(options);
    Progress progress(options.count, StandardErrorIsTerminal(), options.verbose, options.quiet);
    if (const auto error = output.check()) {
        Error(*error);
        return kExitFailed;
    }
    // As a run on the device ends, so does one on a file: with the statistics of its blocks.
    Statistics statistics;
    for (int number = 1; number <= options.count; ++number) {
        const ReadBlock& block = blocks[std::size_t(number - 1)];
        std::optional<Measurements> measured;
        if (options.measure) {
            measured = Measure(block.samples);
            statistics.Add(*measured);
        }
        // What the file says of the block goes with it, and what it does not say stays unknown.
        const BlockRecord record{block.number, block.fetched, block.trigger,
                                 block.level,  block.samples, measured ? &*measured : nullptr};
        if (const auto error = output.write(number, record)) {
            progress.finish();
            Summarise(statistics, options.quiet, progress);
            // As with the device: a reader that went away ends the run quietly by SIGPIPE.
            if (output.readerGone())
                EndByClosedOutput();
            if (EndingSignalCount() > 0)
                EndBySignal(FirstEndingSignal());
            Error(*error);
            return kExitFailed;
        }
        progress.blockDone(number, block.fetched, output.destination(number));
    }
    progress.finish();
    const auto error = output.finish();
    if (error)
        Error(*error);
    Summarise(statistics, options.quiet, progress);
    return error ? kExitFailed : kExitDone;
}

} // namespace

void Capture::summarise() {
    if (options_.measure)
        Summarise(statistics_, options_.quiet, progress_);
}

int RunCapture(const CaptureOptions& options) {
    if (options.input)
        return ConvertFile(options);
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
