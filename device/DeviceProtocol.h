// The device's command bytes: start-up, arming a measurement and fetching its block.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

// Bytes the device understands, and what it sends back.
inline constexpr std::uint8_t kReadyByte = 1;
inline constexpr std::uint8_t kAckByte = 1;
inline constexpr std::uint8_t kEndByte = 0;
// The host's answer to the ready byte, before the fetch command.
inline constexpr std::uint8_t kReadyAck = 0;
inline constexpr std::uint8_t kFetchCommand = 114;
inline constexpr std::uint8_t kFreeRunCommand = 113;
// A triggered arm sends this base plus the trigger mode: 115..120 for modes 1..6.
inline constexpr std::uint8_t kTriggerCommandBase = 114;
// Modes from here on trigger on the digital input and send no level.
inline constexpr std::int32_t kFirstDigitalMode = 5;
// Whether an arm in `mode` sends a level after its trigger command: the analog triggers' do.
constexpr bool SendsLevel(std::int32_t mode) {
    return mode > 0 && mode < kFirstDigitalMode;
}
// The trigger modes' names, by mode, as the capture's --trigger takes them and the files record
// them.
inline constexpr std::array<const char*, 7> kTriggerNames{"free",   "rise-a",  "fall-a", "rise-b",
                                                          "fall-b", "rise-d0", "fall-d0"};
inline constexpr std::array<std::uint8_t, 2> kStartupCommand{65, 128};
inline constexpr std::array<std::uint8_t, 16> kSetupBlock{0, 112, 2,   0,   1, 0, 0, 0,
                                                          0, 0,   128, 128, 0, 0, 1, 5};
// A fetch's reply: a header, the samples, one trailer byte.
inline constexpr int kHeaderBytes = 14;
inline constexpr int kTrailerBytes = 1;

// Every send below stops at the first byte that cannot go out within the library's send
// timeout: a partner that stopped reading costs one timeout, not one per byte.

// Sends the start-up command, 65 and 128. False when a byte could not be sent.
bool SendStartupCommand();

// Sends the set-up block and the trigger command for `mode` (0 free run, 1..6 as TriggerMode),
// with `level` where the mode sends one; a negative mode sends the set-up block alone. Reads
// nothing and leaves the globals alone. False when a byte could not be sent.
bool ArmMeasurement(std::int32_t mode, std::int32_t level);
// The window's arm: ArmMeasurement(TriggerMode, TriggerLevel).
bool ArmMeasurement();

// Asked after each byte of a fetch is read; true gives the transfer up there, the final 0
// going out in place of that byte's answer.
using AbandonFn = std::function<bool()>;

// Runs the acknowledged fetch after the ready byte and its 0 were exchanged. Samples is
// replaced only when the header and all samples arrived (the trailer byte is discarded, so a
// missing one does not matter); when the device stops answering earlier the transfer is ended
// with 0, Samples keeps the last complete block and the result is false. A send that cannot go
// out ends it at once, without the final 0, which could not go out either. When `abandon`
// says so, the transfer ends as a broken one does: with the final 0, and false. So does a
// byte found waiting where the device owes none: once a byte was read and before its answer
// went out, and behind the trailer, where it is awaited for eight times the fetch's mean
// answer (at least 1 ms, at most kReplyTimeout). The exchange is strict, one device byte per
// answer, and a device that floods or slips bytes in never passes them off as samples.
bool ReadSamples(const AbandonFn& abandon = {});

enum class PollResult {
    Idle,    // no ready byte: the byte read, if any, was dropped
    Fetched, // a whole block is in Samples
    Broken,  // a fetch broke off; Samples is unchanged
};

// Once the ready byte was read: answers it, fetches, calls `showBlock` when the block arrived
// whole, and drops whatever else was received. A byte already waiting behind the ready byte
// makes it Broken at once, with nothing sent. Fetched or Broken (also when `abandon`, as in
// ReadSamples, gave the transfer up).
PollResult FetchBlock(const std::function<void()>& showBlock, const AbandonFn& abandon = {});

// One tick of the poll: reads one byte, and on exactly the ready byte runs FetchBlock.
PollResult PollDevice(const std::function<void()>& showBlock);
