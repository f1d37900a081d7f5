// The device's command bytes, sent and received through the serial library.
#include "DeviceProtocol.h"

#include "Acquisition.h"
#include "SerialIOdec.h"

#include <algorithm>
#include <chrono>

namespace {

template <typename Bytes> bool SendAll(const Bytes& bytes) {
    for (const std::uint8_t byte : bytes)
        if (SENDBYTE(byte) == 0)
            return false;
    return true;
}

// The device sends one byte for each answer and nothing unasked, so right after a byte was read
// nothing more may be waiting: a byte that is came before its answer went out, from a device
// that floods the line or talks over the exchange. Reading it waits for nothing, since no
// reply is due once a byte has arrived.
bool StrayByteWaiting() {
    return READBYTE() >= 0;
}

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long to watch for a byte behind the trailer: some answers' time at the fetch's own pace,
// so a slow line or a busy machine widens it too, within these bounds. Its mean, not its
// slowest answer, sets it: one stall must not cost a fast line a long wait every fetch.
constexpr int kTrailingWaitAnswers = 8;
constexpr milliseconds kShortestTrailingWait{1};
constexpr milliseconds kLongestTrailingWait = kReplyTimeout;

milliseconds TrailingWait(Clock::duration answering, int answers) {
    const auto wait =
        std::chrono::ceil<milliseconds>(answering * kTrailingWaitAnswers / std::max(answers, 1));
    return std::clamp(wait, kShortestTrailingWait, kLongestTrailingWait);
}

} // namespace

bool SendStartupCommand() {
    return SendAll(kStartupCommand);
}

bool ArmMeasurement(std::int32_t mode, std::int32_t level) {
    if (!SendAll(kSetupBlock))
        return false;
    if (mode == 0)
        return SENDBYTE(kFreeRunCommand) != 0;
    if (mode < 0)
        return true;
    if (SENDBYTE(kTriggerCommandBase + mode) == 0)
        return false;
    return !SendsLevel(mode) || SENDBYTE(level) != 0;
}

bool ArmMeasurement() {
    return ArmMeasurement(TriggerMode, TriggerLevel);
}

bool ReadSamples(const AbandonFn& abandon) {
    // Collected apart so that a transfer that breaks off never leaves a mixed block behind.
    SampleBlock block{};
    bool sending = SENDBYTE(kFetchCommand) != 0;
    auto sent = Clock::now();
    Clock::duration answering{};
    int answers = 0;
    const auto receive = [&](std::int32_t& byte) {
        byte = READBYTE();
        answering += Clock::now() - sent;
        ++answers;
        // Given up in place of the answer, so the device has nothing more on its way.
        if (byte < 0 || StrayByteWaiting() || (abandon && abandon()))
            return false;
        sending = SENDBYTE(kAckByte) != 0;
        sent = Clock::now();
        return sending;
    };

    std::int32_t byte = 0;
    bool complete = sending;
    for (int i = 0; complete && i < kHeaderBytes; ++i)
        complete = receive(byte);
    for (std::size_t i = 0; complete && i < block.size(); ++i) {
        complete = receive(byte);
        block[i] = static_cast<std::uint8_t>(byte & 0xff);
    }
    // The trailer is discarded unseen, so the samples are whole without it. It is not
    // acknowledged with 1: the final 0 ends the transfer, also a broken one. After it the
    // device owes nothing: a byte it slipped in unasked earlier, too soon after another to be
    // seen there, left one of its answers still on its way, due at the fetch's pace.
    if (complete && READBYTE() >= 0)
        complete = !StrayByteWaiting() && AwaitByte(TrailingWait(answering, answers)) < 0;
    if (sending)
        SENDBYTE(kEndByte);
    if (complete)
        Samples = block;
    return complete;
}

PollResult FetchBlock(const std::function<void()>& showBlock, const AbandonFn& abandon) {
    // A byte behind the ready byte is no answer to anything yet: the fetch is not begun.
    const bool whole = !StrayByteWaiting() && SENDBYTE(kReadyAck) != 0 && ReadSamples(abandon);
    if (whole && showBlock)
        showBlock();
    CLEARBUFFER();
    return whole ? PollResult::Fetched : PollResult::Broken;
}

PollResult PollDevice(const std::function<void()>& showBlock) {
    if (READBYTE() != kReadyByte)
        return PollResult::Idle;
    return FetchBlock(showBlock);
}
