// The ending signals as a handler counts them.
#include "EndingSignals.h"

#include <QTest>

#include <cerrno>
#include <csignal>

class EndingSignalsTest : public QObject {
    Q_OBJECT

private slots:
    // A signal may come between a failed call and its caller's look at errno: the handler
    // leaves errno as it was, also once the pipe it tells is full and its write there fails.
    // None is lost from the count meanwhile.
    void aSignalLeavesErrnoAsItWas() {
#ifdef Q_OS_WIN
        QSKIP("The run-time's handlers run on a thread of their own, with an errno of its own.");
#else
        const std::vector<int> taken = EndingSignalsToTake();
        if (taken.empty())
            QSKIP("Every ending signal came ignored from the parent.");
        CatchEndingSignals();
        QVERIFY(EndingSignalDescriptor() >= 0);
        // More than a pipe holds.
        constexpr int kRaised = 1 << 17;
        int changed = 0;
        for (int raised = 0; raised < kRaised; ++raised) {
            errno = E2BIG;
            QCOMPARE(std::raise(taken.front()), 0);
            changed += errno != E2BIG;
        }
        QCOMPARE(changed, 0);
        QCOMPARE(EndingSignalCount(), kRaised);
        QCOMPARE(FirstEndingSignal(), taken.front());
#endif
    }
};

QTEST_GUILESS_MAIN(EndingSignalsTest)
#include "EndingSignalsTest.moc"
