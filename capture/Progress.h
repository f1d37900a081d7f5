// What the capture tells on standard error while it runs: a progress line on a terminal, a
// line per block with --verbose, nothing with --quiet. Every text goes out with its control
// characters escaped, so that a name from the command line cannot split or colour a line.
#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

class Progress {
public:
    // `count` 0 means no end is known.
    Progress(int count, bool terminal, bool verbose, bool quiet);

    // Block `number` was written to `destination`, fetched at `fetched`; `fetchTook` is how
    // long its fetch took, where it came from the device. A slow fetch shows there.
    void blockDone(int number, const QDateTime& fetched, const QString& destination,
                   std::optional<std::chrono::milliseconds> fetchTook = std::nullopt);
    // What the capture waits for (the trigger, a lost port), for `soFar`: shown after the
    // last block's line, and again only when the whole seconds change.
    void waiting(const QString& what, std::chrono::seconds soFar);
    // Something the user may want to know (a fetch that broke off, a port reopened).
    void note(const QString& text);
    // Ends the progress line, before an error or at the end.
    void finish();

private:
    void show(const QString& line);

    const int count_;
    const bool line_;
    const bool verbose_;
    const bool notes_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    qsizetype shown_ = 0;
    QString blocks_;
    QString waitShown_;
};
