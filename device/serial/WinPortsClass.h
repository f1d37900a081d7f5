// The Ports class of SetupAPI, the one place the COM ports' devices are walked: for the port
// list, and for the device behind a COM name at each open and reopen try.
#pragma once

#include <functional>
#include <string>

#include <windows.h>
// After windows.h, which it needs.
#include <setupapi.h>

// Calls `visit` with each present device of the Ports class and the port name its registry key
// gives (COM3; the class holds the printers' LPT ports too), until `visit` returns false.
// Devices without a port name are left out.
void VisitPortsClass(const std::function<bool(HDEVINFO devices, SP_DEVINFO_DATA& info,
                                              const std::wstring& name)>& visit);

// A device's instance id: USB\VID_0403&PID_6001\A50285BI; empty when SetupAPI gives none.
std::wstring InstanceId(HDEVINFO devices, SP_DEVINFO_DATA& info);
