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

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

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

// Waits for `count` ticks of a timer, generously.
bool Ticks(Timer* timer, int count) {
    QSignalSpy spy(timer, &QTimer::timeout);
    while (spy.size() < count)
        if (!spy.wait(5000))
            return false;
    return true;
}

} // namespace

class CycleTest : public QObject {
    Q_OBJECT

private slots:
    void init() { Samples = {}; }
    void cleanup() {
        form_.reset();
        CLOSECOM();
        mapping_.reset();
        pty_.reset();
        sim_.reset();
    }

    void startArmsAndRestartsThePoll() {
        OnScriptedDevice();
        form_->ScrollBar2->setValue(1);
        form_->ScrollBar1->setValue(55);
        // Just before a poll tick is due, an arm must push it a full interval away.
        QTRY_VERIFY_WITH_TIMEOUT(form_->Timer3->remainingTime() < 30, 5000);
        QTest::mouseClick(form_->Messung, Qt::LeftButton);
        QVERIFY(form_->Timer3->isActive());
        QVERIFY2(form_->Timer3->remainingTime() > 30,
                 qPrintable(QString::number(form_->Timer3->remainingTime())));
        QCOMPARE(pty_->readUntilQuiet(), Arm(115, 200));

        QTest::mouseClick(form_->Messung, Qt::LeftButton);
        QTest::mouseClick(form_->Messung, Qt::LeftButton);
        QCOMPARE(pty_->readUntilQuiet(), Arm(115, 200) + Arm(115, 200));
    }

