// The port a command-line program is given: a port name or a device path, opened with the
// window's start-up line settings.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct PortOption {
    // The settings text for OPENCOM.
    std::string settings;
    // What the diagnostics call the port: its name.
    std::string port;
    // Whether a device path was given, which the port's name now stands for.
    bool devicePath = false;
};

// A port name (COM2, COM1 or any name VARN_<NAME> maps) is opened as the window's start-up
// opens COM2; a device path becomes COM2's device for this process, since the settings text
// has no room for a path. nullopt for an empty text.
std::optional<PortOption> ParsePortOption(const std::string& text);

// Opens the port of `option` as a command-line program does: the mapping file read first, then
// OPENCOM. `lines` gets what `program` writes to standard error, in order: a note on a mapping
// file that is there but not used, and, when the port could not be opened, its OpenFailureLine.
// True when the port is open.
bool OpenPortOption(std::string_view program, const PortOption& option,
                    std::vector<std::string>& lines);

// What --help says of the ports and the line: the settings, and how names map to devices.
std::string PortOptionHelp();
