// The native port's part that is the same on every OS: which device a reopen may take.
#include "NativePort.h"

#include <utility>

// A yes from stillNames() leaves what it found in sighted_, which one reopen() uses up and open()
// discards.
std::optional<OpenFailure> NativePort::open(const std::string& device,
                                            const PortSettings& settings) {
    close();
    sighted_.reset();
    return openDevice(device, settings, nullptr);
}

std::optional<OpenFailure> NativePort::reopen(const std::string& device,
                                              const PortSettings& settings) {
    close();
    // Taken before the attempt, so a failed open uses up the yes too; the local pointer keeps the
    // identity alive through openDevice().
    const auto sighted = std::exchange(sighted_, nullptr);
    if (!sighted)
        return OpenFailure{OpenProblem::NotFound, device, "not the device that was lost"};
    return openDevice(device, settings, sighted.get());
}

bool NativePort::stillNames(const std::string& device) {
    // Cleared first, so that a no also cancels an earlier yes.
    sighted_.reset();
    if (!identity_)
        return false;
    auto now = IdentifyNow(device);
    if (now && SameDevice(*identity_, *now))
        sighted_ = std::move(now);
    return sighted_ != nullptr;
}
