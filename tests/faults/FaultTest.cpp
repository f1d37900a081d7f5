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
#include "WindowRig.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

// The longest a wait for the window may take; generous, for a busy machine.
constexpr std::chrono::milliseconds kPatience = 20s;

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

// Whether the device has received `byte` from the host since its log was last cleared.
bool HostSent(const SimDevice& sim, std::uint8_t byte) {
    for (const ByteLogEntry& entry : sim.log())
        if (entry.direction == ByteLogEntry::Direction::FromHost && entry.byte == byte)
            return true;
    return false;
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
    void cleanup() { rig_.reset(); }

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
        rig_.onSimulator(options);
        const QImage grid = rig_.form()->PaintBox1->image();

        QTest::mouseClick(rig_.form()->Messung, Qt::LeftButton);
        const qint64 stall = LongestStall([&] { return FetchEnded(rig_.sim()); });
        QVERIFY(FetchEnded(rig_.sim()));
        // One reply timeout, with a wide margin for a busy machine; a wait per missing byte
        // would be many seconds.
        QVERIFY2(stall < 20 * kReplyTimeout.count(), qPrintable(QString::number(stall)));
        QVERIFY(Samples == SampleBlock{});
        QCOMPARE(rig_.form()->PaintBox1->image(), grid);
    }

    void strayBytesDoNotDisturbAFetch() {
        SimDevice::Options options;
        QVERIFY(options.faults.add(QStringLiteral("noise")));
        rig_.onSimulator(options);
        QVERIFY(QSignalSpy(rig_.form()->Timer3, &QTimer::timeout).wait(5000));
        QTest::mouseClick(rig_.form()->Messung, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Samples != SampleBlock{}, 10000);
        QVERIFY(Samples == ModelBlock(rig_.sim()));
    }

    void readyByteWithNothingAfterIt() {
        rig_.onScriptedDevice();
        Pty& pty = rig_.pty();
        const QImage grid = rig_.form()->PaintBox1->image();
        pty.write(QByteArray(1, char(kReadyByte)));
        const qint64 stall = LongestStall([&] { return pty.read(2, 100ms).size() == 2; });
        QVERIFY2(stall < 20 * kReplyTimeout.count(), qPrintable(QString::number(stall)));
        // The host gave up on the fetch and ended it.
        QCOMPARE(pty.readUntilQuiet(), QByteArray(1, char(kEndByte)));
        QVERIFY(Samples == SampleBlock{});
        QCOMPARE(rig_.form()->PaintBox1->image(), grid);
        QVERIFY(rig_.form()->Timer3->isActive());
    }

    void unpluggedAdapterIsReopenedWhenItComesBack() {
        QTemporaryDir dir;
        SimDevice::Options options;
        options.linkPath = dir.filePath(QStringLiteral("com2"));
        options.replugAfter = 300ms;
        QVERIFY(options.faults.add(QStringLiteral("hangup-after=100")));
        rig_.onSimulator(options, options.linkPath);
        QString replugged;
        rig_.sim().setReplugHandler([&](const QString& path) { replugged = path; });

        QTest::mouseClick(rig_.form()->Messung, Qt::LeftButton);
        const qint64 stall = LongestStall([&] { return !replugged.isEmpty(); });
        QVERIFY(!replugged.isEmpty());
        QVERIFY2(stall < 20 * kReplyTimeout.count(), qPrintable(QString::number(stall)));
        QVERIFY(Samples == SampleBlock{});

        // Back on the same name: the next arms reach the new device without the user doing
        // anything but pressing Start, and its block arrives whole. A lost port is reopened at
        // most once an interval, so Start is pressed again after each until an arm gets through.
        rig_.sim().clearLog();
        const auto armed = [&] { return HostSent(rig_.sim(), kFreeRunCommand); };
        const QDeadlineTimer deadline(kPatience);
        while (!armed() && !deadline.hasExpired()) {
            QTest::mouseClick(rig_.form()->Messung, Qt::LeftButton);
            static_cast<void>(QTest::qWaitFor(armed, int(kReopenInterval.count())));
        }
        QVERIFY(armed());
        QTRY_VERIFY_WITH_TIMEOUT(Samples != SampleBlock{}, int(kPatience.count()));
        QVERIFY(Samples == ModelBlock(rig_.sim()));
    }

    void unwritableSampleFileIsReported() {
        rig_.onSimulator();
        QList<std::pair<MessageKind, QString>> messages;
        rig_.setMessageHandler([&](MessageKind kind, const QString& text) {
            messages.append({kind, text});
        });
        QTemporaryDir dir;
        // A folder of that name cannot be replaced by a file, whoever runs the test.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("Output.dat")));
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
        QTest::mouseClick(rig_.form()->Save, Qt::LeftButton);
        QDir::setCurrent(previous);

        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].first, MessageKind::Error);
        const QString path = QDir::toNativeSeparators(dir.filePath(QStringLiteral("Output.dat")));
        QVERIFY2(messages[0].second.contains(path), qPrintable(messages[0].second));
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("Output.dat"))).isDir());
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{"Output.dat"});
        QVERIFY(rig_.form()->Timer3->isActive());
    }

private:
    WindowRig rig_;
};

QTEST_MAIN(FaultTest)
#include "FaultTest.moc"
