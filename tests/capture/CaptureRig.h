// What every capture suite shares: a folder of its own, the simulator's executable behind a
// link in it, and the capture started against it as a user runs it.
#pragma once

#include "SampleFile.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

class Pty;

// Every wait of the tests; long enough for a loaded machine, never a goal.
inline constexpr std::chrono::milliseconds kPatience = std::chrono::seconds{30};
// Samples in a block.
inline constexpr int kSampleCount = 501;

extern const QString kCapture;
extern const QString kSimulator;

// A block's bytes as the sample codes they are.
inline std::span<const std::uint8_t, kSampleFileLines> Span(const QByteArray& samples) {
    return std::span<const std::uint8_t, kSampleFileLines>(
        reinterpret_cast<const std::uint8_t*>(samples.constData()), kSampleFileLines);
}

// A capture suite's fixture: setUp() from its init(), tearDown() from its cleanup().
class CaptureRig {
protected:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QProcess> sim_;

    void setUp();
    void tearDown();

    QString path(const QString& name) const { return dir_->filePath(name); }
    QString link() const { return path(QStringLiteral("com2")); }
    QString log() const { return path(QStringLiteral("bytes.log")); }
    QString out(const QString& name) const { return path(QStringLiteral("out/") + name); }
    QStringList outFiles() const;

    // The simulator behind the link, logging every byte.
    void startSimulator(const QStringList& arguments = {});

    void startCapture(QProcess& capture, const QStringList& arguments);

    // Runs the capture to its end; its exit status, with standard output and error kept.
    int runCapture(QProcess& capture, const QStringList& arguments);

    // The simulator has logged the host's last byte once a capture that took `count` blocks
    // ended: the final 0 of its last whole fetch, and of any fetch given up after it.
    void awaitFetches(qsizetype count);

    // Starts `command` as the foreground program of the terminal `pty`, as a user starts it
    // from a shell: in a session of its own with the terminal as its controlling one, Ctrl-C
    // on it sending SIGINT, standard input and error on it. `ignored` is a signal it inherits
    // ignored.
    void startOnTerminal(QProcess& process, const Pty& pty, const QStringList& command,
                         int ignored = 0);

    // Files in out/ whose names start with `prefix`.
    qsizetype written(const QString& prefix) const;

    // Stops `capture` with SIGSTOP in the first half of a fetch that has whole blocks before
    // it, and returns how many. Held there it sends no acknowledgement, and the device waits
    // for one: the fetch neither moves on nor breaks, however late the test looks. -1 when no
    // such moment came.
    qsizetype holdInAFetch(QProcess& capture);
    // Sends `signal` to a capture held by holdInAFetch and lets it go on. With `holdAgain`, once
    // the signal was taken, so that a next one cannot merge with it, stops it there once more
    // and says whether that fetch is still under way.
    bool interruptHeld(QProcess& capture, int signal, bool holdAgain = false);
};
