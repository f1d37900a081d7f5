// The simulated device as the program sees it: every exchange goes through the device link.
#include "SimDevice.h"
#include "HostCycle.h"
#include "PortSelection.h"
#include "Pty.h"
#include "SerialIOdec.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

using Entry = ByteLogEntry;
using Direction = ByteLogEntry::Direction;

constexpr int kReplyBytes = kHeaderBytes + int(kSampleCount) + kTrailerBytes;

// Input A from the trigger instant of the block the device holds.
SampleBlock ExpectedBlock(const SimDevice& sim) {
    SampleBlock block{};
    const std::int64_t start = sim.lastTriggerTick().value_or(-1);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = sim.model().sampleA(start + std::int64_t(i));
    return block;
}

SampleBlock Filled(std::uint8_t value) {
    SampleBlock block;
    block.fill(value);
    return block;
}

QByteArray Received(const std::vector<Entry>& log) {
    QByteArray bytes;
    for (const Entry& entry : log) {
        if (entry.direction == Direction::FromHost)
            bytes.append(char(entry.byte));
    }
    return bytes;
}

} // namespace

class SimDeviceTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    std::unique_ptr<SimDevice> sim_;
    std::unique_ptr<PortMapping> mapping_;

    // Starts a simulator and opens it as COM2 through its link, as a user would.
    void startDevice(SimDevice::Options options = {}) {
        QVERIFY(dir_.isValid());
        options.linkPath = dir_.filePath(QStringLiteral("com2"));
        options.replugAfter = 200ms;
        sim_ = std::make_unique<SimDevice>(std::move(options));
        QVERIFY2(sim_->start(), qPrintable(sim_->errorString()));
        mapping_ = std::make_unique<PortMapping>("COM2", dir_.filePath(QStringLiteral("com2")));
        QCOMPARE(OPENCOM(kCom2StartupSettings), 1);
    }

