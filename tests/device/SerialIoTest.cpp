// The serial library layer against a real pseudo-terminal.
#include "PortSettings.h"
#include "Pty.h"
#include "SerialIOdec.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <string>

#include <csignal>
#include <cstring>
#include <thread>

#include <pthread.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;

class SerialIoTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { CLOSECOM(); }

    void parsesSettingsText_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<std::string>("name");
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("parity");
        QTest::addColumn<int>("dataBits");
        QTest::addColumn<int>("stopBits");
        const auto good = [](const char* row, const char* text, const char* name, int baud,
                             Parity parity, int data, int stop) {
            QTest::newRow(row) << QByteArray(text) << true << std::string(name) << baud
                               << int(parity) << data << int(stop);
        };
        const auto bad = [](const char* row, const char* text) {
            QTest::newRow(row) << QByteArray(text) << false << std::string() << 0 << 0 << 0 << 0;
        };
        good("start-up", "COM2:19200,N,8,2", "COM2", 19200, Parity::None, 8, 2);
        good("selection", "COM1:19200,N,8,1", "COM1", 19200, Parity::None, 8, 1);
        good("even 7", "COM3:9600,E,7,1", "COM3", 9600, Parity::Even, 7, 1);
        good("odd 5", "ttyUSB0:115200,O,5,2", "ttyUSB0", 115200, Parity::Odd, 5, 2);
        good("mark", "COM1:300,M,6,1", "COM1", 300, Parity::Mark, 6, 1);
        good("space", "COM1:1200,S,8,1", "COM1", 1200, Parity::Space, 8, 1);
        bad("empty", "");
        bad("no settings", "COM2");
        bad("no name", ":19200,N,8,2");
        bad("zero baud", "COM2:0,N,8,2");
        bad("baud not a number", "COM2:fast,N,8,2");
        bad("lower-case parity", "COM2:19200,n,8,2");
        bad("unknown parity", "COM2:19200,X,8,2");
        bad("nine data bits", "COM2:19200,N,9,2");
        bad("four data bits", "COM2:19200,N,4,2");
        bad("three stop bits", "COM2:19200,N,8,3");
        bad("one and a half stop bits", "COM2:19200,N,8,1.5");
        bad("missing field", "COM2:19200,N,8");
        bad("extra field", "COM2:19200,N,8,2,X");
        bad("spaces", "COM2: 19200,N,8,2");
        bad("trailing newline", "COM2:19200,N,8,2\n");
        bad("path as name", "/dev/ttyS1:19200,N,8,2");
    }
    void parsesSettingsText() {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        const auto settings = ParsePortSettings(std::string_view(text.constData(), text.size()));
        QCOMPARE(settings.has_value(), valid);
        if (!valid)
            return;
        QTEST(settings->name, "name");
        QTEST(int(settings->baudRate), "baud");
        QTEST(int(settings->parity), "parity");
        QTEST(settings->dataBits, "dataBits");
        QTEST(settings->stopBits, "stopBits");
    }

    void mapsPortNamesToDevices_data() {
        QTest::addColumn<std::string>("name");
        QTest::addColumn<QByteArray>("override");
        QTest::addColumn<std::string>("device");
        const auto row = [](const char* tag, const char* name, QByteArray override,
                            const char* device) {
            QTest::newRow(tag) << std::string(name) << override << std::string(device);
        };
        row("COM1", "COM1", QByteArray(), "/dev/ttyS0");
        row("COM2", "COM2", QByteArray(), "/dev/ttyS1");
        row("COM10", "COM10", QByteArray(), "/dev/ttyS9");
        row("override", "COM2", QByteArray("/dev/ttyUSB0"), "/dev/ttyUSB0");
        row("empty override", "COM2", QByteArray(""), "/dev/ttyS1");
        row("other name", "ttyACM0", QByteArray(), "ttyACM0");
    }
    void mapsPortNamesToDevices() {
        QFETCH(std::string, name);
        QFETCH(QByteArray, override);
        const QByteArray variable = "VARN_" + QByteArray::fromStdString(name);
        if (override.isNull())
            qunsetenv(variable.constData());
        else
            qputenv(variable.constData(), override);
        QTEST(DeviceForPortName(name), "device");
        qunsetenv(variable.constData());
    }

    void opensWithExactlyTheSettingsAsked_data() {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<speed_t>("speed");
        QTest::addColumn<bool>("twoStopBits");
        QTest::addColumn<tcflag_t>("size");
        QTest::addColumn<bool>("parity");
        QTest::newRow("start-up") << QByteArray("COM2:19200,N,8,2") << speed_t(B19200) << true
                                  << tcflag_t(CS8) << false;
        QTest::newRow("selection")
            << QByteArray("COM2:19200,N,8,1") << speed_t(B19200) << false << tcflag_t(CS8) << false;
        // A pseudo-terminal always reports 8 data bits and no parity, so only rate and stop
        // bits can be seen here.
        QTest::newRow("9600") << QByteArray("COM2:9600,N,8,1") << speed_t(B9600) << false
                              << tcflag_t(CS8) << false;
    }
    void opensWithExactlyTheSettingsAsked() {
        QFETCH(QByteArray, settings);
        Pty pty;
        PortMapping mapping("COM2", pty.devicePath());
        QCOMPARE(OPENCOM(settings.constData()), 1);
        const termios line = pty.deviceTermios();
        QTEST(cfgetospeed(&line), "speed");
        QTEST(bool(line.c_cflag & CSTOPB), "twoStopBits");
        QTEST(tcflag_t(line.c_cflag & CSIZE), "size");
        QTEST(bool(line.c_cflag & PARENB), "parity");
        QVERIFY(!(line.c_cflag & CRTSCTS));
        QVERIFY(!(line.c_iflag & (IXON | IXOFF)));
        QVERIFY(!(line.c_lflag & (ICANON | ECHO)));
    }

    void malformedTextOpensNothing() {
        Pty pty;
        PortMapping mapping("COM2", pty.devicePath());
        QCOMPARE(OPENCOM("COM2:19200,N,8,2"), 1);
        QCOMPARE(OPENCOM("COM2:19200,N,8,3"), 0);
        QCOMPARE(OPENCOM(nullptr), 0);
        QCOMPARE(SENDBYTE(7), 0);
        QVERIFY(pty.readUntilQuiet(50ms).isEmpty());
    }

    void refusesWhatIsNotATerminal_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("null device") << QStringLiteral("null");
        QTest::newRow("regular file") << QStringLiteral("file");
        QTest::newRow("FIFO") << QStringLiteral("fifo");
        QTest::newRow("socket") << QStringLiteral("socket");
        QTest::newRow("folder") << QStringLiteral("folder");
    }
    void refusesWhatIsNotATerminal() {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QString path = dir.filePath(kind);
        const QByteArray name = QFile::encodeName(path);
        int socketFd = -1;
        if (kind == u"null") {
            path = QStringLiteral("/dev/null");
        } else if (kind == u"file") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (kind == u"fifo") {
            QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        } else if (kind == u"socket") {
            socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, name.constData(), sizeof address.sun_path - 1);
            QCOMPARE(::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        } else {
            QVERIFY(QDir().mkdir(path));
        }
        PortMapping mapping("COM2", path);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(OPENCOM("COM2:19200,N,8,2"), 0);
        QVERIFY(timer.elapsed() < 5000);
        QCOMPARE(SENDBYTE(7), 0);
        if (socketFd >= 0)
            ::close(socketFd);
        if (kind == u"file")
            QCOMPARE(QFileInfo(path).size(), 0);
    }

    void missingDeviceFailsToOpen() {
        PortMapping mapping("COM2", QStringLiteral("/nonexistent/varn-device"));
        QCOMPARE(OPENCOM("COM2:19200,N,8,2"), 0);
    }

    void withNoPortEveryCallIsHarmless() {
        QCOMPARE(SENDBYTE(65), 0);
        QCOMPARE(READBYTE(), -1);
        QCOMPARE(CLEARBUFFER(), 1);
        QCOMPARE(TXD(0), 0);
        QCOMPARE(CLOSECOM(), 1);
    }

    void sendsTheLowEightBits() {
        Pty pty;
        PortMapping mapping("COM2", pty.devicePath());
        QCOMPARE(OPENCOM("COM2:19200,N,8,2"), 1);
        for (const int value : {0, 1, 114, 255, 256, 0x1ff, -1})
            QCOMPARE(SENDBYTE(value), 1);
        QCOMPARE(pty.read(7), QByteArray("\x00\x01\x72\xff\x00\xff\xff", 7));
    }

    void readsWaitingBytesInOrder() {
        Pty pty;
        PortMapping mapping("COM2", pty.devicePath());
        QCOMPARE(OPENCOM("COM2:19200,N,8,2"), 1);
        pty.write(QByteArray("\x01\x00\xfe", 3));
        QCOMPARE(AwaitByte(5s), 1);
        QCOMPARE(READBYTE(), 0);
        QCOMPARE(READBYTE(), 0xfe);
        QCOMPARE(READBYTE(), -1);
    }

    void waitsForAReplyThatIsDue() {
        Pty pty;
        PortMapping mapping("COM2", pty.devicePath());
        QCOMPARE(OPENCOM("COM2:19200,N,8,2"), 1);
        std::thread device([&] {
            if (pty.read(1) == QByteArray("\x72"))
                pty.write(QByteArray("\x2a"));
        });
        SENDBYTE(114);
        const int reply = READBYTE();
        device.join();
        QCOMPARE(reply, 42);
    }

    void silentDeviceCostsOneTimeout() {
        Pty pty;
        PortMapping mapping("COM2", pty.devicePath());
        QCOMPARE(OPENCOM("COM2:19200,N,8,2"), 1);
        SENDBYTE(114);
        QCOMPARE(READBYTE(), -1);
        // The wait ran out: further reads, even right after sends, return without waiting.
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 100; ++i) {
            SENDBYTE(1);
            QCOMPARE(READBYTE(), -1);
        }
        QVERIFY2(timer.elapsed() < 100 * kReplyTimeout.count() / 4,
                 qPrintable(QString::number(timer.elapsed())));
        // A byte that arrives ends the silence.
        pty.write(QByteArray("\x05"));
        QCOMPARE(AwaitByte(5s), 5);
    }

    void signalsNeverStretchAWait_data() {
        QTest::addColumn<bool>("send");
        QTest::newRow("send into a full queue") << true;
        QTest::newRow("read awaiting a reply") << false;
    }
    // Each interrupted wait used to start again in full, so a steady stream of signals (a
    // timer of the program, a debugger) kept a call from ever ending.
    void signalsNeverStretchAWait() {
        QFETCH(bool, send);
        Pty pty;
        PortMapping mapping("COM2", pty.devicePath());
        QCOMPARE(OPENCOM("COM2:19200,N,8,2"), 1);
        if (send) {
            // The device end's queue fills up, as when the other side stops reading.
            int queued = 0;
            while (queued < (1 << 22) && SENDBYTE(0x55) == 1)
                ++queued;
            QVERIFY(queued < (1 << 22));
        } else {
            QCOMPARE(SENDBYTE(114), 1);
        }
        const std::chrono::milliseconds wait = send ? kSendTimeout : kReplyTimeout;

        // A handler that does nothing, without SA_RESTART: every signal interrupts the wait.
        struct sigaction action {};
        struct sigaction previous {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        QCOMPARE(::sigaction(SIGUSR1, &action, &previous), 0);
        std::atomic<bool> done = false;
        const pthread_t caller = ::pthread_self();
        std::thread interrupter([&] {
            const auto end = std::chrono::steady_clock::now() + 40 * kSendTimeout;
            while (!done && std::chrono::steady_clock::now() < end) {
                ::pthread_kill(caller, SIGUSR1);
                std::this_thread::sleep_for(wait / 10);
            }
        });
        QElapsedTimer timer;
        timer.start();
        const int result = send ? SENDBYTE(0x55) : READBYTE();
        const qint64 took = timer.elapsed();
        done = true;
        interrupter.join();
        ::sigaction(SIGUSR1, &previous, nullptr);

        QCOMPARE(result, send ? 0 : -1);
        QVERIFY2(took < 10 * wait.count(), qPrintable(QString::number(took)));
    }

    void awaitByteWaitsInTheOsForAsLongAsAsked() {
        Pty pty;
        PortMapping mapping("COM2", pty.devicePath());
        QCOMPARE(OPENCOM("COM2:19200,N,8,2"), 1);
        // Well past any reply wait, as a device finishing its measurement is.
        std::thread device([&] {
            std::this_thread::sleep_for(4 * kReplyTimeout);
            pty.write(QByteArray("\x01"));
        });
        const int ready = AwaitByte(5s);
        device.join();
        QCOMPARE(ready, 1);

        // With nothing coming, and with no port at all, it sleeps out its limit: a caller's
        // loop never spins.
        for (const bool open : {true, false}) {
            if (!open)
                CLOSECOM();
            QElapsedTimer timer;
            timer.start();
            QCOMPARE(AwaitByte(2 * kReplyTimeout), -1);
            QVERIFY2(timer.elapsed() >= 2 * kReplyTimeout.count() - 5,
                     qPrintable(QString::number(timer.elapsed())));
        }
    }

    void clearBufferDropsEverythingReceived() {
        Pty pty;
        PortMapping mapping("COM2", pty.devicePath());
        QCOMPARE(OPENCOM("COM2:19200,N,8,2"), 1);
        // Two writes' worth in the OS's queue, the first already read from: the library keeps
        // no bytes of its own, so what the OS drops is all there was.
        pty.write(QByteArray(64, '\x07'));
        QCOMPARE(AwaitByte(5s), 7);
        pty.write(QByteArray(64, '\x08'));
        // Until the terminal has passed the second write on to the device end.
        const QDeadlineTimer deadline(5s);
        while (pty.deviceInputQueued() < 64 && !deadline.hasExpired())
            std::this_thread::sleep_for(1ms);
        QVERIFY(pty.deviceInputQueued() >= 64);
        CLEARBUFFER();
        QCOMPARE(READBYTE(), -1);
    }
};

QTEST_GUILESS_MAIN(SerialIoTest)
#include "SerialIoTest.moc"
