// The device's command bytes: start-up, arming a measurement and fetching its block.
#pragma once

#include <array>
#include <cstdint>

// Bytes the device understands, and what it sends back.
inline constexpr std::uint8_t kReadyByte = 1;
inline constexpr std::uint8_t kAckByte = 1;
inline constexpr std::uint8_t kEndByte = 0;
// The host's answer to the ready byte, before the fetch command.
inline constexpr std::uint8_t kReadyAck = 0;
inline constexpr std::uint8_t kFetchCommand = 114;
inline constexpr std::uint8_t kFreeRunCommand = 113;
inline constexpr std::array<std::uint8_t, 2> kStartupCommand{65, 128};
inline constexpr std::array<std::uint8_t, 16> kSetupBlock{0, 112, 2,   0,   1, 0, 0, 0,
                                                          0, 0,   128, 128, 0, 0, 1, 5};
// A fetch's reply: a header, the samples, one trailer byte.
inline constexpr int kHeaderBytes = 14;
inline constexpr int kTrailerBytes = 1;

// Sends the start-up command, 65 and 128.
void SendStartupCommand();

// Sends the set-up block and the trigger command for TriggerMode (with TriggerLevel for the
// analog triggers). Reads nothing.
void ArmMeasurement();

// Runs the acknowledged fetch after the ready byte and its 0 were exchanged. Samples is
// replaced only when the whole reply arrived; when the device stops answering the transfer is
// ended with 0, Samples keeps the last complete block and the result is false.
bool ReadSamples();
