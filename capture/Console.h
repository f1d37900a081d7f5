// What the capture needs of its process: interrupts counted, no death by a closed pipe, and
// standard streams as they are on every system.
#pragma once

// Counts SIGINT and SIGTERM (Ctrl-C and Ctrl-Break on Windows) instead of ending the process,
// ignores SIGPIPE, so that writing to a closed pipe fails as an error, and puts standard output
// in binary mode, so that every format's line ends go out as written.
void SetUpConsole();

// How many interrupts came so far.
int Interrupts();

bool StandardErrorIsTerminal();
