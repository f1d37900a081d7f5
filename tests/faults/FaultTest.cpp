// The window under a misbehaving device, an unplugged adapter and an unwritable sample file:
// it keeps running, never shows or saves a block that did not arrive whole, and stays
// responsive.
#include "Acquisition.h"
#include "DeviceProtocol.h"
#include "PlotBox.h"
#include "Pty.h"
#include "ScopeVarn.h"
#include "SerialIOdec.h"
#include "SimDevice.h"
#include "Timer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

// The longest time the event loop went without turning while `run` waited for `done`.
template <typename Done> qint64 LongestStall(Done done, std::chrono::milliseconds limit = 10s) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        longest = std::max(longest, clock.elapsed() - last);
        last = clock.elapsed();
    });
    heartbeat.start(5);
    while (!done() && clock.elapsed() < limit.count())
        QTest::qWait(5);
    return longest;
}

SampleBlock ModelBlock(const SimDevice& sim) {
    SampleBlock block;
    const std::int64_t start = sim.lastTriggerTick().value_or(0);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = sim.model().sampleA(start + std::int64_t(i));
    return block;
}

// Whether the host has ended a fetch: a 0 from it after its fetch command.
bool FetchEnded(const SimDevice& sim) {
    bool fetching = false;
    for (const ByteLogEntry& entry : sim.log()) {
        if (entry.direction != ByteLogEntry::Direction::FromHost)
            continue;
        if (entry.byte == kFetchCommand)
            fetching = true;
        else if (fetching && entry.byte == kEndByte)
            return true;
    }
    return false;
}

} // namespace

class FaultTest : public QObject {
    Q_OBJECT

private slots:
    void init() { Samples = {}; }
    void cleanup() {
        form_.reset();
        CLOSECOM();
        mapping_.reset();
        sim_.reset();
    }

    void fetchThatBreaksOffIsNeitherDrawnNorKept_data() {
        QTest::addColumn<QString>("fault");
        QTest::newRow("silent in the samples") << "silent-after=100";
        QTest::newRow("silent after the ready byte") << "silent-after=0";
        QTest::newRow("short block") << "short-block";
    }
    void fetchThatBreaksOffIsNeitherDrawnNorKept() {
        QFETCH(QString, fault);
        SimDevice::Options options;
        QVERIFY(options.faults.add(fault));
        Start(options);
        const QImage grid = form_->PaintBox1->image();

        QTest::mouseClick(form_->Messung, Qt::LeftButton);
        const qint64 stall = LongestStall([&] { return FetchEnded(*sim_); });
        QVERIFY(FetchEnded(*sim_));
        // One reply timeout, with a wide margin for a busy machine; a wait per missing byte
        // would be many seconds.
        QVERIFY2(stall < 20 * kReplyTimeout.count(), qPrintable(QString::number(stall)));
        QVERIFY(Samples == SampleBlock{});
        QCOMPARE(form_->PaintBox1->image(), grid);
    }

    void strayBytesDoNotDisturbAFetch() {
        SimDevice::Options options;
        QVERIFY(options.faults.add(QStringLiteral("noise")));
        Start(options);
        QVERIFY(QSignalSpy(form_->Timer3, &QTimer::timeout).wait(5000));
        QTest::mouseClick(form_->Messung, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Samples != SampleBlock{}, 10000);
        QVERIFY(Samples == ModelBlock(*sim_));
    }

    void readyByteWithNothingAfterIt() {
        Pty pty;
        mapping_ = std::make_unique<PortMapping>("COM2", pty.devicePath());
        form_ = std::make_unique<TForm1>([](const QString& text) { QFAIL(qPrintable(text)); });
        QTRY_VERIFY_WITH_TIMEOUT(!form_->Timer2->isActive(), 5000);
        pty.readUntilQuiet();
        const QImage grid = form_->PaintBox1->image();
        pty.write(QByteArray(1, char(kReadyByte)));
        const qint64 stall = LongestStall([&] { return pty.read(2, 100ms).size() == 2; });
        QVERIFY2(stall < 20 * kReplyTimeout.count(), qPrintable(QString::number(stall)));
        // The host gave up on the fetch and ended it.
        QCOMPARE(pty.readUntilQuiet(), QByteArray(1, char(kEndByte)));
        QVERIFY(Samples == SampleBlock{});
        QCOMPARE(form_->PaintBox1->image(), grid);
        QVERIFY(form_->Timer3->isActive());
    }

    void unpluggedAdapterIsReopenedWhenItComesBack() {
        QTemporaryDir dir;
        SimDevice::Options options;
        options.linkPath = dir.filePath(QStringLiteral("com2"));
        options.replugAfter = 300ms;
        QVERIFY(options.faults.add(QStringLiteral("hangup-after=100")));
        Start(options, options.linkPath);
        QString replugged;
        sim_->setReplugHandler([&](const QString& path) { replugged = path; });

        QTest::mouseClick(form_->Messung, Qt::LeftButton);
        const qint64 stall = LongestStall([&] { return !replugged.isEmpty(); });
        QVERIFY(!replugged.isEmpty());
        QVERIFY2(stall < 20 * kReplyTimeout.count(), qPrintable(QString::number(stall)));
        QVERIFY(Samples == SampleBlock{});

        // Back on the same name: the next arms reach the new device without the user doing
        // anything but pressing Start, and its block arrives whole.
        sim_->clearLog();
        for (int attempt = 0; attempt < 10 && Samples == SampleBlock{}; ++attempt) {
            QTest::mouseClick(form_->Messung, Qt::LeftButton);
            QTest::qWait(1500);
        }
        QVERIFY(Samples != SampleBlock{});
        QVERIFY(Samples == ModelBlock(*sim_));
    }

    void unwritableSampleFileIsReported() {
        Start({});
        QTemporaryDir dir;
        // A folder of that name cannot be replaced by a file, whoever runs the test.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("Output.dat")));
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir.path());

        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QTimer answer;
        connect(&answer, &QTimer::timeout, this, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                text = box->text();
                icon = box->icon();
                QTest::keyClick(box, Qt::Key_Return);
            }
        });
        answer.start(20);
        QTest::mouseClick(form_->Save, Qt::LeftButton);
        answer.stop();
        QDir::setCurrent(previous);

        QVERIFY2(text.contains(QStringLiteral("Output.dat")), qPrintable(text));
        QCOMPARE(icon, QMessageBox::Critical);
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("Output.dat"))).isDir());
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{"Output.dat"});
        QVERIFY(form_->Timer3->isActive());
    }

private:
    void Start(const SimDevice::Options& options, const QString& portDevice = {}) {
        sim_ = std::make_unique<SimDevice>(options);
        QVERIFY2(sim_->start(), qPrintable(sim_->errorString()));
        mapping_ = std::make_unique<PortMapping>("COM2", portDevice.isEmpty() ? sim_->devicePath()
                                                                              : portDevice);
        form_ = std::make_unique<TForm1>([](const QString& text) { QFAIL(qPrintable(text)); });
        QTRY_VERIFY_WITH_TIMEOUT(!form_->Timer2->isActive(), 5000);
    }

    std::unique_ptr<SimDevice> sim_;
    std::unique_ptr<PortMapping> mapping_;
    std::unique_ptr<TForm1> form_;
};

QTEST_MAIN(FaultTest)
#include "FaultTest.moc"
