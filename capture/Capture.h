// The capture itself: open the port, arm, await each ready byte, fetch, write, re-arm.
#pragma once

#include "CaptureOptions.h"
#include "ExitStatus.h"

#include <string_view>

inline constexpr char kCaptureProgram[] = "varn-scope-capture";

// Runs the capture the options describe, telling of it on standard error, and returns the exit
// status. The port is closed again on every way out.
int RunCapture(const CaptureOptions& options);
