// What the instrument asks of the device exchange beneath it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class DeviceControl {
public:
    virtual ~DeviceControl() = default;

    // Arms the device afresh with the trigger `mode` (0..6, as TriggerMode) and `level`: for
    // one block, or with `run` again after every block, as soon as it was fetched.
    virtual void arm(std::int32_t mode, std::int32_t level, bool run) = 0;
    // Arms nothing more; a measurement armed already is left to the device.
    virtual void stop() = 0;
    // Why the device cannot be reached now (its port lost); nullopt while it can.
    virtual std::optional<std::string> fault() const = 0;
};
