// The window on a device of a test's choosing.
#include "WindowRig.h"

#include "SerialIOdec.h"
#include "Timer.h"

#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A block of the simulator takes a fraction of a second; a loaded machine may take far longer.
constexpr int kFetchPatienceMs = 30000;
// A timer's tick is due within a second; a loaded machine may take longer.
constexpr int kTickPatienceMs = 5000;

// The window's settings (the mapping file, the tool windows' places) in a folder of the test
// process's own, kept across its windows, and never the user's.
void UseScratchSettings() {
    static QTemporaryDir folder;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.path()));
}

} // namespace

bool WaitForTicks(Timer* timer, int count) {
    QSignalSpy spy(timer, &QTimer::timeout);
    while (spy.size() < count)
        if (!spy.wait(kTickPatienceMs))
            return false;
    return true;
}

bool WindowRig::fetchBlock() const {
    QSignalSpy fetched(form_.get(), &TForm1::BlockFetched);
    QTest::mouseClick(form_->Messung, Qt::LeftButton);
    return fetched.wait(kFetchPatienceMs);
}

void WindowRig::onScriptedDevice() {
    pty_ = std::make_unique<Pty>();
    build(pty_->devicePath());
    QCOMPARE(pty_->readUntilQuiet(), QByteArray("\x41\x80"));
}

void WindowRig::onSimulator(const SimDevice::Options& options, const QString& portDevice) {
    sim_ = std::make_unique<SimDevice>(options);
    QVERIFY2(sim_->start(), qPrintable(sim_->errorString()));
    build(portDevice.isEmpty() ? sim_->devicePath() : portDevice);
}

void WindowRig::build(const QString& device) {
    UseScratchSettings();
    mapping_ = std::make_unique<PortMapping>("COM2", device);
    form_ = std::make_unique<TForm1>([this](MessageKind kind, const QString& text) {
        if (handler_)
            handler_(kind, text);
        else
            QFAIL(qPrintable(text));
    });
    // Past the first grid, which would otherwise wipe what a test draws.
    QTRY_VERIFY_WITH_TIMEOUT(!form_->Timer2->isActive(), 5000);
}

void WindowRig::reset() {
    form_.reset();
    handler_ = nullptr;
    CLOSECOM();
    mapping_.reset();
    pty_.reset();
    sim_.reset();
}
