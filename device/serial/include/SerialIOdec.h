// The serial-port library: six functions over the one port the library keeps open.
//
// Layers, top down: the protocol and port selection (device/) call these functions (SerialIO);
// SerialPort holds the one port's lost state and reopen rule, the same on every OS; NativePort
// makes the OS's own calls, in NativePortPosix.cpp or NativePortWin.cpp (device/serial/).
//
// All calls come from one thread. Results are plain values and nothing throws. Nothing is
// buffered above the operating system's own queue, so a device that floods costs no memory.
#pragma once

#include "OpenFailure.h"

#include <chrono>
#include <cstdint>

// How long READBYTE waits for an expected reply: a USB-serial adapter's round trip with room
// to spare, and short enough that a silent device never freezes the window for long.
inline constexpr std::chrono::milliseconds kReplyTimeout{50};
// How long SENDBYTE waits for room in the OS's transmit queue.
inline constexpr std::chrono::milliseconds kSendTimeout{100};
// After the port was lost (an adapter unplugged), how often a call may try to open it again.
inline constexpr std::chrono::milliseconds kReopenInterval{1000};

// Opens a port from "NAME:BAUD,PARITY,DATABITS,STOPBITS", e.g. "COM2:19200,N,8,2": parity
// N, E, O, M or S, 5 to 8 data bits, 1 or 2 stop bits; raw mode, no flow control, for this
// process alone (another program, or a second copy, cannot open it meanwhile). Closes the port
// that was open first. The environment variable VARN_<NAME> names the device when set; without
// it, NAME is the port itself on Windows, and COMn means /dev/ttyS(n-1) elsewhere.
// Returns 0 when the text is malformed or the port cannot be opened with exactly these
// settings (then no port is open, and LastOpenFailure says why), 1 otherwise. Never waits.
std::int32_t OPENCOM(const char* settings);

// Closes the open port and gives up every claim on it (on POSIX the terminal's TIOCEXCL,
// which the kernel would keep while anything else holds the port open); nothing when none is
// open. A program calls it on its way out. Returns 1.
std::int32_t CLOSECOM();

// Hands the low 8 bits of value to the OS, waiting at most kSendTimeout in all for room in its
// queue (a signal that interrupts the wait does not start it again).
// Returns 1 when the byte went out, 0 when it did not or no port is open.
std::int32_t SENDBYTE(std::int32_t value);

// Returns the next received byte (0..255), or -1 when there is none. A byte already waiting
// comes back at once. When none is waiting it waits only while a reply is due: until
// kReplyTimeout after the last byte sent, if nothing was received or cleared since. After such
// a wait has run out it does not wait again until a byte arrives. With no port open: -1 at once.
std::int32_t READBYTE();

// Waits up to `limit` for the next received byte, whether or not a reply is due: how a program
// with nothing else to do awaits the device's ready byte in the OS instead of on a timer.
// Returns the byte (0..255), or -1 once `limit` ran out. With no port open (a lost one is
// tried again as by every call) it sleeps until `limit` or the next reopen try, whichever
// comes first, and returns -1; so a caller's loop never spins.
std::int32_t AwaitByte(std::chrono::milliseconds limit);

// Discards every byte received and not yet read, and ends the exchange: the next READBYTE
// waits for no reply to what was sent before. Returns 1.
std::int32_t CLEARBUFFER();

// Sets the transmit-data line: 0 ends a break (the line goes idle), non-zero starts one.
// Returns 1, or 0 when no port is open or the driver refused.
std::int32_t TXD(std::int32_t state);

// A port that fails every call because its device went away (an adapter unplugged, the other
// end hung up) is closed by the library and opened again by the next call at least
// kReopenInterval after the last try, without blocking; only the device that was lost is
// opened, never another that has taken its name since, not even between the check and the
// open: a USB adapter is known by vendor, product, serial number, interface and the tty's
// number on it (its USB port standing in for a missing serial), a device without such an
// identity (a pseudo-terminal) only through a symbolic link made anew for it, and on Windows a
// COM name by its device instance, or where Windows knows none, only while it points where it
// did.
// CLOSECOM and OPENCOM end this.

// How many times a port was opened so far, by OPENCOM or by reopening a lost one: a caller
// that left state in the device (an armed measurement) sees from a change that the device it
// talks to may have started afresh.
std::uint32_t PortOpenings();

// True while the open port is lost (its device went away) and not yet opened again: a caller
// that gives up meanwhile can tell a vanished device from a silent one.
bool PortLost();

// Why the last OPENCOM failed; problem None after a success.
const OpenFailure& LastOpenFailure();
