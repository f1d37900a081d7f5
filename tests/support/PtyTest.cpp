// The test pseudo-terminal's own waits: a time-out counted from the call, however often a
// signal interrupts the wait.
#include "Pty.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

#include <pthread.h>
#include <signal.h>

using namespace std::chrono_literals;

class PtyTest : public QObject {
    Q_OBJECT

private slots:
    void readEndsAtItsTimeoutWhileSignalsInterruptIt() {
        // Caught without SA_RESTART, so that each one ends the poll under way with EINTR.
        struct sigaction caught {};
        caught.sa_handler = [](int) {};
        struct sigaction before {};
        QCOMPARE(::sigaction(SIGUSR1, &caught, &before), 0);
        Pty pty;
        // A signal every 10 ms for far longer than the read may take; a wait that began afresh
        // after each one would only end once they stop.
        constexpr int kSignals = 3000;
        std::atomic<bool> stop{false};
        std::atomic<int> sent{0};
        const pthread_t reader = ::pthread_self();
        std::thread interrupter([&] {
            while (!stop && sent < kSignals) {
                ::pthread_kill(reader, SIGUSR1);
                ++sent;
                std::this_thread::sleep_for(10ms);
            }
        });
        const QByteArray bytes = pty.read(1, 100ms);
        stop = true;
        interrupter.join();
        ::sigaction(SIGUSR1, &before, nullptr);
        QVERIFY(bytes.isEmpty());
        QVERIFY2(sent < kSignals, "the read waited until the signals stopped");
    }
};

QTEST_GUILESS_MAIN(PtyTest)
#include "PtyTest.moc"
