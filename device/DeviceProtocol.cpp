// The device's command bytes, sent and received through the serial library.
#include "DeviceProtocol.h"

#include "Acquisition.h"
#include "SerialIOdec.h"

void SendStartupCommand() {
    for (const std::uint8_t byte : kStartupCommand)
        SENDBYTE(byte);
}

void ArmMeasurement() {
    for (const std::uint8_t byte : kSetupBlock)
        SENDBYTE(byte);
    if (TriggerMode == 0) {
        SENDBYTE(kFreeRunCommand);
    } else if (TriggerMode > 0) {
        SENDBYTE(kTriggerCommandBase + TriggerMode);
        // Only the analog triggers have a level.
        if (TriggerMode < kFirstDigitalMode)
            SENDBYTE(TriggerLevel);
    }
}

bool ReadSamples() {
    // Collected apart so that a transfer that breaks off never leaves a mixed block behind.
    SampleBlock block{};
    const auto receive = [](std::int32_t& byte) {
        byte = READBYTE();
        if (byte < 0)
            return false;
        SENDBYTE(kAckByte);
        return true;
    };

    SENDBYTE(kFetchCommand);
    std::int32_t byte = 0;
    bool complete = true;
    for (int i = 0; complete && i < kHeaderBytes; ++i)
        complete = receive(byte);
    for (std::size_t i = 0; complete && i < block.size(); ++i) {
        complete = receive(byte);
        block[i] = static_cast<std::uint8_t>(byte & 0xff);
    }
    // The trailer is discarded unseen, so the samples are whole without it. It is not
    // acknowledged with 1: the final 0 ends the transfer, also a broken one.
    if (complete)
        READBYTE();
    SENDBYTE(kEndByte);
    if (complete)
        Samples = block;
    return complete;
}

PollResult PollDevice(const std::function<void()>& showBlock) {
    if (READBYTE() != kReadyByte)
        return PollResult::Idle;
    SENDBYTE(kReadyAck);
    const bool whole = ReadSamples();
    if (whole && showBlock)
        showBlock();
    CLEARBUFFER();
    return whole ? PollResult::Fetched : PollResult::Broken;
}
