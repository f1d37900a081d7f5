// bench_fetch: a fetch through the program's serial library against a raw termios client on the
// same simulated device, without pacing and at 19200 bit/s, and a fetch from a silent device.
#include "Acquisition.h"
#include "DeviceProtocol.h"
#include "Fetches.h"
#include "Measure.h"
#include "RawClient.h"
#include "SerialIOdec.h"
#include "SimDevice.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <memory>
#include <optional>
#include <utility>

#include <sys/prctl.h>

namespace {

using namespace std::chrono_literals;

// Goals are upper limits on the library's median divided by the raw client's. At 1.05, a raw
// median of 2.00 ms lets the library take up to 2.10 ms.
constexpr double kUnpacedGoal = 1.05;
constexpr double kUnpacedCpuGoal = 1.15;
constexpr double kPacedGoal = 1.05;
// Added to kReplyTimeout to form the limit in BenchSilent, since a tick that waits out the whole
// timeout must end a little after it.
constexpr auto kSilentSlack = 10ms;

// RunPairs appends to all four vectors together, so an index means the same round in each of them.
// Times are in milliseconds.
struct Pairs {
    std::vector<double> library;
    std::vector<double> raw;
    std::vector<double> libraryCpu;
    std::vector<double> rawCpu;
};

// Library and raw client fetch in turn from one device, the order swapped every round so that
// neither always runs on a warmer machine. The first round is a warm-up and not counted.
std::optional<QString> RunPairs(const SimDevice& device, int rounds, Pairs& pairs) {
    // The bound is inclusive to make room for the warm-up: 30 rounds give 31 passes and 30 samples
    // in each vector.
    for (int round = 0; round <= rounds; ++round) {
        std::optional<Fetch> library;
        std::optional<Fetch> raw;
        // The two fetches must follow one another and not overlap, because the library holds the
        // port exclusively while it is open; PolledFetch closes it before LibraryFetch returns.
        // LibraryFetch takes no path, as it finds the device through VARN_COM2, which StartDevice
        // has set.
        if (round % 2 == 0) {
            library = LibraryFetch();
            raw = RawFetch(device.devicePath());
        } else {
            raw = RawFetch(device.devicePath());
            library = LibraryFetch();
        }
        // An empty result means that the port did not open or the ready byte never came, and an
        // incomplete one that the fetch itself broke off. Either ends the whole run, so no partial
        // time gets into the medians.
        if (!library || !library->complete)
            return QStringLiteral("the library's fetch did not complete");
        if (!raw || !raw->complete)
            return QStringLiteral("the raw client's fetch did not complete");
        // This comes after the checks above, so a failure in the warm-up round still ends the run.
        if (round == 0)
            continue;
        pairs.library.push_back(library->millis);
        pairs.raw.push_back(raw->millis);
        pairs.libraryCpu.push_back(library->cpuMillis);
        pairs.rawCpu.push_back(raw->cpuMillis);
    }
    // Empty means success here, as the value would be the failure text; BenchPair's own result
    // works the other way round.
    return std::nullopt;
}

// Runs the library and the raw client side by side against one device at `baud` and prints
// their ratio against `goal`, and with a `cpuGoal` their CPU times' ratio too. Returns the two
// spreads, or nothing when a side failed.
std::optional<std::pair<Spread, Spread>> BenchPair(const QString& what, const QString& setting,
                                                   int baud, int rounds, double goal, int decimals,
                                                   std::optional<double> cpuGoal = {}) {
    QString error;
    // The device has to live until both sides are done, so it is held here for the whole call.
    // Each call starts a new one, and StartDevice points VARN_COM2 at it.
    const auto device = StartDevice(baud, {}, error);
    if (!device) {
        PrintFailure(what, error);
        return std::nullopt;
    }
    Pairs pairs;
    if (const auto failure = RunPairs(*device, rounds, pairs)) {
        PrintFailure(what, *failure);
        return std::nullopt;
    }
    const Spread library = Summarise(pairs.library);
    const Spread raw = Summarise(pairs.raw);
    PrintDetail(QStringLiteral("fetch, %1, library:    ").arg(setting) + Describe(library));
    PrintDetail(QStringLiteral("fetch, %1, raw client: ").arg(setting) + Describe(raw));
    // Medians keep one delayed fetch from deciding the result: 2.10 ms over 2.00 ms gives 1.05,
    // whatever the maxima were.
    const double ratio = library.median / raw.median;
    // A missed goal shows only in the printed row. The spreads are returned all the same, so the
    // caller's status of 1 stands for a measurement that failed, not for a slow library.
    PrintResult(what,
                QStringLiteral("%1 (%2 ms vs %3 ms)")
                    .arg(Ratio(ratio), Ms(library.median, decimals), Ms(raw.median, decimals)),
                QStringLiteral("<= %1").arg(goal, 0, 'f', 2), ratio <= goal);
    // RunPairs collects the CPU times in any case; without a goal they are neither summarised nor
    // printed.
    if (cpuGoal) {
        const Spread libraryCpu = Summarise(pairs.libraryCpu);
        const Spread rawCpu = Summarise(pairs.rawCpu);
        PrintDetail(QStringLiteral("CPU per fetch, %1, library:    ").arg(setting) +
                    Describe(libraryCpu));
        PrintDetail(QStringLiteral("CPU per fetch, %1, raw client: ").arg(setting) +
                    Describe(rawCpu));
        const double cpuRatio = libraryCpu.median / rawCpu.median;
        PrintResult(
            what + QStringLiteral(", CPU time"),
            QStringLiteral("%1 (%2 ms vs %3 ms)")
                .arg(Ratio(cpuRatio), Ms(libraryCpu.median, decimals), Ms(rawCpu.median, decimals)),
            QStringLiteral("<= %1").arg(*cpuGoal, 0, 'f', 2), cpuRatio <= *cpuGoal);
    }
    return std::pair{library, raw};
}

int BenchUnpaced(int rounds) {
    const QString what = QStringLiteral("1. fetch, no pacing: library / raw client");
    // A baud of 0 turns the pacing off, which leaves the cost of the host's own code to dominate,
    // hence three decimals and the extra check of CPU time.
    return BenchPair(what, QStringLiteral("no pacing"), 0, rounds, kUnpacedGoal, 3, kUnpacedCpuGoal)
               ? 0
               : 1;
}

int BenchPaced(int rounds) {
    const QString what = QStringLiteral("2. fetch at 19200 bit/s: library / raw client");
    const auto spreads =
        BenchPair(what, QStringLiteral("at 19200 bit/s"), kBaud, rounds, kPacedGoal, 1);
    if (!spreads)
        return 1;
    const auto& [library, raw] = *spreads;
    // The least time the characters need on the line: 1920 bits at 19200 bit/s take 100 ms. The
    // leading 1000.0 gives milliseconds and keeps the whole calculation in floating point.
    const double wire = 1000.0 * kFetchCharacters * kBitsPerCharacter / kBaud;
    PrintDetail(QStringLiteral("wire time: %1 characters of %2 bits at %3 bit/s = %4 ms")
                    .arg(kFetchCharacters)
                    .arg(kBitsPerCharacter)
                    .arg(kBaud)
                    .arg(Ms(wire, 1)));
    // The two rows against the wire time are for information and have no goal, so they carry a
    // dash and no verdict.
    PrintResult(QStringLiteral("2. fetch at 19200 bit/s: library / wire time"),
                QStringLiteral("%1 (%2 ms vs %3 ms)")
                    .arg(Ratio(library.median / wire), Ms(library.median, 1), Ms(wire, 1)),
                QStringLiteral("-"), std::nullopt);
    PrintResult(QStringLiteral("2. fetch at 19200 bit/s: raw client / wire time"),
                QStringLiteral("%1 (%2 ms vs %3 ms)")
                    .arg(Ratio(raw.median / wire), Ms(raw.median, 1), Ms(wire, 1)),
                QStringLiteral("-"), std::nullopt);
    return 0;
}

int BenchSilent(int rounds) {
    const QString what = QStringLiteral("4. silent device: the fetching poll tick blocks");
    QString error;
    Faults faults;
    // The device still sends its ready byte but answers nothing after it, so the tick that starts
    // the fetch runs into the reply timeout.
    faults.silentAfter = 0;
    const auto device = StartDevice(0, faults, error);
    if (!device)
        return PrintFailure(what, error);
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        // The expected result is the reverse of RunPairs: a fetch that started and did not
        // complete. An empty one never got as far as the timed tick, and a complete one means the
        // device was not silent.
        const auto fetch = LibraryFetch();
        if (!fetch)
            return PrintFailure(what, QStringLiteral("the device never became ready"));
        if (fetch->complete)
            return PrintFailure(what, QStringLiteral("a silent device's fetch completed"));
        times.push_back(fetch->millis);
    }
    const Spread spread = Summarise(times);
    PrintDetail(QStringLiteral("silent device, fetching tick: ") + Describe(spread));
    // The sum is converted to a count of milliseconds to match the measured times. Only the median
    // is held against it; the maximum is just printed.
    const auto goal = Millis(kReplyTimeout + kSilentSlack).count();
    PrintResult(
        what, QStringLiteral("%1 ms (max %2 ms)").arg(Ms(spread.median, 1), Ms(spread.max, 1)),
        QStringLiteral("<= %1 ms (reply timeout + 10 ms)").arg(goal), spread.median <= goal);
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Times a fetch through the program's serial library against a raw termios client on the "
        "simulated device, without pacing and at 19200 bit/s, and a fetch from a device that "
        "stops answering after the ready byte."));
    parser.addHelpOption();
    const QCommandLineOption repetitions(
        QStringLiteral("repetitions"),
        QStringLiteral("Fetches per side without pacing and from the silent device (default "
                       "30); a third as many at 19200 bit/s."),
        QStringLiteral("n"), QStringLiteral("30"));
    parser.addOption(repetitions);
    const QCommandLineOption fineTimers(
        QStringLiteral("fine-timers"),
        QStringLiteral("Let the simulator's pacing wake on time instead of up to 50 us late "
                       "(timer slack of 1 ns), to see how much of the time over the wire time "
                       "is the simulator's own."));
    parser.addOption(fineTimers);
    parser.process(application);
    // The device's thread inherits the slack of the thread that starts it.
    if (parser.isSet(fineTimers))
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    // Text that is not a number converts to 0 and is raised to 1, so each bench has at least one
    // sample to summarise.
    const int rounds = std::max(1, parser.value(repetitions).toInt());

    // The statuses are combined with a bitwise or, so a bench that fails does not keep the later
    // ones from running.
    int status = 0;
    status |= BenchUnpaced(rounds);
    // A third, rounded up: 30 gives 10, 31 gives 11 and 1 stays 1.
    status |= BenchPaced(std::max(1, (rounds + 2) / 3));
    status |= BenchSilent(rounds);
    return status;
}
