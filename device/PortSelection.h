// Which serial port the device is on: the start-up opening and the two port buttons, and the
// mapping file that says which device each port name stands for.
#pragma once

#include "OpenFailure.h"
#include "PortFile.h"

#include <functional>
#include <string>
#include <string_view>

// A port that could not be opened: the message to show for it ("COM2 Error") and why.
struct PortError {
    std::string port;
    std::string message;
    OpenFailure failure;
};

// Told of each port that could not be opened; shows its message and returns once it was
// acknowledged. The device link itself prints nothing.
using PortErrorFn = std::function<void(const PortError& error)>;
// Told when the mapping file is there but not used: one line that names it and says why.
using PortFileNoteFn = std::function<void(const std::string& note)>;

inline constexpr char kCom2StartupSettings[] = "COM2:19200,N,8,2";
inline constexpr char kCom1StartupSettings[] = "COM1:19200,N,8,2";
inline constexpr char kCom2SelectSettings[] = "COM2:19200,N,8,1";
inline constexpr char kCom1SelectSettings[] = "COM1:19200,N,8,1";

// Each of these first reads the mapping file (UsePortFile), so that a port chosen meanwhile
// counts; `noteFile` hears of a file that is not used. A port that opens is emptied of what it
// held.
// COM2, falling back to COM1, with "COM2 Error" / "COM1 Error" for each failure.
void OpenStartupPort(const PortErrorFn& reportError, const PortFileNoteFn& noteFile = {});
// Closes the open port and opens COM1; "COM1 Error" when that fails.
void SelectCom1(const PortErrorFn& reportError, const PortFileNoteFn& noteFile = {});
// Ends any break, closes the open port and opens COM2; "COM2 Error" when that fails.
void SelectCom2(const PortErrorFn& reportError, const PortFileNoteFn& noteFile = {});

// Reads the mapping file at `path` and makes its devices those of their port names for the
// opens that follow: VARN_<NAME> still wins, and a name the file leaves out keeps its default.
// A file that cannot be used assigns nothing; then the result names it and says why
// ("ignoring PATH: line 3 is not NAME=device"); empty when it was used or is not there.
std::string UsePortFile(const std::string& path = PortFilePath());

// Where the device of a port came from, for the remedy a failed open's hint gives: looked up
// from its name (VARN_<NAME>, the mapping file, the default), or a path given with --port.
enum class PortNamedBy { Lookup, CommandLine };

// The line a program writes to standard error for a port it could not open: the program, the
// port, the device tried, the operating system's reason and what the user can do about it.
// Control characters in the device's name are written as escapes (\n, \x1b), so that the
// line stays one line and a name cannot steer the terminal.
std::string OpenFailureLine(std::string_view program, const std::string& port,
                            const OpenFailure& failure, PortNamedBy namedBy = PortNamedBy::Lookup);

// What the port error's box says under its text: the device tried, the reason and what to do,
// in the words of OpenFailureLine, as sentences.
std::string OpenFailureDetails(const std::string& port, const OpenFailure& failure);

// `text` with each control character written as a C escape (\n, \x1b) and the rest as it is:
// a name from outside shown on a terminal stays on its line and cannot steer the terminal.
std::string Escaped(std::string_view text);
