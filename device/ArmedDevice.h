// Arming the device and awaiting its ready byte across losses of the port: what a program that
// takes blocks without the window's poll does between two fetches.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

class ArmedDevice {
public:
    using Clock = std::chrono::steady_clock;
    enum class Wait { Ready, Interrupted, TimedOut, Lost };

    // Arms with the trigger `mode` and `level` (as ArmMeasurement takes them). `reopened` is
    // told each time the port came back after a loss, before the device that may have started
    // afresh gets the start-up command again.
    ArmedDevice(std::int32_t mode, std::int32_t level, std::function<void()> reopened = {});

    // Takes the port OPENCOM just opened: notes its openings and sends the start-up command.
    // False when a byte could not be sent.
    bool start();
    // The trigger the next arm sends.
    void setTrigger(std::int32_t mode, std::int32_t level) {
        mode_ = mode;
        level_ = level;
    }
    // Arms the next measurement. A port that comes back
    // during the arm has missed part of it, so the arm starts again on the fresh device. True
    // when every byte went out.
    bool arm();
    // Waits in the OS for the ready byte until `deadline`, arming again whenever the port came
    // back after a loss. `interrupted` is asked between waits of at most kAwaitSlice. Lost
    // rather than TimedOut when the deadline passed while the device was away.
    Wait awaitReady(Clock::time_point deadline, const std::function<bool()>& interrupted = {});
    // The ready byte was taken and a fetch follows: nothing is armed any more.
    void disarm() { armed_ = false; }

    // How long one wait for the ready byte lasts, so that an interrupt is seen promptly.
    static constexpr std::chrono::milliseconds kAwaitSlice{100};

private:
    std::int32_t mode_;
    std::int32_t level_;
    std::function<void()> reopened_;
    bool armed_ = false;
    std::uint32_t openings_ = 0;
};
