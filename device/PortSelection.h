// Which serial port the device is on: the start-up opening and the two port buttons.
#pragma once

#include "OpenFailure.h"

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

inline constexpr char kCom2StartupSettings[] = "COM2:19200,N,8,2";
inline constexpr char kCom1StartupSettings[] = "COM1:19200,N,8,2";
inline constexpr char kCom2SelectSettings[] = "COM2:19200,N,8,1";
inline constexpr char kCom1SelectSettings[] = "COM1:19200,N,8,1";

// COM2, falling back to COM1, with "COM2 Error" / "COM1 Error" for each failure.
void OpenStartupPort(const PortErrorFn& reportError);
// Closes the open port and opens COM1; "COM1 Error" when that fails.
void SelectCom1(const PortErrorFn& reportError);
// Ends any break, closes the open port and opens COM2; "COM2 Error" when that fails.
void SelectCom2(const PortErrorFn& reportError);

// The line a program writes to standard error for a port it could not open: the program, the
// port, the device tried, the operating system's reason and what the user can do about it.
// Control characters in the device's name are written as escapes (\n, \x1b), so that the
// line stays one line and a name cannot steer the terminal.
std::string OpenFailureLine(std::string_view program, const std::string& port,
                            const OpenFailure& failure);

// `text` with each control character written as a C escape (\n, \x1b) and the rest as it is:
// a name from outside shown on a terminal stays on its line and cannot steer the terminal.
std::string Escaped(std::string_view text);
