// The exit statuses of the command-line programs, as their --help and manual pages give them.
#pragma once

enum ExitStatus : int {
    kExitDone = 0,
    // The port, the device or an output could not be used.
    kExitFailed = 1,
    kExitUsage = 2,
    kExitTimedOut = 3,
    kExitInterrupted = 130,
};
