// The ending signals on Windows: the C run-time's SIGINT and SIGBREAK (Ctrl-C, Ctrl-Break),
// whose handlers run on a thread of their own.
#include "EndingSignals.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr std::array kEndingSignals{SIGINT, SIGTERM, SIGBREAK};
// What a shell shows for Ctrl-C; Windows has no death by a signal to pass on.
constexpr int kInterruptedStatus = 130;
constexpr int kClosedOutputStatus = 141;

std::atomic<int> count{0};
std::atomic<int> first{0};

extern "C" void Arrived(int signal) {
    int none = 0;
    first.compare_exchange_strong(none, signal);
    count.fetch_add(1);
    // The run-time puts the default back once a handler ran.
    std::signal(signal, Arrived);
}

} // namespace

void CatchEndingSignals() {
    // Windows tells a program nothing of a Ctrl-C its parent chose to ignore that it could ask
    // for here; a process started without Ctrl-C gets none to count.
    for (const int signal : EndingSignalsToTake())
        std::signal(signal, Arrived);
}

std::vector<int> EndingSignalsToTake() {
    return {kEndingSignals.begin(), kEndingSignals.end()};
}

int EndingSignalCount() {
    return count.load();
}

int FirstEndingSignal() {
    return first.load();
}

int EndingSignalDescriptor() {
    return -1;
}

void EndBySignal(int) {
    std::fflush(nullptr);
    std::_Exit(kInterruptedStatus);
}

void EndByClosedOutput() {
    std::_Exit(kClosedOutputStatus);
}
