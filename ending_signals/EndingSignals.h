// The signals that end a program of the project, taken the way standard tools take them.
#pragma once

#include <vector>

// Takes over SIGINT, SIGTERM and SIGHUP (Ctrl-C and Ctrl-Break on Windows) unless the process
// inherited them ignored: a program started by nohup, or as a background job of a script,
// keeps ignoring what its parent meant it to ignore. A signal that arrives is only counted
// (and noted on EndingSignalDescriptor()), so no call of the program is cut short and it can
// close its port and leave the device idle before it ends. SIGPIPE is ignored as well, so
// that a write to a closed pipe fails with EPIPE instead of ending the process mid-fetch.
// Call once, early in main.
void CatchEndingSignals();

// The ending signals this process takes: those it did not inherit ignored. For a program that
// waits for them itself (sigwait, with them blocked) in place of CatchEndingSignals; it ends by
// EndBySignal all the same.
std::vector<int> EndingSignalsToTake();

// How many ending signals arrived so far.
int EndingSignalCount();
// The first one that arrived; 0 while none has.
int FirstEndingSignal();

// A descriptor that turns readable when an ending signal arrives, for an event loop to watch;
// -1 where there is none (Windows), and before CatchEndingSignals.
int EndingSignalDescriptor();

// Ends the process as `signal` would have ended it without the program's handler: the
// default action back and the signal raised again, so that whoever started the program sees
// how it ended (a shell loop stops after Ctrl-C, as it does for any standard tool). Where the
// signal cannot end it so (Windows), the exit status is 130. Call it once the port is closed.
[[noreturn]] void EndBySignal(int signal);

// Ends the process after a write to standard output found its reader gone, as a standard
// tool dies by SIGPIPE: by that signal where it is not ignored by inheritance, otherwise (and
// on Windows) with the status a shell would show for it, 141. Nothing is written to stderr.
[[noreturn]] void EndByClosedOutput();
