// What every capture suite shares: the folder, the simulator and the capture's start.
#include "CaptureRig.h"

#include "Launch.h"
#include "Pty.h"
#include "SimLog.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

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
