// One timed fetch from the simulated device, by the program's serial library, by anything that
// polls like the window's tick, or by a raw termios client; shared by bench_fetch and
// bench_window.
#pragma once

#include "DeviceProtocol.h"
#include "SimDevice.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

struct Fetch {
    double millis = 0;
    // CPU time of the host's thread; the simulator runs on a thread of its own.
    double cpuMillis = 0;
    bool complete = false;
};

// One fetch as the window runs it: the port opened afresh, free run armed, then `tick` called
// again and again, a millisecond apart, until it returns other than Idle; that tick is timed.
// None when the port or the ready byte is missing. The port is closed again afterwards.
std::optional<Fetch> PolledFetch(const std::function<PollResult()>& tick);

// PolledFetch with the library's own poll, without drawing.
std::optional<Fetch> LibraryFetch();

// The same exchange with nothing between the host and the line but termios: the answer to the
// ready byte, the fetch command, every byte answered and the final 0, timed.
std::optional<Fetch> RawFetch(const QString& device);

// A simulated device at `baud` (0 for no pacing) with `faults`, named by VARN_COM2 so that the
// library finds it as the program does; none, with `error` set, when it did not start.
std::unique_ptr<SimDevice> StartDevice(int baud, Faults faults, QString& error);
