// The window on a device that floods the line with bytes other than the ready byte: memory
// stays where it was, the window keeps answering, and a ready byte after the flood still
// leads to a fetch.
#include "Acquisition.h"
#include "DeviceProtocol.h"
#include "FetchPeer.h"
#include "PlotBox.h"
#include "SerialIOdec.h"
#include "Timer.h"
#include "WindowRig.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr auto kFlood = 4s;
// Room for what the window itself allocates meanwhile; a buffer that kept the flood would
// take megabytes each second.
constexpr long kMemoryRoomKiB = 4 * 1024;
// The system's receive queue of a terminal holds some kilobytes, and the poll takes one byte a
// tick: a line that takes more than this is being emptied into the program.
constexpr qint64 kQueueBound = 1024 * 1024;

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps freed memory in quarantine, so resident memory grows with any churn.
constexpr bool kResidentMemoryTells = false;
#else
constexpr bool kResidentMemoryTells = true;
#endif

long ResidentKiB() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * (::sysconf(_SC_PAGESIZE) / 1024) : 0;
}

// Writes `byte` as fast as the line takes it, until `stop`; how many it took.
qint64 Flood(int master, const std::atomic<bool>& stop, char byte = '\x07') {
    const int flags = ::fcntl(master, F_GETFL);
    ::fcntl(master, F_SETFL, flags | O_NONBLOCK);
    const QByteArray junk(4096, byte);
    qint64 taken = 0;
    while (!stop) {
        const ssize_t written = ::write(master, junk.constData(), size_t(junk.size()));
        if (written > 0) {
            taken += written;
            continue;
        }
        pollfd room{master, POLLOUT, 0};
        ::poll(&room, 1, 10);
    }
    ::fcntl(master, F_SETFL, flags);
    return taken;
}

} // namespace

class FloodTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { rig_.reset(); }

    void floodCostsNoMemoryAndAReadyByteStillFetches() {
        rig_.onScriptedDevice();
        const long before = ResidentKiB();
        QVERIFY(before > 0);

        std::atomic<bool> stop = false;
        qint64 taken = 0;
        std::thread device([&] { taken = Flood(rig_.pty().master(), stop); });
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        qint64 longest = 0;
        long peak = before;
        QTimer heartbeat;
        connect(&heartbeat, &QTimer::timeout, [&] {
            longest = std::max(longest, clock.elapsed() - last);
            last = clock.elapsed();
            peak = std::max(peak, ResidentKiB());
        });
        heartbeat.start(5);
        QTest::qWait(int(std::chrono::milliseconds(kFlood).count()));
        stop = true;
        device.join();
        heartbeat.stop();

        QVERIFY2(taken < kQueueBound, qPrintable(QString::number(taken)));
        if (kResidentMemoryTells)
            QVERIFY2(
                peak - before < kMemoryRoomKiB,
                qPrintable(QStringLiteral("%1 KiB before, %2 KiB at most").arg(before).arg(peak)));
        // The poll takes one byte a tick and never waits for one: the loop kept turning.
        QVERIFY2(longest < 20 * kReplyTimeout.count(), qPrintable(QString::number(longest)));
        QVERIFY(rig_.pty().readUntilQuiet(50ms).isEmpty());

        // The queue drains a byte a tick; that takes minutes for a full one, so drop it here.
        rig_.pty().dropDeviceInput();
        const QByteArray reply = FetchReply();
        QByteArray hostSent;
        std::thread ready([&] {
            rig_.pty().write(QByteArray(1, char(kReadyByte)));
            hostSent = rig_.pty().read(1);
            hostSent += PlayFetch(rig_.pty(), reply, int(reply.size()));
        });
        QTRY_VERIFY_WITH_TIMEOUT(Samples[0] == std::uint8_t(reply[kHeaderBytes]), 5000);
        ready.join();
        QCOMPARE(hostSent.left(2), QByteArray("\x00\x72", 2));
    }

    void floodOfReadyBytesIsNeverDrawn() {
        rig_.onScriptedDevice();
        Samples = {};
        const QImage shown = rig_.form()->PaintBox1->image();
        QSignalSpy fetched(rig_.form(), &TForm1::BlockFetched);
        std::atomic<bool> stop = false;
        std::thread device([&] { Flood(rig_.pty().master(), stop, char(kReadyByte)); });
        // Every poll tick reads a ready byte with more of them behind it.
        QVERIFY(WaitForTicks(rig_.form()->Timer3, 5));
        stop = true;
        device.join();

        QCOMPARE(fetched.size(), 0);
        QVERIFY(Samples == SampleBlock{});
        QCOMPARE(rig_.form()->PaintBox1->image(), shown);
        // No fetch was begun: a flood is no device to answer.
        QVERIFY(rig_.pty().readUntilQuiet(50ms).isEmpty());
    }

private:
    WindowRig rig_;
};

QTEST_MAIN(FloodTest)
#include "FloodTest.moc"
