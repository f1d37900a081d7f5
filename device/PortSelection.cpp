// Opening the device's port at start-up and on the user's choice.
#include "PortSelection.h"

#include "SerialIOdec.h"

void OpenStartupPort(const ShowMessageFn& showMessage) {
    if (OPENCOM(kCom2StartupSettings) != 0)
        return;
    showMessage(QStringLiteral("COM2 Error"));
    if (OPENCOM(kCom1StartupSettings) == 0)
        showMessage(QStringLiteral("COM1 Error"));
}

void SelectCom1(const ShowMessageFn& showMessage) {
    CLOSECOM();
    if (OPENCOM(kCom1SelectSettings) == 0)
        showMessage(QStringLiteral("COM1 Error"));
}

void SelectCom2(const ShowMessageFn& showMessage) {
    TXD(0);
    CLOSECOM();
    if (OPENCOM(kCom2SelectSettings) == 0)
        showMessage(QStringLiteral("COM2 Error"));
}
