// The arm and fetch exchanges, byte for byte, against a scripted device on a pseudo-terminal.
#include "DeviceProtocol.h"
#include "Acquisition.h"
#include "FetchPeer.h"
#include "Pty.h"
#include "SerialIOdec.h"

#include <QElapsedTimer>
#include <QTest>

#include <limits>
#include <thread>

using namespace std::chrono_literals;

class DeviceProtocolTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        pty_ = std::make_unique<Pty>();
        mapping_ = std::make_unique<PortMapping>("COM2", pty_->devicePath());
        QCOMPARE(OPENCOM("COM2:19200,N,8,2"), 1);
    }
    void cleanup() {
        CLOSECOM();
        mapping_.reset();
        pty_.reset();
    }

    void armSendsSetupBlockAndTrigger_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("level");
        QTest::addColumn<QByteArray>("trigger");
        QTest::newRow("free run ignores the level") << 0 << 200 << QByteArray("\x71");
        QTest::newRow("free run, level 77") << 0 << 77 << QByteArray("\x71");
        QTest::newRow("rising A") << 1 << 128 << QByteArray("\x73\x80");
        QTest::newRow("falling A, lowest level") << 2 << 1 << QByteArray("\x74\x01");
        QTest::newRow("rising B, highest level") << 3 << 254 << QByteArray("\x75\xfe");
        QTest::newRow("falling B") << 4 << 200 << QByteArray("\x76\xc8");
        QTest::newRow("rising digital, no level") << 5 << 200 << QByteArray("\x77");
        QTest::newRow("falling digital, no level") << 6 << 200 << QByteArray("\x78");
    }
    void armSendsSetupBlockAndTrigger() {
        QFETCH(int, mode);
        QFETCH(int, level);
        QFETCH(QByteArray, trigger);
        const QByteArray setup("\x00\x70\x02\x00\x01\x00\x00\x00\x00\x00\x80\x80\x00\x00\x01\x05",
                               16);
        // The window's globals ...
        TriggerMode = mode;
        TriggerLevel = level;
        QVERIFY(ArmMeasurement());
        QCOMPARE(pty_->readUntilQuiet(), setup + trigger);

        // ... and the form that takes them as arguments, which leaves the globals as they are.
        TriggerMode = 6 - mode;
        TriggerLevel = 255 - level;
        QVERIFY(ArmMeasurement(mode, level));
        QCOMPARE(pty_->readUntilQuiet(), setup + trigger);
        QCOMPARE(TriggerMode, 6 - mode);
        QCOMPARE(TriggerLevel, 255 - level);
    }

    void startupCommandIs65And128() {
        TriggerLevel = 3;
        SendStartupCommand();
        QCOMPARE(pty_->readUntilQuiet(), QByteArray("\x41\x80"));
    }

    void wholeFetchAcknowledgesEveryByteAndKeepsTheSamples_data() {
        QTest::addColumn<int>("answered");
        QTest::newRow("with its trailer") << int(FetchReply().size());
        // The trailer is discarded unseen: the samples are whole without it.
        QTest::newRow("without its trailer") << kHeaderBytes + int(kSampleCount);
    }
    void wholeFetchAcknowledgesEveryByteAndKeepsTheSamples() {
        QFETCH(int, answered);
        const QByteArray reply = FetchReply();
        QByteArray hostSent;
        std::thread device([&] { hostSent = PlayFetch(*pty_, reply, answered); });
        const bool complete = ReadSamples();
        device.join();

        QVERIFY(complete);
        // Each header byte and sample is answered with 1, the trailer is not; a 0 ends it.
        QCOMPARE(hostSent, QByteArray(1, char(114)) +
                               QByteArray(kHeaderBytes + int(kSampleCount), char(1)) +
                               QByteArray(1, 0));
        for (std::size_t i = 0; i < kSampleCount; ++i)
            QCOMPARE(int(Samples[i]), int(std::uint8_t(reply[kHeaderBytes + qsizetype(i)])));
    }

    void fetchThatBreaksOffKeepsTheLastBlock_data() {
        QTest::addColumn<int>("answered");
        QTest::newRow("nothing after the command") << 0;
        QTest::newRow("inside the header") << 5;
        QTest::newRow("after the header") << kHeaderBytes;
        QTest::newRow("inside the samples") << 200;
    }
    void fetchThatBreaksOffKeepsTheLastBlock() {
        QFETCH(int, answered);
        SampleBlock previous;
        for (std::size_t i = 0; i < previous.size(); ++i)
            previous[i] = std::uint8_t(255 - i % 256);
        Samples = previous;

        QByteArray hostSent;
        std::thread device([&] { hostSent = PlayFetch(*pty_, FetchReply(), answered); });
        QElapsedTimer timer;
        timer.start();
        const bool complete = ReadSamples();
        const qint64 took = timer.elapsed();
        device.join();

        QVERIFY(!complete);
        QVERIFY(Samples == previous);
        // One reply timeout, with plenty of room for a busy machine; a wait per byte would be
        // hundreds of them.
        QVERIFY2(took < 40 * kReplyTimeout.count(), qPrintable(QString::number(took)));
        // Every byte that came was answered, and the transfer was ended.
        QCOMPARE(hostSent,
                 QByteArray(1, char(114)) + QByteArray(answered, char(1)) + QByteArray(1, 0));
    }

    void byteBeforeItsAnswerBreaksTheFetch_data() {
        QTest::addColumn<int>("after");
        QTest::addColumn<QByteArray>("stray");
        QTest::newRow("in the header") << 2 << QByteArray("\x37");
        QTest::newRow("behind the header") << kHeaderBytes - 1 << QByteArray(1, 0);
        QTest::newRow("in the samples") << 200 << QByteArray("\xa5\x5a");
        QTest::newRow("beside the last sample")
            << kHeaderBytes + int(kSampleCount) - 1 << QByteArray("\x01");
        QTest::newRow("a ready byte among the samples") << 300 << QByteArray(1, char(kReadyByte));
        QTest::newRow("behind the trailer")
            << kHeaderBytes + int(kSampleCount) << QByteArray("\x01\x01");
    }
    void byteBeforeItsAnswerBreaksTheFetch() {
        QFETCH(int, after);
        QFETCH(QByteArray, stray);
        SampleBlock previous;
        previous.fill(42);
        Samples = previous;

        QByteArray hostSent;
        std::thread device(
            [&] { hostSent = PlayFetchSlippingIn(*pty_, FetchReply(), after, stray); });
        const bool complete = ReadSamples();
        device.join();

        QVERIFY(!complete);
        QVERIFY(Samples == previous);
        // Every byte before the stray was answered, and the final 0 ended the transfer: at the
        // stray as a rule, later when a busy machine let the host read before it arrived.
        QVERIFY(hostSent.startsWith(QByteArray(1, char(114)) + QByteArray(after, char(1))));
        QVERIFY(hostSent.endsWith(QByteArray(1, 0)));
        QVERIFY(hostSent.size() <= 2 + kHeaderBytes + int(kSampleCount));
    }

    // A stray that comes alone, just after an answer, is read in place of the reply; the
    // device's bytes are one ahead from there on, and one of them is still due after the
    // trailer.
    void byteSlippedInAloneBreaksTheFetch_data() {
        QTest::addColumn<int>("after");
        QTest::newRow("in the header") << 3;
        QTest::newRow("in the samples") << 250;
        QTest::newRow("before the last sample") << kHeaderBytes + int(kSampleCount) - 2;
    }
    void byteSlippedInAloneBreaksTheFetch() {
        QFETCH(int, after);
        SampleBlock previous;
        previous.fill(42);
        Samples = previous;
        std::thread device(
            [&] { PlayFetchSlippingIn(*pty_, FetchReply(), after, QByteArray("\x66"), 30ms); });
        const bool complete = ReadSamples();
        device.join();
        QVERIFY(!complete);
        QVERIFY(Samples == previous);
    }

    void bytesBehindTheReadyByteBeginNoFetch_data() {
        QTest::addColumn<QByteArray>("behind");
        QTest::newRow("a second ready byte") << QByteArray(1, char(kReadyByte));
        QTest::newRow("a flood of them") << QByteArray(600, char(kReadyByte));
        QTest::newRow("another byte") << QByteArray("\x07");
    }
    void bytesBehindTheReadyByteBeginNoFetch() {
        QFETCH(QByteArray, behind);
        SampleBlock previous;
        previous.fill(42);
        Samples = previous;
        pty_->write(QByteArray(1, char(kReadyByte)) + behind);
        QTRY_VERIFY(pty_->deviceInputQueued() == 1 + behind.size());

        bool shown = false;
        QCOMPARE(PollDevice([&] { shown = true; }), PollResult::Broken);
        QVERIFY(!shown);
        QVERIFY(Samples == previous);
        // Not even the 0 that answers the ready byte goes out, and what came is dropped.
        QCOMPARE(pty_->readUntilQuiet(), QByteArray());
        QCOMPARE(pty_->deviceInputQueued(), 0);
    }

    void partnerThatStopsReadingCostsOneSendTimeout_data() {
        QTest::addColumn<QString>("exchange");
        // Before, each of the exchange's bytes waited its own send timeout: 1.8 s for an arm,
        // 52 s for a fetch.
        QTest::newRow("arm") << "arm";
        QTest::newRow("fetch") << "fetch";
        QTest::newRow("poll on a ready byte") << "poll";
    }
    void partnerThatStopsReadingCostsOneSendTimeout() {
        QFETCH(QString, exchange);
        // The device end's transmit queue fills up, as when the other side stops reading.
        int queued = 0;
        while (queued < (1 << 22) && SENDBYTE(0x55) == 1)
            ++queued;
        QVERIFY(queued < (1 << 22));
        // It goes on talking, as a device that no longer listens would.
        const QByteArray reply = FetchReply();
        pty_->write(exchange == "poll" ? QByteArray(1, char(kReadyByte)) + reply : reply);
        QTRY_VERIFY(pty_->deviceInputQueued() > 0);
        SampleBlock previous{};
        previous.fill(7);
        Samples = previous;
        TriggerMode = 1;

        QElapsedTimer timer;
        timer.start();
        bool sent = true;
        if (exchange == "arm")
            sent = ArmMeasurement();
        else if (exchange == "fetch")
            sent = ReadSamples();
        else
            sent = PollDevice({}) != PollResult::Broken;
        const qint64 took = timer.elapsed();

        QVERIFY(!sent);
        QVERIFY(Samples == previous);
        QVERIFY2(took < 8 * kSendTimeout.count(), qPrintable(QString::number(took)));
    }

    void pollAfterAFetchWaitsForNothing() {
        // The quickest of a few, so that one stall of a busy machine cannot fail it; a poll
        // that waited for a reply to the final 0 would take most of kReplyTimeout every time.
        qint64 quickest = std::numeric_limits<qint64>::max();
        for (int round = 0; round < 3; ++round) {
            pty_->write(QByteArray(1, char(kReadyByte)));
            QTRY_VERIFY(pty_->deviceInputQueued() > 0);
            std::thread device([&] {
                pty_->read(1);
                PlayFetch(*pty_, FetchReply(), int(FetchReply().size()));
            });
            const PollResult fetched = PollDevice({});
            QElapsedTimer timer;
            timer.start();
            const PollResult next = PollDevice({});
            quickest = std::min(quickest, timer.elapsed());
            device.join();
            QCOMPARE(fetched, PollResult::Fetched);
            QCOMPARE(next, PollResult::Idle);
        }
        QVERIFY2(quickest < kReplyTimeout.count() / 2, qPrintable(QString::number(quickest)));
    }

private:
    std::unique_ptr<Pty> pty_;
    std::unique_ptr<PortMapping> mapping_;
};

QTEST_GUILESS_MAIN(DeviceProtocolTest)
#include "DeviceProtocolTest.moc"
