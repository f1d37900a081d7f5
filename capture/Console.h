// What the capture needs of its process: the project's signal policy, and standard streams as
// they are on every system.
#pragma once

// Takes the ending signals as every program of the project does (CatchEndingSignals) and puts
// standard output in binary mode, so that every format's line ends go out as written.
void SetUpConsole();

bool StandardErrorIsTerminal();
