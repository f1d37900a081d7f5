// What the instrument asks of the device exchange beneath it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// How long an AUTO sweep waits for the trigger before it takes the block without it.
inline constexpr std::chrono::milliseconds kAutoSweepWait{500};

class DeviceControl {
public:
    virtual ~DeviceControl() = default;

    // Arms the device afresh with the trigger `mode` (0..6, as TriggerMode) and `level`: for
    // one block, or with `run` again after every block, as soon as it was fetched. With
    // `automatic`, a block whose trigger has not come within kAutoSweepWait is taken
    // without it, as a bench scope's AUTO sweep does.
    virtual void arm(std::int32_t mode, std::int32_t level, bool run, bool automatic) = 0;
    // Takes the armed block without waiting for its trigger any longer; nothing when none is
    // armed or its trigger came already.
    virtual void force() = 0;
    // Arms nothing more; a measurement armed already is left to the device.
    virtual void stop() = 0;
    // Why the device cannot be reached now (its port lost); nullopt while it can.
    virtual std::optional<std::string> fault() const = 0;
};
