// The order of library calls of the port buttons, which no byte on the line shows: the break
// is ended before COM2 opens, and never for COM1.
#include "PortSelection.h"
#include "SerialIOdec.h"

#include <QTest>

namespace {
QStringList calls;
bool openSucceeds = true;
} // namespace

// A recording stand-in for the serial library, linked into this test alone.
std::int32_t OPENCOM(const char* settings) {
    calls << QStringLiteral("OPENCOM %1").arg(QString::fromLatin1(settings));
    return openSucceeds ? 1 : 0;
}
std::int32_t CLOSECOM() {
    calls << QStringLiteral("CLOSECOM");
    return 1;
}
std::int32_t TXD(std::int32_t state) {
    calls << QStringLiteral("TXD %1").arg(state);
    return 1;
}
std::int32_t SENDBYTE(std::int32_t) {
    return 1;
}
std::int32_t READBYTE() {
    return -1;
}
std::int32_t CLEARBUFFER() {
    return 1;
}
const OpenFailure& LastOpenFailure() {
    static const OpenFailure failure{OpenProblem::NotFound, "/dev/null", "stand-in"};
    return failure;
}

class PortSelectionOrderTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        calls.clear();
        openSucceeds = true;
    }

    void com2EndsTheBreakFirst() {
        SelectCom2([](const PortError&) {});
        QCOMPARE(calls, (QStringList{"TXD 0", "CLOSECOM", "OPENCOM COM2:19200,N,8,1"}));
    }

    void com1LeavesTheLineAlone() {
        SelectCom1([](const PortError&) {});
        QCOMPARE(calls, (QStringList{"CLOSECOM", "OPENCOM COM1:19200,N,8,1"}));
    }

    void startupTriesCom1AfterTheMessage() {
        openSucceeds = false;
        OpenStartupPort(
            [](const PortError& error) { calls << QString::fromStdString(error.message); });
        QCOMPARE(calls, (QStringList{"OPENCOM COM2:19200,N,8,2", "COM2 Error",
                                     "OPENCOM COM1:19200,N,8,2", "COM1 Error"}));
    }
};

QTEST_GUILESS_MAIN(PortSelectionOrderTest)
#include "PortSelectionOrderTest.moc"
