// What every capture suite shares: the folder, the simulator and the capture's start.
#include "CaptureRig.h"

#include "Launch.h"
#include "Pty.h"
#include "SimLog.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// /proc/PID/status's and /proc/PID/stat's word on a process; empty once it is gone.
QByteArray ProcFile(qint64 pid, const char* name) {
    return Contents(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
}

// The process is stopped, or gone (nothing more will change in it).
bool StoppedOrGone(qint64 pid) {
    const QByteArray stat = ProcFile(pid, "stat");
    const qsizetype end = stat.lastIndexOf(')');
    if (end < 0 || end + 2 >= stat.size())
        return true;
    const char state = stat[end + 2];
    return state == 'T' || state == 't' || state == 'Z' || state == 'X';
}

// `signal` waits for the process, sent to it or to one of its threads, and not yet taken.
bool SignalPending(qint64 pid, int signal) {
    const QByteArray status = ProcFile(pid, "status");
    for (const QByteArray& line : status.split('\n')) {
        if (!line.startsWith("SigPnd:") && !line.startsWith("ShdPnd:"))
            continue;
        bool ok = false;
        const qulonglong mask = line.mid(line.indexOf(':') + 1).trimmed().toULongLong(&ok, 16);
        if (ok && (mask >> (signal - 1) & 1) != 0)
            return true;
    }
    return false;
}

bool AwaitStopped(qint64 pid, const QDeadlineTimer& deadline) {
    return QTest::qWaitFor([&] { return StoppedOrGone(pid); }, int(deadline.remainingTime()));
}

} // namespace

const QString kCapture = QStringLiteral(VARN_CAPTURE_EXECUTABLE);
const QString kSimulator = QStringLiteral(VARN_SIM_EXECUTABLE);

void CaptureRig::setUp() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("out")));
}

void CaptureRig::tearDown() {
    if (sim_) {
        sim_->terminate();
        sim_->waitForFinished(int(kPatience.count()));
        sim_.reset();
    }
    dir_.reset();
}

QStringList CaptureRig::outFiles() const {
    return QDir(path(QStringLiteral("out")))
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

void CaptureRig::startSimulator(const QStringList& arguments) {
    sim_ = std::make_unique<QProcess>();
    StartProgram(*sim_, kSimulator,
                 QStringList{QStringLiteral("--link"), link(), QStringLiteral("--log"), log()} +
                     arguments);
    QVERIFY2(sim_->waitForReadyRead(int(kPatience.count())), "the simulator did not start");
}

void CaptureRig::startCapture(QProcess& capture, const QStringList& arguments) {
    StartProgram(capture, kCapture, QStringList{QStringLiteral("--port"), link()} + arguments);
    QVERIFY2(capture.waitForStarted(int(kPatience.count())), qPrintable(capture.errorString()));
}

int CaptureRig::runCapture(QProcess& capture, const QStringList& arguments) {
    startCapture(capture, arguments);
    if (!capture.waitForFinished(int(kPatience.count())))
        return -1;
    return capture.exitStatus() == QProcess::NormalExit ? capture.exitCode() : -2;
}

void CaptureRig::awaitFetches(qsizetype count) {
    QVERIFY2(QTest::qWaitFor(
                 [&] { return FetchedBlocks(log()).size() >= count && FetchUnderWay(log()) == 0; },
                 int(kPatience.count())),
             "the simulator did not log the capture's last byte");
}

void CaptureRig::startOnTerminal(QProcess& process, const Pty& pty, const QStringList& command,
                                 int ignored) {
    const QByteArray terminal = QFile::encodeName(pty.devicePath());
    process.setChildProcessModifier([terminal, ignored] {
        ::setsid();
        const int fd = ::open(terminal.constData(), O_RDWR);
        ::ioctl(fd, TIOCSCTTY, 0);
        termios settings{};
        ::tcgetattr(fd, &settings);
        settings.c_lflag |= ISIG;
        settings.c_cc[VINTR] = 3;
        ::tcsetattr(fd, TCSANOW, &settings);
        ::dup2(fd, STDIN_FILENO);
        ::dup2(fd, STDERR_FILENO);
        if (ignored != 0)
            ::signal(ignored, SIG_IGN);
    });
    process.start(command.first(), command.mid(1));
    QVERIFY2(process.waitForStarted(int(kPatience.count())), qPrintable(process.errorString()));
}

qsizetype CaptureRig::written(const QString& prefix) const {
    return outFiles().filter(QRegularExpression(u'^' + QRegularExpression::escape(prefix))).size();
}

qsizetype CaptureRig::holdInAFetch(QProcess& capture) {
    const qint64 pid = capture.processId();
    const QDeadlineTimer deadline(kPatience);
    while (!deadline.hasExpired() && capture.state() == QProcess::Running) {
        const auto inTheFirstHalf = [&] {
            const qsizetype underWay = FetchUnderWay(log());
            return underWay > 0 && underWay <= kSampleCount && !FetchedBlocks(log()).isEmpty();
        };
        // Polled, so the moment may pass unseen; then the next fetch brings it again.
        if (!inTheFirstHalf()) {
            QTest::qWait(1);
            continue;
        }
        ::kill(pid_t(pid), SIGSTOP);
        if (!AwaitStopped(pid, deadline))
            break;
        // At most its last acknowledgement and the answer are still on their way: the fetch
        // is still under way if it is still in its first half.
        if (inTheFirstHalf())
            return FetchedBlocks(log()).size();
        ::kill(pid_t(pid), SIGCONT);
    }
    return -1;
}

bool CaptureRig::interruptHeld(QProcess& capture, int signal, bool holdAgain) {
    const qint64 pid = capture.processId();
    ::kill(pid_t(pid), signal);
    ::kill(pid_t(pid), SIGCONT);
    if (!holdAgain)
        return true;
    const QDeadlineTimer deadline(kPatience);
    if (!QTest::qWaitFor([&] { return StoppedOrGone(pid) || !SignalPending(pid, signal); },
                         int(deadline.remainingTime())))
        return false;
    ::kill(pid_t(pid), SIGSTOP);
    return AwaitStopped(pid, deadline) && capture.state() == QProcess::Running &&
           FetchUnderWay(log()) > 0;
}
