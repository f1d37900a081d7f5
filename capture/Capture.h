// The capture itself: open the port, arm, await each ready byte, fetch, write, re-arm.
#pragma once

#include "CaptureOptions.h"

#include <string_view>

inline constexpr char kCaptureProgram[] = "varn-scope-capture";

// The exit statuses, as --help and the manual page give them.
enum ExitStatus : int {
    kExitDone = 0,
    kExitFailed = 1,
    kExitUsage = 2,
    kExitTimedOut = 3,
    kExitInterrupted = 130,
};

// Runs the capture the options describe, telling of it on standard error, and returns the exit
// status. The port is closed again on every way out.
int RunCapture(const CaptureOptions& options);
