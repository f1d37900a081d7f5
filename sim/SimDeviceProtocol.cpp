// The simulated device's protocol: the command parser, the trigger and recording, and the
// acknowledged fetch with its faults.
#include "SimDevicePrivate.h"

#include <QRandomGenerator>

#include <algorithm>

using namespace simdevice;

ByteLogEntry::Note SimDevice::Private::receive(std::uint8_t byte) {
    return phase == Phase::Transfer ? transfer(byte) : command(byte);
}

ByteLogEntry::Note SimDevice::Private::command(std::uint8_t byte) {
    if (parametersLeft > 0) {
        if (--parametersLeft == 0)
            finishCommand(byte);
        afterZero = false;
        return ByteLogEntry::Note::None;
    }
    const bool opened = afterZero;
    afterZero = byte == kZero;
    switch (byte) {
    case kZero:
        return ByteLogEntry::Note::None;
    case kStartup:
    case kRisingA:
    case kFallingA:
    case kRisingB:
    case kFallingB:
        pendingCommand = byte;
        parametersLeft = 1;
        return ByteLogEntry::Note::None;
    case kSetup:
        if (!opened)
            return ByteLogEntry::Note::Ignored;
        pendingCommand = byte;
        parametersLeft = kSetupParameters;
        return ByteLogEntry::Note::None;
    case kFreeRun:
        arm(TriggerCondition::Kind::FreeRun);
        return ByteLogEntry::Note::None;
    case kRisingDigital:
        arm(TriggerCondition::Kind::RisingDigital);
        return ByteLogEntry::Note::None;
    case kFallingDigital:
        arm(TriggerCondition::Kind::FallingDigital);
        return ByteLogEntry::Note::None;
    case kFetch:
        // Only a finished block can be fetched, not one still being waited for or recorded.
        if (!opened || !block || phase == Phase::Armed || phase == Phase::Recording)
            return ByteLogEntry::Note::Ignored;
        startTransfer();
        return ByteLogEntry::Note::None;
    default:
        return ByteLogEntry::Note::Ignored;
    }
}

void SimDevice::Private::finishCommand(std::uint8_t parameter) {
    // The start-up command and the set-up block change nothing the simulation models.
    switch (pendingCommand) {
    case kRisingA:
        arm(TriggerCondition::Kind::RisingA, parameter);
        break;
    case kFallingA:
        arm(TriggerCondition::Kind::FallingA, parameter);
        break;
    case kRisingB:
        arm(TriggerCondition::Kind::RisingB, parameter);
        break;
    case kFallingB:
        arm(TriggerCondition::Kind::FallingB, parameter);
        break;
    default:
        break;
    }
}

void SimDevice::Private::arm(TriggerCondition::Kind kind, std::uint8_t level) {
    condition = {kind, level};
    phase = Phase::Armed;
    armedAt = Clock::now();
    searchFrom = tickAt(Clock::now()) + 1;
    search();
}

void SimDevice::Private::search() {
    if (const auto found =
            options.model.findTrigger(condition, searchFrom, searchFrom + kSearchTicks)) {
        triggerTick = *found;
        readyAt = timeOf(triggerTick + kRecordTicks);
        if (options.faults.readyAfter)
            readyAt =
                std::max(readyAt, armedAt + std::chrono::milliseconds(*options.faults.readyAfter));
        phase = Phase::Recording;
        return;
    }
    searchFrom += kSearchTicks;
    searchAt = timeOf(searchFrom);
}

void SimDevice::Private::startTransfer() {
    const int samples = options.faults.shortBlock ? kShortBlockSamples : kSampleCount;
    reply.fill(0);
    std::copy_n(block->begin(), samples, reply.begin() + kHeaderBytes);
    replyLength = kHeaderBytes + samples + 1;
    replySent = 0;
    silent = false;
    phase = Phase::Transfer;
    sendReplyByte();
}

void SimDevice::Private::sendReplyByte() {
    if (options.faults.hangupAfter && !hungUp && replySent >= *options.faults.hangupAfter) {
        unplug();
        return;
    }
    if (options.faults.silentAfter && replySent >= *options.faults.silentAfter) {
        silent = true;
        return;
    }
    send(reply[size_t(replySent++)]);
    if (options.faults.interleave && QRandomGenerator::global()->bounded(kInterleaveOneIn) == 0)
        send(std::uint8_t(QRandomGenerator::global()->bounded(256)), ByteLogEntry::Note::Stray);
    // A short block is over for the device once its trailer is out; the host is left waiting.
    if (options.faults.shortBlock && replySent == replyLength)
        phase = Phase::Idle;
}

ByteLogEntry::Note SimDevice::Private::transfer(std::uint8_t byte) {
    if (byte == kAck && replySent < replyLength) {
        if (silent)
            return ByteLogEntry::Note::Unanswered;
        sendReplyByte();
        return ByteLogEntry::Note::None;
    }
    phase = Phase::Idle;
    if (byte == kZero) {
        afterZero = true;
        return ByteLogEntry::Note::None;
    }
    afterZero = false;
    return ByteLogEntry::Note::EndsTransfer;
}
