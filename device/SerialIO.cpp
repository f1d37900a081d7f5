// The serial-port library over QSerialPort: the one open port, its reply wait and its recovery
// after the port was lost.
#include "SerialIOdec.h"

#include "PortSettings.h"

#include <QSerialPort>

#include <algorithm>
#include <optional>

#ifdef Q_OS_LINUX
#include <linux/serial.h>
#include <sys/ioctl.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Link {
    // Created on first use and never destroyed: the port stays open until another is opened.
    QSerialPort* port = nullptr;
    // Settings of the open port, kept after it was lost so that it can be opened again.
    std::optional<PortSettings> settings;
    bool lost = false;
    Clock::time_point lastReopen{};
    // A reply is due until this moment when a byte was sent and nothing came since.
    bool replyExpected = false;
    Clock::time_point replyDue{};
    // A reply wait ran out; no read waits again until a byte arrives.
    bool silent = false;
};

Link& link() {
    static Link instance;
    if (!instance.port)
        instance.port = new QSerialPort;
    return instance;
}

// USB-serial adapters hold received bytes for up to 16 ms unless asked not to, and every byte
// of the fetch is a round trip. Devices without the setting (a pseudo-terminal) refuse it.
void RequestLowLatency([[maybe_unused]] QSerialPort& port) {
#ifdef Q_OS_LINUX
    serial_struct serial{};
    if (::ioctl(port.handle(), TIOCGSERIAL, &serial) == 0) {
        serial.flags |= ASYNC_LOW_LATENCY;
        ::ioctl(port.handle(), TIOCSSERIAL, &serial);
    }
#endif
}

bool Open(Link& l, const PortSettings& settings) {
    QSerialPort& port = *l.port;
    port.setPortName(DeviceForPortName(settings.name));
    port.setBaudRate(settings.baudRate);
    port.setParity(settings.parity);
    port.setDataBits(settings.dataBits);
    port.setStopBits(settings.stopBits);
    port.setFlowControl(QSerialPort::NoFlowControl);
    // QSerialPort puts the line in raw mode and fails the open when the driver refuses a setting.
    if (!port.open(QIODevice::ReadWrite))
        return false;
    RequestLowLatency(port);
    l.replyExpected = false;
    l.silent = false;
    return true;
}

// An unplugged adapter leaves a port that fails every call; close it and remember to reopen.
void NoteFailure(Link& l) {
    if (l.port->error() != QSerialPort::ResourceError)
        return;
    l.port->close();
    l.lost = true;
    l.lastReopen = Clock::now();
}

// True when a port is open, after trying to reopen a lost one at most once per interval.
bool Ready(Link& l) {
    if (l.lost && l.settings && Clock::now() - l.lastReopen >= kReopenInterval) {
        l.lastReopen = Clock::now();
        l.lost = !Open(l, *l.settings);
    }
    if (!l.port->isOpen())
        return false;
    l.port->clearError();
    return true;
}

} // namespace

std::int32_t OPENCOM(const char* settings) {
    Link& l = link();
    CLOSECOM();
    const auto parsed = ParsePortSettings(settings ? std::string_view(settings) : "");
    if (!parsed || !Open(l, *parsed))
        return 0;
    l.settings = parsed;
    return 1;
}

std::int32_t CLOSECOM() {
    Link& l = link();
    l.port->close();
    l.settings.reset();
    l.lost = false;
    return 1;
}

std::int32_t SENDBYTE(std::int32_t value) {
    Link& l = link();
    if (!Ready(l))
        return 0;
    const char byte = static_cast<char>(value & 0xff);
    if (l.port->write(&byte, 1) != 1 ||
        (l.port->bytesToWrite() > 0 && !l.port->waitForBytesWritten(int(kSendTimeout.count())))) {
        NoteFailure(l);
        return 0;
    }
    l.replyExpected = true;
    l.replyDue = Clock::now() + kReplyTimeout;
    return 1;
}

std::int32_t READBYTE() {
    Link& l = link();
    if (!Ready(l))
        return -1;
    if (l.port->bytesAvailable() == 0) {
        milliseconds wait{0};
        if (l.replyExpected && !l.silent)
            wait = std::max(milliseconds{0},
                            std::chrono::ceil<milliseconds>(l.replyDue - Clock::now()));
        // A zero wait still collects what the OS holds but Qt has not read yet.
        if (!l.port->waitForReadyRead(int(wait.count()))) {
            NoteFailure(l);
            if (wait > milliseconds{0})
                l.silent = true;
            return -1;
        }
    }
    char byte = 0;
    if (!l.port->getChar(&byte))
        return -1;
    l.replyExpected = false;
    l.silent = false;
    return static_cast<std::uint8_t>(byte);
}

std::int32_t CLEARBUFFER() {
    Link& l = link();
    if (l.port->isOpen())
        l.port->clear(QSerialPort::Input);
    return 1;
}

std::int32_t TXD(std::int32_t state) {
    Link& l = link();
    if (!Ready(l))
        return 0;
    return l.port->setBreakEnabled(state != 0) ? 1 : 0;
}
