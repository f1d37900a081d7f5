// Arming the device and awaiting its ready byte across losses of the port: what a program that
// takes blocks without the window's poll does between two fetches.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

class ArmedDevice {
public:
    using Clock = std::chrono::steady_clock;
    enum class Wait {
        Ready,
        Interrupted,
        TimedOut,
        Lost,    // the deadline passed while the device was away
        Refused, // an arm could not go out to a port that is not lost
    };
    enum class Event {
        Reopened,      // the port came back after a loss; the start-up command goes out again
        EarlyReadyByte // a ready byte too soon after the arm, from an earlier one, was dropped
                       // (told once an arm, however many come)
    };

    // Arms with the trigger `mode` and `level` (as ArmMeasurement takes them); `told` hears
    // of what happens meanwhile.
    ArmedDevice(std::int32_t mode, std::int32_t level, std::function<void(Event)> told = {});

    // Takes the port OPENCOM just opened: notes its openings, drops what it held (a ready byte
    // an earlier program left coming is no answer to anything of this one) and sends the
    // start-up command. False when a byte could not be sent.
    bool start();
    // The trigger the next arm sends.
    void setTrigger(std::int32_t mode, std::int32_t level) {
        mode_ = mode;
        level_ = level;
    }
    // Arms the next measurement, having dropped what the port held: nothing received before
    // this arm can be its ready byte. A port that comes back during the arm has missed part of
    // it, so the arm starts again on the fresh device. True when every byte went out.
    bool arm();
    // Waits in the OS for the ready byte until `deadline`, arming again whenever the port came
    // back after a loss or the arm did not go out. `interrupted` is asked before each wait of
    // at most kAwaitSlice. A ready byte sooner after the arm than the device can record a
    // block is dropped. Refused after one arm that could not go out (and a slice's pause), so
    // the caller may count them.
    Wait awaitReady(Clock::time_point deadline, const std::function<bool()>& interrupted = {});
    // The ready byte was taken and a fetch follows: nothing is armed any more.
    void disarm() { armed_ = false; }
    bool armed() const { return armed_; }

    // How long one wait for the ready byte lasts, so that an interrupt is seen promptly.
    static constexpr std::chrono::milliseconds kAwaitSlice{100};
    // A block of 501 samples takes the device 100 ms to record; a ready byte sooner after the
    // arm (less a little for the device's clock) belongs to an earlier arm.
    static constexpr std::chrono::milliseconds kShortestRecording{90};

private:
    std::int32_t mode_;
    std::int32_t level_;
    std::function<void(Event)> told_;
    bool armed_ = false;
    std::uint32_t openings_ = 0;
    Clock::time_point armSent_{};
    bool toldEarly_ = false;
};
