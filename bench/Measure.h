// Repeated timings, their summary, the process's memory and the rows of the results table.
#pragma once

#include <QString>

#include <chrono>
#include <optional>
#include <vector>

// Milliseconds as a fraction, the unit every figure is printed in.
using Millis = std::chrono::duration<double, std::milli>;

// How long `run` takes, on the steady clock.
template <typename Run> Millis TimeOf(Run&& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::steady_clock::now() - start;
}

struct Spread {
    double median = 0;
    double p99 = 0;
    double min = 0;
    double max = 0;
    int count = 0;
};

// Summary of repeated timings in milliseconds; all zero for none.
Spread Summarise(std::vector<double> values);
// "median 1.234 ms (min 1.100, p99 1.500, max 1.500, n 21)" for a detail line.
QString Describe(const Spread& spread, int decimals = 3);

// Runs the benchmark's widgets without a display, like the tests, unless QT_QPA_PLATFORM says
// otherwise; called before the application is made.
void UseOffscreenByDefault();

// Peak resident memory of this process so far, in KiB.
long PeakResidentKiB();
// Resident memory of this process now, in KiB; 0 where the system does not tell.
long CurrentResidentKiB();

// One row of the results table: what was measured, its figure, the goal and whether it was
// met (none for a figure that is only reported). Rows start with '|' so that scripts/bench
// can pick them out of the details.
void PrintResult(const QString& what, const QString& figure, const QString& goal,
                 std::optional<bool> met);
// A line of detail that is not part of the table.
void PrintDetail(const QString& text);
// Says why a benchmark could not run, as a failed row, and returns the exit status to use.
int PrintFailure(const QString& what, const QString& why);

// Figures as text with a fixed number of decimals.
QString Ms(double millis, int decimals = 3);
QString Ratio(double ratio);
