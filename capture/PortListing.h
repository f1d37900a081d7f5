// --list-ports: the machine's serial ports, for people and for scripts.
#pragma once

#include "PortList.h"

#include <QByteArray>

#include <vector>

// One line per port: the name to give --port or the chooser, then what else is known of it.
// Control characters a device reports are written as escapes.
QByteArray PortListText(const std::vector<SerialPortInfo>& ports);
// One JSON object per line and port.
QByteArray PortListJsonLines(const std::vector<SerialPortInfo>& ports);

// Writes the list of this machine's ports to standard output (JSON Lines when `jsonl`), and
// "no serial ports found" to standard error when there is none. The exit status.
int ListPorts(bool jsonl);
