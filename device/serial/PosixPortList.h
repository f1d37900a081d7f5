// The port list read from a sysfs and a /dev tree given by name, so that tests can lay one out.
#pragma once

#include "PortList.h"

// The serial ports the sysfs tree under `sysfsRoot` describes, their nodes and udev's links
// under `devRoot`.
std::vector<SerialPortInfo> ListSerialPorts(const std::string& sysfsRoot,
                                            const std::string& devRoot);