private slots:
    void cleanup() {
        CLOSECOM();
        mapping_.reset();
        sim_.reset();
    }

    void freeRunBlockEqualsInputA_data() {
        QTest::addColumn<int>("wave");
        QTest::addColumn<double>("noise");
        QTest::newRow("sine") << int(AnalogInput::Wave::Sine) << 0.0;
        QTest::newRow("noisy triangle") << int(AnalogInput::Wave::Triangle) << 12.0;
        QTest::newRow("square") << int(AnalogInput::Wave::Square) << 0.0;
    }
    void freeRunBlockEqualsInputA() {
        QFETCH(int, wave);
        QFETCH(double, noise);
        SimDevice::Options options;
        options.model.a.wave = AnalogInput::Wave(wave);
        options.model.a.noise = noise;
        startDevice(options);

        Arm(0);
        QCOMPARE(PollUntilReady(), PollResult::Fetched);
        QVERIFY(sim_->lastTriggerTick().has_value());
        QCOMPARE(Samples, ExpectedBlock(*sim_));
        // A block of one flat value would match a broken model as well.
        QVERIFY(*std::max_element(Samples.begin(), Samples.end()) -
                    *std::min_element(Samples.begin(), Samples.end()) >
                150);
    }

    void analogTriggerOnACrossesLevel_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("level");
        for (const int level : {40, 128, 210}) {
            QTest::addRow("rising at %d", level) << 1 << level;
            QTest::addRow("falling at %d", level) << 2 << level;
        }
    }
    void analogTriggerOnACrossesLevel() {
        QFETCH(int, mode);
        QFETCH(int, level);
        startDevice();

        Arm(mode, level);
        QCOMPARE(PollUntilReady(), PollResult::Fetched);
        QCOMPARE(Samples, ExpectedBlock(*sim_));
        // The steepest step of the default sine is under 4 units, so the first sample lies
        // just past the level and the next ones go on away from it.
        const int first = Samples[0];
        const int later = Samples[5];
        if (mode == 1) {
            QVERIFY2(first >= level && first < level + 5, qPrintable(QString::number(first)));
            QVERIFY(later > first);
        } else {
            QVERIFY2(first <= level && first > level - 5, qPrintable(QString::number(first)));
            QVERIFY(later < first);
        }
    }

    void otherTriggersRecordInputA_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("level");
        QTest::newRow("rising B") << 3 << 100;
        QTest::newRow("falling B") << 4 << 180;
        QTest::newRow("rising digital") << 5 << 250;
        QTest::newRow("falling digital") << 6 << 250;
    }
    void otherTriggersRecordInputA() {
        QFETCH(int, mode);
        QFETCH(int, level);
        startDevice();

        Arm(mode, level);
        QCOMPARE(PollUntilReady(), PollResult::Fetched);
        QCOMPARE(Samples, ExpectedBlock(*sim_));
        const SignalModel& model = sim_->model();
        const std::int64_t t = *sim_->lastTriggerTick();
        switch (mode) {
        case 3:
            QVERIFY(model.sampleB(t - 1) < level && model.sampleB(t) >= level);
            break;
        case 4:
            QVERIFY(model.sampleB(t - 1) > level && model.sampleB(t) <= level);
            break;
        case 5:
            QVERIFY(!model.digital0(t - 1) && model.digital0(t));
            break;
        default:
            QVERIFY(model.digital0(t - 1) && !model.digital0(t));
        }
    }

    void conditionThatNeverOccursNeverReports_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("level");
        QTest::newRow("rising A above the signal") << 1 << 250;
        QTest::newRow("falling A above the signal") << 2 << 250;
        QTest::newRow("falling A below the signal") << 2 << 10;
        QTest::newRow("rising B above the signal") << 3 << 250;
        QTest::newRow("falling B below the signal") << 4 << 5;
    }
    void conditionThatNeverOccursNeverReports() {
        QFETCH(int, mode);
        QFETCH(int, level);
        startDevice();

        Arm(mode, level);
        // Thirty periods of input A: a reachable level would have triggered many times over.
        QCOMPARE(PollUntilReady(1s), PollResult::Idle);
        for (const Entry& entry : sim_->log())
            QCOMPARE(entry.direction, Direction::FromHost);
    }

    void logShowsArmAndFetchByteForByte() {
        startDevice();
        SendStartupCommand();
        Arm(1, 128);
        QCOMPARE(PollUntilReady(), PollResult::Fetched);

        // Start-up, arm and ready; the fetch's opening; 515 acknowledged bytes; trailer and end.
        const int expected = 2 + 18 + 1 + 2 + 2 * (kReplyBytes - 1) + 2;
        QTRY_COMPARE_WITH_TIMEOUT(int(sim_->log().size()), expected, 5000);
        const std::vector<Entry> log = sim_->log();
        const auto rx = [](std::uint8_t b) { return Entry{Direction::FromHost, b}; };
        const auto tx = [](std::uint8_t b) { return Entry{Direction::ToHost, b}; };

        std::vector<Entry> opening{rx(65), rx(128)};
        for (const std::uint8_t b : kSetupBlock)
            opening.push_back(rx(b));
        for (const std::uint8_t b : {115, 128})
            opening.push_back(rx(b));
        opening.insert(opening.end(), {tx(1), rx(0), rx(114)});
        QVERIFY(std::equal(opening.begin(), opening.end(), log.begin()));

        std::size_t at = opening.size();
        for (int i = 0; i < kReplyBytes; ++i, at += 2) {
            QCOMPARE(log[at].direction, Direction::ToHost);
            QCOMPARE(log[at].note, Entry::Note::None);
            if (i >= kHeaderBytes && i < kHeaderBytes + int(kSampleCount))
                QCOMPARE(log[at].byte, Samples[std::size_t(i - kHeaderBytes)]);
            QCOMPARE(log[at + 1], rx(i + 1 < kReplyBytes ? kAckByte : kEndByte));
        }
    }

    void unknownBytesAreIgnoredAndANewArmReplacesAPendingOne() {
        startDevice();
        // Not commands, a fetch with nothing recorded, and a set-up block without its 0.
        for (const int byte : {7, 1, 255, 0, 114, 112})
            SENDBYTE(byte);
        Arm(1, 250);
        Arm(0);
        QCOMPARE(PollUntilReady(), PollResult::Fetched);
        QCOMPARE(Samples, ExpectedBlock(*sim_));

        const std::vector<Entry> log = sim_->log();
        QCOMPARE(Received(log).left(6), QByteArray("\x07\x01\xff\x00\x72\x70", 6));
        for (int i : {0, 1, 2, 4, 5})
            QCOMPARE(log[std::size_t(i)].note, Entry::Note::Ignored);
        QCOMPARE(log[3].note, Entry::Note::None);
        // Both arms reached the device and were taken as such.
        for (std::size_t i = 6; i < 6 + 18 + 17; ++i)
            QCOMPARE(log[i].note, Entry::Note::None);
    }

    void faultLeavesSamplesAndHostUnharmed_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("whole");
        QTest::newRow("silent from the start") << QStringLiteral("silent-after=0") << false;
        QTest::newRow("silent within the header") << QStringLiteral("silent-after=5") << false;
        QTest::newRow("silent within the samples") << QStringLiteral("silent-after=200") << false;
        // Every sample came; only the trailer, which is discarded anyway, is missing.
        QTest::newRow("silent before the trailer") << QStringLiteral("silent-after=515") << true;
        QTest::newRow("hang-up within the samples") << QStringLiteral("hangup-after=100") << false;
        QTest::newRow("hang-up at once") << QStringLiteral("hangup-after=0") << false;
        QTest::newRow("short block") << QStringLiteral("short-block") << false;
        QTest::newRow("flood of ready bytes") << QStringLiteral("flood") << false;
        QTest::newRow("bytes slipped in") << QStringLiteral("interleave") << false;
    }
    void faultLeavesSamplesAndHostUnharmed() {
        QFETCH(QString, fault);
        QFETCH(bool, whole);
        SimDevice::Options options;
        QVERIFY(options.faults.add(fault));
        const bool hangup = options.faults.hangupAfter.has_value();
        startDevice(options);
        Samples = Filled(77);

        Arm(0);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(PollUntilReady(), whole ? PollResult::Fetched : PollResult::Broken);
        // One reply timeout per fetch, not one per missing byte (15 s and more for the silent
        // rows): loose enough for a machine busy with a whole parallel ctest.
        QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
        if (whole)
            QCOMPARE(Samples, ExpectedBlock(*sim_));
        else
            QCOMPARE(Samples, Filled(77));

        // The host goes on: the device answers the next arm, after a replug once the library
        // has reopened the port through the link. The wait ends as soon as the link is there;
        // its bound only keeps a hang from lasting for ever, so it is generous.
        if (hangup)
            QTRY_VERIFY_WITH_TIMEOUT(QFile::symLinkTarget(dir_.filePath(QStringLiteral("com2"))) ==
                                         sim_->devicePath(),
                                     60000);
        const PollResult next = ArmUntilPolled();
        QVERIFY(next != PollResult::Idle);
        if (hangup) {
            // The fault happens once; the fresh device delivers whole blocks.
            QCOMPARE(next, PollResult::Fetched);
            QCOMPARE(Samples, ExpectedBlock(*sim_));
        }
    }

    void noiseNeverPassesForReadyAndStaysOutOfFetches() {
        SimDevice::Options options;
        options.faults.noise = true;
        startDevice(options);

        // Stray bytes come while idle; the poll sees them and none is the ready byte.
        QDeadlineTimer deadline(5s);
        int strays = 0;
        while (strays < 3 && !deadline.hasExpired()) {
            const int byte = READBYTE();
            QVERIFY(byte != kReadyByte);
            strays += byte >= 0 ? 1 : 0;
            QTest::qWait(10);
        }
        QCOMPARE(strays, 3);

        Arm(0);
        QCOMPARE(PollUntilReady(), PollResult::Fetched);
        QCOMPARE(Samples, ExpectedBlock(*sim_));
    }

    // The program's two framings; a pseudo-terminal passes on only the stop bits anyway.
    void pacingTakesTheWireTimeOfTheHostsFraming_data() {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<int>("bitsPerCharacter");
        QTest::newRow("8N2") << QByteArray("COM2:19200,N,8,2") << 11;
        QTest::newRow("8N1") << QByteArray("COM2:19200,N,8,1") << 10;
    }
    void pacingTakesTheWireTimeOfTheHostsFraming() {
        QFETCH(QByteArray, settings);
        QFETCH(int, bitsPerCharacter);
        // Slow enough that a character's time dwarfs the cost of handling it. Each reply is
        // awaited loosely rather than within the library's reply wait, which a paced reply on
        // a loaded machine can overrun: only the lower bound on the time is in question here.
        constexpr int kBaud = 1200;
        constexpr int kRounds = 20;
        SimDevice::Options options;
        options.baud = kBaud;
        startDevice(options);
        QCOMPARE(OPENCOM(settings.constData()), 1);
        Arm(0);
        QVERIFY(AwaitReady());

        QElapsedTimer timer;
        timer.start();
        SENDBYTE(kReadyAck);
        SENDBYTE(kFetchCommand);
        for (int i = 0; i < kRounds; ++i) {
            QVERIFY(AwaitByte(std::chrono::seconds{30}) >= 0);
            if (i + 1 < kRounds)
                SENDBYTE(kAckByte);
        }
        const qint64 elapsed = timer.elapsed();
        SENDBYTE(kEndByte);

        // The host's 0 and 114, then each reply byte and the answer to all but the last,
        // every one crossing the line after the one before.
        const double characters = 2 + kRounds + (kRounds - 1);
        const double wireMs = characters * bitsPerCharacter * 1000.0 / kBaud;
        QVERIFY2(elapsed >= 0.97 * wireMs,
                 qPrintable(QStringLiteral("%1 ms for %2 ms").arg(elapsed).arg(wireMs)));
    }
};

QTEST_GUILESS_MAIN(SimDeviceTest)
#include "SimDeviceTest.moc"
