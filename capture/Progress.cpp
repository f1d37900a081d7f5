// The capture's progress line and notes on standard error.
#include "Progress.h"

#include "Console.h"

#include <cstdio>

Progress::Progress(int count, bool terminal, bool verbose, bool quiet)
    : count_(count)
    , line_(terminal && !verbose && !quiet)
    , verbose_(verbose)
    , notes_((terminal || verbose) && !quiet) {}

void Progress::show(const QString& line) {
    // Padded over what the line held before, so no tail of it stays behind.
    const QString escaped = ForTerminal(line);
    const QString text = escaped.leftJustified(shown_);
    shown_ = escaped.size();
    std::fprintf(stderr, "\r%s", qPrintable(text));
    std::fflush(stderr);
}

void Progress::blockDone(int number, const QDateTime& fetched, const QString& destination,
                         std::optional<std::chrono::milliseconds> fetchTook) {
    // A block read back from a file that does not say when it was fetched has no time.
    QString time = fetched.isValid() ? fetched.toUTC().toString(QStringLiteral("HH:mm:ss.zzz")) +
                                           QStringLiteral(" UTC")
                                     : QStringLiteral("at an unknown time");
    if (fetchTook)
        time += QStringLiteral(" in %1 s").arg(double(fetchTook->count()) / 1000, 0, 'f', 2);
    if (verbose_) {
        std::fprintf(stderr, "block %d fetched %s, written to %s\n", number, qPrintable(time),
                     qPrintable(ForTerminal(destination)));
        return;
    }
    if (!line_)
        return;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
    const double rate = elapsed.count() > 0 ? number / elapsed.count() : 0.0;
    const QString done =
        count_ > 0 ? QStringLiteral("%1 of %2").arg(number).arg(count_) : QString::number(number);
    blocks_ = QStringLiteral("blocks %1, last fetched %2, %3 blocks/s")
                  .arg(done, time)
                  .arg(rate, 0, 'f', 2);
    waitShown_.clear();
    show(blocks_);
}

void Progress::waiting(const QString& what, std::chrono::seconds soFar) {
    if (!line_)
        return;
    const QString wait = QStringLiteral("%1, %2 s so far").arg(what).arg(soFar.count());
    if (wait == waitShown_)
        return;
    waitShown_ = wait;
    show(blocks_.isEmpty() ? wait : blocks_ + QStringLiteral("; ") + wait);
}

void Progress::note(const QString& text) {
    if (!notes_)
        return;
    finish();
    std::fprintf(stderr, "%s\n", qPrintable(ForTerminal(text)));
}

void Progress::finish() {
    if (shown_ == 0)
        return;
    std::fputc('\n', stderr);
    shown_ = 0;
    // A line begun afresh says again what it waits for.
    waitShown_.clear();
}
