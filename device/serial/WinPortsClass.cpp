// The Ports class of SetupAPI: its present devices and their port names.
#include "WinPortsClass.h"

#include <array>

// After windows.h, which it needs.
#include <devguid.h>

namespace {

// Room for a port's name in the registry, and for a device instance id (MAX_DEVICE_ID_LEN).
constexpr DWORD kLongestPortName = 255;
constexpr DWORD kLongestInstanceId = 200;

// The port name in a device's own registry key; empty when it has none.
std::wstring PortName(HDEVINFO devices, SP_DEVINFO_DATA& info) {
    const HKEY key =
        ::SetupDiOpenDevRegKey(devices, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
    if (key == INVALID_HANDLE_VALUE)
        return {};
    std::array<wchar_t, kLongestPortName + 1> name{};
    DWORD type = 0;
    DWORD size = kLongestPortName * sizeof(wchar_t);
    const bool named =
        ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name.data()),
                           &size) == ERROR_SUCCESS &&
        type == REG_SZ;
    ::RegCloseKey(key);
    return named ? std::wstring(name.data()) : std::wstring();
}

} // namespace

void VisitPortsClass(const std::function<bool(HDEVINFO devices, SP_DEVINFO_DATA& info,
                                              const std::wstring& name)>& visit) {
    const HDEVINFO devices =
        ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE)
        return;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    for (DWORD index = 0; ::SetupDiEnumDeviceInfo(devices, index, &info); ++index) {
        const std::wstring name = PortName(devices, info);
        if (!name.empty() && !visit(devices, info, name))
            break;
    }
    ::SetupDiDestroyDeviceInfoList(devices);
}

std::wstring InstanceId(HDEVINFO devices, SP_DEVINFO_DATA& info) {
    std::array<wchar_t, kLongestInstanceId> id{};
    if (!::SetupDiGetDeviceInstanceIdW(devices, &info, id.data(), kLongestInstanceId, nullptr))
        return {};
    return id.data();
}
