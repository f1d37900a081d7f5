// The ways the simulated device misbehaves on purpose.
#pragma once

#include <QString>

#include <optional>

struct Faults {
    // Stop answering once this many bytes of a fetch's reply were sent, until the host ends it.
    std::optional<int> silentAfter;
    // Close the device's end of the line once this many bytes of a fetch's reply were sent.
    std::optional<int> hangupAfter;
    // Send stray bytes (never the ready byte) while nothing is armed or being fetched.
    bool noise = false;
    // Send the ready byte over and over, faster than a host answers, whatever else goes on.
    bool flood = false;
    // Slip a random byte in behind some of each fetch's reply bytes, unasked.
    bool interleave = false;
    // End every fetch early, with fewer samples than the host expects.
    bool shortBlock = false;
    // Become ready no sooner than this many milliseconds after the arm, as a device that is
    // slow to record does.
    std::optional<int> readyAfter;

    // Adds one fault given as "silent-after=N", "hangup-after=N", "ready-after=MS", "noise",
    // "flood", "interleave" or "short-block".
    // Returns false, changing nothing, when the text is none of these.
    bool add(const QString& text);
};
