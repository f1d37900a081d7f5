// The measurement cycle of the window: arming, polling, fetching, drawing and saving, against
// a scripted device and against the simulator, both on real pseudo-terminals.
#include "Acquisition.h"
#include "DeviceProtocol.h"
#include "FetchPeer.h"
#include "PlotBox.h"
#include "Pty.h"
#include "ScopePlot.h"
#include "ScopeVarn.h"
#include "SerialIOdec.h"
#include "SimDevice.h"
#include "Timer.h"
#include "WindowRig.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

QByteArray Arm(int trigger, std::optional<int> level = std::nullopt) {
    QByteArray bytes(reinterpret_cast<const char*>(kSetupBlock.data()), kSetupBlock.size());
    bytes.append(char(trigger));
    if (level)
        bytes.append(char(*level));
    return bytes;
}

QImage EmptyGrid() {
    ScopePlot plot;
    plot.DrawGrid();
    return plot.image();
}

QImage Curve(const SampleBlock& samples) {
    ScopePlot plot;
    plot.DrawGrid();
    plot.DrawTrace(samples);
    return plot.image();
}

// Waits until `count` bytes wait on the device end for the program; without turning the event
// loop, in which the port would take them in.
bool Queued(const Pty& pty, int count) {
    const QDeadlineTimer deadline(5s);
    while (pty.deviceInputQueued() < count) {
        if (deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

} // namespace

class CycleTest : public QObject {
    Q_OBJECT

private slots:
    void init() { Samples = {}; }
    void cleanup() { rig_.reset(); }

    void startArmsAndRestartsThePoll() {
        rig_.onScriptedDevice();
        rig_.form()->ScrollBar2->setValue(1);
        rig_.form()->ScrollBar1->setValue(55);
        // Just before a poll tick is due, an arm must push it a full interval away.
        QTRY_VERIFY_WITH_TIMEOUT(rig_.form()->Timer3->remainingTime() < 30, 5000);
        QTest::mouseClick(rig_.form()->Messung, Qt::LeftButton);
        QVERIFY(rig_.form()->Timer3->isActive());
        QVERIFY2(rig_.form()->Timer3->remainingTime() > 30,
                 qPrintable(QString::number(rig_.form()->Timer3->remainingTime())));
        QCOMPARE(rig_.pty().readUntilQuiet(), Arm(115, 200));

        QTest::mouseClick(rig_.form()->Messung, Qt::LeftButton);
        QTest::mouseClick(rig_.form()->Messung, Qt::LeftButton);
        QCOMPARE(rig_.pty().readUntilQuiet(), Arm(115, 200) + Arm(115, 200));
    }

    void autoRearmsKeepingItsPhase() {
        rig_.onScriptedDevice();
        QTest::mouseClick(rig_.form()->Button1, Qt::LeftButton);
        QVERIFY(rig_.pty().readUntilQuiet(50ms).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(rig_.form()->Timer1->remainingTime() < 250, 5000);
        // Pressed again, Auto must not restart the interval.
        QTest::mouseClick(rig_.form()->Button1, Qt::LeftButton);
        QVERIFY2(rig_.form()->Timer1->remainingTime() < 300,
                 qPrintable(QString::number(rig_.form()->Timer1->remainingTime())));
        QVERIFY(WaitForTicks(rig_.form()->Timer1, 2));
        QCOMPARE(rig_.pty().readUntilQuiet(), Arm(113) + Arm(113));

        QTest::mouseClick(rig_.form()->Button2, Qt::LeftButton);
        QVERIFY(!rig_.form()->Timer1->isActive());
        QVERIFY(rig_.form()->Timer3->isActive());
        QVERIFY(WaitForTicks(rig_.form()->Timer3, 6));
        QVERIFY(rig_.pty().readUntilQuiet(50ms).isEmpty());
    }

    void strayBytesAreDroppedOneATick() {
        rig_.onScriptedDevice();
        const SampleBlock before = Samples;
        // Both bytes wait in the port before the next tick, so a poll that took more than one
        // byte a tick would see the ready byte at once.
        rig_.form()->Timer3->setEnabled(false);
        rig_.pty().write(QByteArray("\x07\x01", 2));
        QVERIFY(Queued(rig_.pty(), 2));
        rig_.form()->Timer3->setEnabled(true);

        // The first tick consumes the 7, and it is answered by nothing.
        QVERIFY(WaitForTicks(rig_.form()->Timer3, 1));
        QVERIFY(rig_.pty().readUntilQuiet(50ms).isEmpty());
        QVERIFY(Samples == before);

        // The next one reads the ready byte and fetches.
        QByteArray hostSent;
        std::thread device([&] {
            const QByteArray ack = rig_.pty().read(1);
            hostSent = ack + PlayFetch(rig_.pty(), FetchReply(), int(FetchReply().size()));
        });
        QVERIFY(WaitForTicks(rig_.form()->Timer3, 1));
        device.join();
        QVERIFY(Samples != before);
        QCOMPARE(hostSent.left(2), QByteArray("\x00\x72", 2));
    }

    void readyByteFetchesDrawsAndEmptiesTheBuffer_data() {
        QTest::addColumn<QByteArray>("behind");
        QTest::newRow("nothing behind the trailer") << QByteArray();
        // The device owes nothing after its trailer: two ready bytes there break the fetch,
        // and are dropped unread.
        QTest::newRow("two ready bytes behind the trailer") << QByteArray("\x01\x01");
    }
    void readyByteFetchesDrawsAndEmptiesTheBuffer() {
        QFETCH(QByteArray, behind);
        rig_.onScriptedDevice();
        rig_.form()->PaintBox1->DrawGrid();
        const QImage before = rig_.form()->PaintBox1->image();
        QByteArray hostSent;
        std::atomic<bool> played = false;
        std::thread device([&] {
            rig_.pty().write(QByteArray(1, char(kReadyByte)));
            hostSent = rig_.pty().read(1);
            const QByteArray reply = FetchReply();
            hostSent += PlayFetch(rig_.pty(), reply, int(reply.size()), behind);
            played = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(played, 10000);
        device.join();
        QCOMPARE(hostSent, QByteArray(1, 0) + QByteArray(1, char(114)) + QByteArray(515, char(1)) +
                               QByteArray(1, 0));
        if (behind.isEmpty()) {
            QCOMPARE(int(Samples[0]), int(std::uint8_t(FetchReply()[kHeaderBytes])));
            QCOMPARE(rig_.form()->PaintBox1->image(), Curve(Samples));
        } else {
            QVERIFY(Samples == SampleBlock{});
            QCOMPARE(rig_.form()->PaintBox1->image(), before);
        }
        QVERIFY(WaitForTicks(rig_.form()->Timer3, 3));
        QVERIFY(rig_.pty().readUntilQuiet(50ms).isEmpty());
    }

    void brokenFetchKeepsTheLastCurve() {
        rig_.onScriptedDevice();
        rig_.form()->PaintBox1->DrawGrid();
        rig_.form()->PaintBox1->DrawTrace(Samples);
        const QImage shown = rig_.form()->PaintBox1->image();
        const SampleBlock before = Samples;
        std::thread device([&] {
            rig_.pty().write(QByteArray(1, char(kReadyByte)));
            rig_.pty().read(1);
            PlayFetch(rig_.pty(), FetchReply(), 300);
        });
        QVERIFY(WaitForTicks(rig_.form()->Timer3, 2));
        device.join();
        QVERIFY(Samples == before);
        QCOMPARE(rig_.form()->PaintBox1->image(), shown);
    }

    void freeRunAgainstTheSimulator() {
        rig_.onSimulator();
        QTest::mouseClick(rig_.form()->Messung, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(rig_.sim().lastTriggerTick().has_value(), 5000);
        const std::int64_t start = *rig_.sim().lastTriggerTick();
        SampleBlock expected;
        for (std::size_t i = 0; i < expected.size(); ++i)
            expected[i] = rig_.sim().model().sampleA(start + std::int64_t(i));
        QTRY_VERIFY_WITH_TIMEOUT(Samples == expected, 5000);
        QCOMPARE(rig_.form()->PaintBox1->image(), Curve(expected));

        // A click on the plot clears the curve; Save still writes the block.
        QTest::mouseClick(rig_.form()->PaintBox1, Qt::LeftButton);
        QCOMPARE(rig_.form()->PaintBox1->image(), EmptyGrid());
        QTemporaryDir dir;
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
        QTest::mouseClick(rig_.form()->Save, Qt::LeftButton);
        QDir::setCurrent(previous);
        QFile file(dir.filePath(QStringLiteral("Output.dat")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray lines;
        for (const std::uint8_t value : expected)
            lines += QByteArray::number(value) + "\r\n";
        QCOMPARE(file.readAll(), lines);
    }

    void triggerThatNeverComesKeepsRearming() {
        rig_.onSimulator();
        QTest::mouseClick(rig_.form()->Messung, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(rig_.sim().lastTriggerTick().has_value(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(rig_.form()->PaintBox1->image() == Curve(Samples) &&
                                     rig_.form()->PaintBox1->image() != EmptyGrid(),
                                 5000);
        const QImage shown = rig_.form()->PaintBox1->image();
        const SampleBlock block = Samples;

        // Rising edge on A at the highest level, which the simulated input never reaches.
        rig_.form()->ScrollBar2->setValue(1);
        rig_.form()->ScrollBar1->setValue(1);
        rig_.sim().clearLog();
        QTest::mouseClick(rig_.form()->Button1, Qt::LeftButton);
        QVERIFY(WaitForTicks(rig_.form()->Timer1, 3));
        QTest::mouseClick(rig_.form()->Button2, Qt::LeftButton);
        QVERIFY(WaitForTicks(rig_.form()->Timer3, 2));

        int arms = 0;
        int fetches = 0;
        for (const ByteLogEntry& entry : rig_.sim().log())
            if (entry.direction == ByteLogEntry::Direction::FromHost) {
                arms += entry.byte == 115;
                fetches += entry.byte == kFetchCommand;
            }
        QCOMPARE(arms, 3);
        QCOMPARE(fetches, 0);
        QVERIFY(Samples == block);
        QCOMPARE(rig_.form()->PaintBox1->image(), shown);
    }

private:
    WindowRig rig_;
};

QTEST_MAIN(CycleTest)
#include "CycleTest.moc"
