// Fuzzes the device's byte stream through the window's poll and the fetch, on a pseudo-terminal.
//
// The input is cut into a few bursts of device bytes; each burst's length comes from the end of
// the input, its bytes from the front. A burst is written at once, and the poll runs until the
// burst is used up. A model of the exchange says, tick by tick, what the host must send back and
// which block Samples must hold. Since every byte of a burst is waiting before the host answers
// anything, none of them is an answer: a ready byte with bytes behind it begins no fetch, and
// one at the burst's end begins a fetch that the silence after it breaks off. So Samples never
// changes, whatever the stream: a block comes only from a device that answers as it is asked.
#include "Acquisition.h"
#include "DeviceProtocol.h"
#include "Pty.h"
#include "SerialIOdec.h"

#include <QByteArray>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Room for a ready byte, a whole reply and stray bytes after it for CLEARBUFFER to drop.
constexpr std::size_t kMaxBurst = 600;
// A burst that breaks off a fetch costs one reply timeout; a few bursts keep an input short.
constexpr int kMaxBursts = 4;
// Bytes cross a pseudo-terminal at once; only a stalled machine comes near this.
constexpr auto kTransferBound = 5s;
constexpr char kPortSettings[] = "COM2:19200,N,8,2";

Pty* pty = nullptr;
PortMapping* mapping = nullptr;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "device stream: %s\n", what);
    std::abort();
}

QByteArray Hex(const QByteArray& bytes) {
    return bytes.size() > 24 ? bytes.left(24).toHex(' ') + " ..." : bytes.toHex(' ');
}

void WaitUntilQueued(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kTransferBound;
    while (std::size_t(pty->deviceInputQueued()) < count) {
        if (std::chrono::steady_clock::now() > deadline)
            Fail("device bytes never reached the port");
        std::this_thread::sleep_for(20us);
    }
}

// Writes one burst and polls until every byte of it was read or dropped, checking each tick
// against the model; `expected` is the block Samples must hold.
void RunBurst(std::span<const std::uint8_t> burst, const SampleBlock& expected) {
    pty->write(QByteArray(reinterpret_cast<const char*>(burst.data()), qsizetype(burst.size())));
    // Every byte is waiting before the first tick, so each read takes the next one.
    WaitUntilQueued(burst.size());

    std::span<const std::uint8_t> pending = burst;
    while (!pending.empty()) {
        const bool ready = pending.front() == kReadyByte;
        pending = pending.subspan(1);
        QByteArray answer;
        if (ready) {
            // Bytes behind the ready byte came before it was answered: nothing is sent, and
            // CLEARBUFFER drops them. Alone, it is answered and the fetch asked for, which
            // nothing answers within the reply time; the final 0 ends the transfer.
            if (pending.empty())
                answer.append(char(kReadyAck)).append(char(kFetchCommand)).append(char(kEndByte));
            pending = {};
        }

        // The window's poll tick, without the drawing.
        const PollResult tick = PollDevice({});
        if ((tick != PollResult::Idle) != ready)
            Fail(ready ? "ready byte missed" : "poll took another byte for the ready byte");
        if (tick == PollResult::Fetched)
            Fail("a reply that came before it was asked for reported whole");
        if (Samples != expected)
            Fail("Samples changed without a whole reply");
        const QByteArray sent = pty->read(int(answer.size()), kTransferBound) +
                                pty->readUntilQuiet(std::chrono::milliseconds{0});
        if (sent != answer) {
            std::fprintf(stderr, "host sent  %s\nexpected   %s\n", Hex(sent).constData(),
                         Hex(answer).constData());
            Fail("host's answer differs from the handshake");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pty = new Pty;
    mapping = new PortMapping("COM2", pty->devicePath());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A fresh open for each input, so that no input depends on what the one before left.
    if (OPENCOM(kPortSettings) == 0)
        Fail("cannot open the pseudo-terminal");
    CLEARBUFFER();
    pty->readUntilQuiet(std::chrono::milliseconds{0});
    Samples = SampleBlock{};
    SampleBlock expected{};

    FuzzedDataProvider provider(data, size);
    for (int i = 0; i < kMaxBursts && provider.remaining_bytes() > 0; ++i) {
        const std::size_t length = provider.ConsumeIntegralInRange<std::size_t>(1, kMaxBurst);
        const std::vector<std::uint8_t> burst = provider.ConsumeBytes<std::uint8_t>(length);
        if (burst.empty())
            break;
        RunBurst(burst, expected);
    }
    return 0;
}
