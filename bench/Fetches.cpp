// One timed fetch from the simulated device, by the library, a polling tick or a raw client.
#include "Fetches.h"

#include "Acquisition.h"
#include "Measure.h"
#include "PortSelection.h"
#include "RawClient.h"
#include "SerialIOdec.h"

#include <thread>

#include <time.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A free-run measurement is ready about 100 ms after the arm; this is only a safety net.
constexpr auto kReadyTimeout = 5s;
constexpr auto kReadyPollPause = 1ms;

// How long `run` takes, on the wall clock and in CPU time of the calling thread.
template <typename Run> void Time(Fetch& fetch, Run&& run) {
    const auto cpu = [] {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return Millis(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
    };
    const Millis cpuStart = cpu();
    fetch.millis = TimeOf(run).count();
    fetch.cpuMillis = (cpu() - cpuStart).count();
}

} // namespace

std::optional<Fetch> PolledFetch(const std::function<PollResult()>& tick) {
    if (OPENCOM(kCom2StartupSettings) == 0)
        return std::nullopt;
    // The raw client opens the same device next; the library holds it exclusively while open.
    struct Closer {
        ~Closer() { CLOSECOM(); }
    } closer;
    CLEARBUFFER();
    TriggerMode = 0;
    ArmMeasurement();
    const auto deadline = Clock::now() + kReadyTimeout;
    Fetch fetch;
    PollResult result = PollResult::Idle;
    while (result == PollResult::Idle) {
        if (Clock::now() > deadline)
            return std::nullopt;
        std::this_thread::sleep_for(kReadyPollPause);
        Time(fetch, [&] { result = tick(); });
    }
    fetch.complete = result == PollResult::Fetched;
    return fetch;
}

std::optional<Fetch> LibraryFetch() {
    return PolledFetch([] { return PollDevice({}); });
}

std::optional<Fetch> RawFetch(const QString& device) {
    RawClient client(device);
    if (!client.isOpen())
        return std::nullopt;
    client.flush();
    client.armFreeRun();
    if (!client.awaitReady(kReadyTimeout))
        return std::nullopt;
    Fetch fetch;
    Time(fetch, [&] { fetch.complete = client.fetch(); });
    return fetch;
}

std::unique_ptr<SimDevice> StartDevice(int baud, Faults faults, QString& error) {
    SimDevice::Options options;
    options.keepLog = false;
    options.baud = baud;
    options.faults = faults;
    auto device = std::make_unique<SimDevice>(std::move(options));
    if (!device->start()) {
        error = device->errorString();
        return nullptr;
    }
    // The library finds the device through the port name, as the program does.
    qputenv("VARN_COM2", device->devicePath().toLocal8Bit());
    return device;
}
