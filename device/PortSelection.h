// Which serial port the device is on: the start-up opening and the two port buttons.
#pragma once

#include "OpenFailure.h"

#include <functional>
#include <string>
#include <string_view>

// Shows one of the port error messages and returns once it was acknowledged.
using ShowMessageFn = std::function<void(const std::string& text)>;

inline constexpr char kCom2StartupSettings[] = "COM2:19200,N,8,2";
inline constexpr char kCom1StartupSettings[] = "COM1:19200,N,8,2";
inline constexpr char kCom2SelectSettings[] = "COM2:19200,N,8,1";
inline constexpr char kCom1SelectSettings[] = "COM1:19200,N,8,1";

// COM2, falling back to COM1, with "COM2 Error" / "COM1 Error" for each failure.
void OpenStartupPort(const ShowMessageFn& showMessage);
// Closes the open port and opens COM1; "COM1 Error" when that fails.
void SelectCom1(const ShowMessageFn& showMessage);
// Ends any break, closes the open port and opens COM2; "COM2 Error" when that fails.
void SelectCom2(const ShowMessageFn& showMessage);

// The line a program writes to standard error for a port it could not open: the program, the
// port, the device tried, the operating system's reason and what the user can do about it.
std::string OpenFailureLine(std::string_view program, const std::string& port,
                            const OpenFailure& failure);
