// The window on a device of a test's choosing: a scripted pseudo-terminal or the simulator.
#pragma once

#include "Pty.h"
#include "ScopeVarn.h"
#include "SimDevice.h"

#include <memory>

class Timer;

// Waits for `count` ticks of one of the window's timers, each given a generous while; false when
// one did not come.
[[nodiscard]] bool WaitForTicks(Timer* timer, int count);

class WindowRig {
public:
    WindowRig() = default;
    ~WindowRig() { reset(); }
    WindowRig(const WindowRig&) = delete;
    WindowRig& operator=(const WindowRig&) = delete;

    // Each window of a test process reads and writes its settings in one scratch folder of
    // that process (XDG_CONFIG_HOME), never the user's.
    // Builds the window on COM2 = a pseudo-terminal the test plays, and takes the start-up
    // command off the line. Any message of the window fails the test unless a handler was set.
    void onScriptedDevice();
    // Builds the window on COM2 = a simulator started with `options`; `portDevice` names the
    // device to map COM2 to when it is not the simulator's own path (a link to it, say).
    void onSimulator(const SimDevice::Options& options = {}, const QString& portDevice = {});
    // Receives the window's messages instead of failing the test, until reset().
    void setMessageHandler(MessageSink handler) { handler_ = std::move(handler); }
    // Clicks the window's single block and waits, loosely, until it has been fetched and drawn;
    // false when none came.
    [[nodiscard]] bool fetchBlock() const;
    // Closes the window and its port and stops the device.
    void reset();

    TForm1* form() const { return form_.get(); }
    Pty& pty() const { return *pty_; }
    SimDevice& sim() const { return *sim_; }

private:
    void build(const QString& device);

    std::unique_ptr<SimDevice> sim_;
    std::unique_ptr<Pty> pty_;
    std::unique_ptr<PortMapping> mapping_;
    std::unique_ptr<TForm1> form_;
    MessageSink handler_;
};