    void autoRearmsKeepingItsPhase() {
        OnScriptedDevice();
        QTest::mouseClick(form_->Button1, Qt::LeftButton);
        QVERIFY(pty_->readUntilQuiet(50ms).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(form_->Timer1->remainingTime() < 250, 5000);
        // Pressed again, Auto must not restart the interval.
        QTest::mouseClick(form_->Button1, Qt::LeftButton);
        QVERIFY2(form_->Timer1->remainingTime() < 300,
                 qPrintable(QString::number(form_->Timer1->remainingTime())));
        QVERIFY(Ticks(form_->Timer1, 2));
        QCOMPARE(pty_->readUntilQuiet(), Arm(113) + Arm(113));

        QTest::mouseClick(form_->Button2, Qt::LeftButton);
        QVERIFY(!form_->Timer1->isActive());
        QVERIFY(form_->Timer3->isActive());
        QVERIFY(Ticks(form_->Timer3, 6));
        QVERIFY(pty_->readUntilQuiet(50ms).isEmpty());
    }

    void strayBytesAreDroppedOneATick() {
        OnScriptedDevice();
        const SampleBlock before = Samples;
        pty_->write(QByteArray("\x07\x41", 2));
        QVERIFY(Ticks(form_->Timer3, 2));
        // Both consumed and answered by nothing: the ready byte is seen at the next tick.
        QVERIFY(pty_->readUntilQuiet(50ms).isEmpty());
        QByteArray hostSent;
        std::thread device([&] {
            pty_->write(QByteArray(1, char(kReadyByte)));
            const QByteArray ack = pty_->read(1);
            hostSent = ack + PlayFetch(*pty_, FetchReply(), int(FetchReply().size()));
        });
        QVERIFY(Ticks(form_->Timer3, 1));
        device.join();
        QVERIFY(Samples != before);
        QCOMPARE(hostSent.left(2), QByteArray("\x00\x72", 2));
    }

    void readyByteFetchesDrawsAndEmptiesTheBuffer() {
        OnScriptedDevice();
        QByteArray hostSent;
        std::thread device([&] {
            pty_->write(QByteArray(1, char(kReadyByte)));
            hostSent = pty_->read(1);
            // Two more ready bytes come with the trailer; the host must drop them unread.
            const QByteArray reply = FetchReply();
            hostSent += PlayFetch(*pty_, reply, int(reply.size()), QByteArray("\x01\x01"));
        });
        QTRY_VERIFY_WITH_TIMEOUT(Samples[0] == std::uint8_t(FetchReply()[kHeaderBytes]), 5000);
        device.join();
        QCOMPARE(hostSent, QByteArray(1, 0) + QByteArray(1, char(114)) + QByteArray(515, char(1)) +
                               QByteArray(1, 0));
        QCOMPARE(form_->PaintBox1->image(), Curve(Samples));
        QVERIFY(Ticks(form_->Timer3, 3));
        QVERIFY(pty_->readUntilQuiet(50ms).isEmpty());
    }

    void brokenFetchKeepsTheLastCurve() {
        OnScriptedDevice();
        form_->PaintBox1->DrawGrid();
        form_->PaintBox1->DrawTrace(Samples);
        const QImage shown = form_->PaintBox1->image();
        const SampleBlock before = Samples;
        std::thread device([&] {
            pty_->write(QByteArray(1, char(kReadyByte)));
            pty_->read(1);
            PlayFetch(*pty_, FetchReply(), 300);
        });
        QVERIFY(Ticks(form_->Timer3, 2));
        device.join();
        QVERIFY(Samples == before);
        QCOMPARE(form_->PaintBox1->image(), shown);
    }

    void freeRunAgainstTheSimulator() {
        OnSimulator();
        QTest::mouseClick(form_->Messung, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(sim_->lastTriggerTick().has_value(), 5000);
        const std::int64_t start = *sim_->lastTriggerTick();
        SampleBlock expected;
        for (std::size_t i = 0; i < expected.size(); ++i)
            expected[i] = sim_->model().sampleA(start + std::int64_t(i));
        QTRY_VERIFY_WITH_TIMEOUT(Samples == expected, 5000);
        QCOMPARE(form_->PaintBox1->image(), Curve(expected));

        // A click on the plot clears the curve; Save still writes the block.
        QTest::mouseClick(form_->PaintBox1, Qt::LeftButton);
        QCOMPARE(form_->PaintBox1->image(), EmptyGrid());
        QTemporaryDir dir;
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
        QTest::mouseClick(form_->Save, Qt::LeftButton);
        QDir::setCurrent(previous);
        QFile file(dir.filePath(QStringLiteral("Output.dat")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray lines;
        for (const std::uint8_t value : expected)
            lines += QByteArray::number(value) + "\r\n";
        QCOMPARE(file.readAll(), lines);
    }

    void triggerThatNeverComesKeepsRearming() {
        OnSimulator();
        QTest::mouseClick(form_->Messung, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(sim_->lastTriggerTick().has_value(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(form_->PaintBox1->image() == Curve(Samples) &&
                                     form_->PaintBox1->image() != EmptyGrid(),
                                 5000);
        const QImage shown = form_->PaintBox1->image();
        const SampleBlock block = Samples;

        // Rising edge on A at the highest level, which the simulated input never reaches.
        form_->ScrollBar2->setValue(1);
        form_->ScrollBar1->setValue(1);
        sim_->clearLog();
        QTest::mouseClick(form_->Button1, Qt::LeftButton);
        QVERIFY(Ticks(form_->Timer1, 3));
        QTest::mouseClick(form_->Button2, Qt::LeftButton);
        QVERIFY(Ticks(form_->Timer3, 2));

        int arms = 0;
        int fetches = 0;
        for (const ByteLogEntry& entry : sim_->log())
            if (entry.direction == ByteLogEntry::Direction::FromHost) {
                arms += entry.byte == 115;
                fetches += entry.byte == kFetchCommand;
            }
        QCOMPARE(arms, 3);
        QCOMPARE(fetches, 0);
        QVERIFY(Samples == block);
        QCOMPARE(form_->PaintBox1->image(), shown);
    }

private:
    void OnScriptedDevice() {
        pty_ = std::make_unique<Pty>();
        mapping_ = std::make_unique<PortMapping>("COM2", pty_->devicePath());
        form_ = std::make_unique<TForm1>([](const QString& text) { QFAIL(qPrintable(text)); });
        QCOMPARE(pty_->readUntilQuiet(), QByteArray("\x41\x80"));
        QTRY_VERIFY_WITH_TIMEOUT(!form_->Timer2->isActive(), 5000);
    }

    void OnSimulator() {
        sim_ = std::make_unique<SimDevice>(SimDevice::Options{});
        QVERIFY2(sim_->start(), qPrintable(sim_->errorString()));
        mapping_ = std::make_unique<PortMapping>("COM2", sim_->devicePath());
        form_ = std::make_unique<TForm1>([](const QString& text) { QFAIL(qPrintable(text)); });
    }

    std::unique_ptr<SimDevice> sim_;
    std::unique_ptr<Pty> pty_;
    std::unique_ptr<PortMapping> mapping_;
    std::unique_ptr<TForm1> form_;
};

QTEST_MAIN(CycleTest)
#include "CycleTest.moc"
