// Summaries of timings, memory figures and the results table's rows.
#include "Measure.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <sys/resource.h>

Spread Summarise(std::vector<double> values) {
    Spread spread;
    if (values.empty())
        return spread;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    spread.count = int(n);
    spread.min = values.front();
    spread.max = values.back();
    spread.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    spread.p99 = values[std::min(n - 1, std::size_t(std::ceil(0.99 * double(n))) - 1)];
    return spread;
}

QString Describe(const Spread& spread, int decimals) {
    return QStringLiteral("median %1 ms (min %2, p99 %3, max %4, n %5)")
        .arg(Ms(spread.median, decimals), Ms(spread.min, decimals), Ms(spread.p99, decimals),
             Ms(spread.max, decimals))
        .arg(spread.count);
}

void UseOffscreenByDefault() {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

long PeakResidentKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Linux counts ru_maxrss in KiB.
    return usage.ru_maxrss;
}

long CurrentResidentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    static const QRegularExpression line(QStringLiteral("^VmRSS:\\s*(\\d+) kB"),
                                         QRegularExpression::MultilineOption);
    const auto match = line.match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLong() : 0;
}

void PrintResult(const QString& what, const QString& figure, const QString& goal,
                 std::optional<bool> met) {
    const QString verdict = !met   ? QStringLiteral("reported")
                            : *met ? QStringLiteral("pass")
                                   : QStringLiteral("FAIL");
    std::printf("| %s | %s | %s | %s |\n", qPrintable(what), qPrintable(figure), qPrintable(goal),
                qPrintable(verdict));
    std::fflush(stdout);
}

void PrintDetail(const QString& text) {
    std::printf("  %s\n", qPrintable(text));
    std::fflush(stdout);
}

int PrintFailure(const QString& what, const QString& why) {
    PrintResult(what, QStringLiteral("not measured: ") + why, QStringLiteral("-"), false);
    return 1;
}

QString Ms(double millis, int decimals) {
    return QString::number(millis, 'f', decimals);
}

QString Ratio(double ratio) {
    return QString::number(ratio, 'f', 3);
}
