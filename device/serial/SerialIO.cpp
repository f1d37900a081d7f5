// The serial library's six functions over its one port, and when a reply is due.
#include "SerialIOdec.h"

#include "PortSettings.h"
#include "SerialPort.h"

#include <algorithm>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Link {
    SerialPort port;
    OpenFailure lastFailure;
    // A reply is due until this moment when a byte was sent and nothing came since.
    bool replyExpected = false;
    Clock::time_point replyDue{};
    // A reply wait ran out; no read waits again until a byte arrives.
    bool silent = false;
    std::uint32_t openings = 0;

    void startExchange() {
        replyExpected = false;
        silent = false;
    }
};

Link& link() {
    // Never destroyed: the port stays open until another is opened or the program closes it.
    static Link& instance = *new Link;
    return instance;
}

// True when a port is open, after trying to reopen a lost one as the port's rule allows.
bool Ready(Link& l) {
    bool reopened = false;
    const bool open = l.port.ready(reopened);
    if (reopened) {
        ++l.openings;
        l.startExchange();
    }
    return open;
}

// One read of the open port waiting at most `wait`. A reply wait that runs out makes the
// exchange silent; waiting for the device to finish a measurement does not.
std::int32_t ReadWaiting(Link& l, milliseconds wait, bool replyWait) {
    const int byte = l.port.read(wait);
    if (byte >= 0) {
        l.startExchange();
        return byte;
    }
    if (byte != kPortLost && replyWait && wait > milliseconds{0})
        l.silent = true;
    return -1;
}

} // namespace

std::int32_t OPENCOM(const char* settings) {
    Link& l = link();
    CLOSECOM();
    const auto parsed = ParsePortSettings(settings ? std::string_view(settings) : "");
    if (!parsed) {
        l.lastFailure = {OpenProblem::Malformed, {}, "not of the form NAME:BAUD,P,D,S"};
        return 0;
    }
    if (auto failure = l.port.open(DeviceForPortName(parsed->name), *parsed)) {
        l.lastFailure = std::move(*failure);
        return 0;
    }
    l.lastFailure = {};
    ++l.openings;
    return 1;
}

std::int32_t CLOSECOM() {
    Link& l = link();
    l.port.close();
    l.startExchange();
    return 1;
}

std::int32_t SENDBYTE(std::int32_t value) {
    Link& l = link();
    if (!Ready(l))
        return 0;
    switch (l.port.write(static_cast<std::uint8_t>(value & 0xff), kSendTimeout)) {
    case WriteResult::Sent:
        l.replyExpected = true;
        l.replyDue = Clock::now() + kReplyTimeout;
        return 1;
    case WriteResult::Lost:
    case WriteResult::TimedOut:
        break;
    }
    return 0;
}

std::int32_t READBYTE() {
    Link& l = link();
    if (!Ready(l))
        return -1;
    milliseconds wait{0};
    if (l.replyExpected && !l.silent)
        wait =
            std::max(milliseconds{0}, std::chrono::ceil<milliseconds>(l.replyDue - Clock::now()));
    return ReadWaiting(l, wait, true);
}

std::int32_t AwaitByte(milliseconds limit) {
    Link& l = link();
    limit = std::max(milliseconds{0}, limit);
    if (!Ready(l)) {
        // Nothing to wait on: sleep until the next reopen try may find the device back.
        const auto nextTry = l.port.lost() ? l.port.nextReopen() : Clock::now() + limit;
        std::this_thread::sleep_until(std::min(nextTry, Clock::now() + limit));
        return Ready(l) ? ReadWaiting(l, milliseconds{0}, false) : -1;
    }
    return ReadWaiting(l, limit, false);
}

std::int32_t CLEARBUFFER() {
    Link& l = link();
    l.port.flushInput();
    l.startExchange();
    return 1;
}

std::int32_t TXD(std::int32_t state) {
    Link& l = link();
    if (!Ready(l))
        return 0;
    return l.port.setBreak(state != 0) ? 1 : 0;
}

std::uint32_t PortOpenings() {
    return link().openings;
}

bool PortLost() {
    return link().port.lost();
}

const OpenFailure& LastOpenFailure() {
    return link().lastFailure;
}
