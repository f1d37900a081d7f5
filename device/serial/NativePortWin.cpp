// The native serial port on Win32: a COM device opened for this process alone, line settings
// through its DCB, blocking one-byte ReadFile and WriteFile calls whose waits COMMTIMEOUTS
// bound, and the device a COM name belongs to from SetupAPI.
#include "NativePort.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cwchar>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <windows.h>

#include "WinPortsClass.h"

namespace {

using std::chrono::milliseconds;

// A COMMTIMEOUTS field that takes this value turns a timeout off, or with a constant beside it
// makes ReadFile return as soon as one byte is there.
constexpr DWORD kNoInterval = MAXDWORD;
// The longest wait a COMMTIMEOUTS constant can give; MAXDWORD itself has a meaning of its own.
constexpr milliseconds kLongestWait{MAXDWORD - 1};
// The shortest write timeout there is.
constexpr milliseconds kShortestWait{1};
// Win32 device names open a device, not a file of that name: COM10 and above need the prefix.
constexpr std::string_view kDevicePrefix = R"(\\.\)";
constexpr std::string_view kAnyPathPrefix = R"(\\)";
// Room for what QueryDosDevice says a name stands for.
constexpr std::size_t kLongestDosTarget = 4096;

// An error's text in the system's own words, without its line end.
std::string SystemText(DWORD error) {
    char* text = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string reason =
        length > 0 && text ? std::string(text, length) : "system error " + std::to_string(error);
    ::LocalFree(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' ' || reason.back() == '.'))
        reason.pop_back();
    return reason;
}

OpenProblem ProblemFor(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
        return OpenProblem::NotFound;
    // Windows answers an open of a port that another program holds with "access denied".
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return OpenProblem::Busy;
    default:
        return OpenProblem::Other;
    }
}

bool Fail(OpenFailure& failure, const std::string& device, OpenProblem problem, DWORD error) {
    failure = {problem, device, SystemText(error)};
    return false;
}

// Errors after which the device is gone rather than merely slow: what the USB-serial drivers
// (usbser, FTDI, Prolific, CH34x) and the kernel return once an adapter was unplugged, and
// "not ready", which Wine gives for a terminal that hung up.
bool MeansLost(DWORD error) {
    switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_HANDLE:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_NOT_READY:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_OPERATION_ABORTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST:
        return true;
    default:
        return false;
    }
}

// A text of the ANSI code page, in which the environment hands out VARN_COM2 as well.
std::wstring Wide(const std::string& text) {
    const int length = ::MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(std::size_t(std::max(length, 0)), L'\0');
    if (length > 0)
        ::MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), wide.data(), length);
    return wide;
}

// The Win32 name of a device: `\\.\` before a plain name such as COM7.
std::wstring Win32Name(const std::string& device) {
    std::string name = device;
    if (name.compare(0, kAnyPathPrefix.size(), kAnyPathPrefix) != 0)
        name.insert(0, kDevicePrefix);
    return Wide(name);
}

// What the DOS device name (COM7, or \\.\COM7) stands for: the kernel's device, as
// \Device\Serial0; under Wine the Unix device its dosdevices link names. Empty when the name
// is no DOS device.
std::wstring DosDeviceTarget(const std::string& device) {
    std::string name = device;
    if (name.compare(0, kDevicePrefix.size(), kDevicePrefix) == 0)
        name.erase(0, kDevicePrefix.size());
    std::wstring target(kLongestDosTarget, L'\0');
    // Several targets come zero-separated, the current one first.
    if (::QueryDosDeviceW(Wide(name).c_str(), target.data(), DWORD(target.size())) == 0)
        return {};
    target.resize(std::wcslen(target.c_str()));
    return target;
}

// The device instance id of the present device whose port name is the COM name `device`:
// USB\VID_0403&PID_6001\A50285BI, or FTDIBUS\VID_0403+PID_6001+A50285BIA\0000; vendor, product
// and serial number, or the USB port for an adapter without one. Empty where SetupAPI knows no
// such device: under Wine, or for a name made with DefineDosDevice.
std::wstring DeviceInstance(const std::string& device) {
    std::string port = device;
    if (port.compare(0, kDevicePrefix.size(), kDevicePrefix) == 0)
        port.erase(0, kDevicePrefix.size());
    const std::wstring wanted = Wide(port);
    std::wstring instance;
    VisitPortsClass([&](HDEVINFO devices, SP_DEVINFO_DATA& info, const std::wstring& name) {
        if (::CompareStringOrdinal(name.c_str(), -1, wanted.c_str(), -1, TRUE) != CSTR_EQUAL)
            return true;
        instance = InstanceId(devices, info);
        return false;
    });
    return instance;
}

BYTE ParityCode(Parity parity) {
    switch (parity) {
    case Parity::Even:
        return EVENPARITY;
    case Parity::Odd:
        return ODDPARITY;
    case Parity::Mark:
        return MARKPARITY;
    case Parity::Space:
        return SPACEPARITY;
    case Parity::None:
        break;
    }
    return NOPARITY;
}

// Raw mode with the settings' framing; false when the driver does not keep them.
bool Configure(HANDLE port, const PortSettings& settings, OpenFailure& failure,
               const std::string& device) {
    DCB line{};
    line.DCBlength = sizeof line;
    // Whatever opens but has no line state (a file, NUL, a printer) is no serial port.
    if (!::GetCommState(port, &line))
        return Fail(failure, device, OpenProblem::NotASerialPort, ::GetLastError());
    line.BaudRate = DWORD(settings.baudRate);
    line.ByteSize = BYTE(settings.dataBits);
    line.Parity = ParityCode(settings.parity);
    line.StopBits = settings.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    line.fBinary = TRUE;
    line.fParity = settings.parity == Parity::None ? FALSE : TRUE;
    // No flow control of any kind: neither modem lines nor XON/XOFF hold a byte back. DTR and
    // RTS stay raised, as a POSIX open leaves them.
    line.fOutxCtsFlow = FALSE;
    line.fOutxDsrFlow = FALSE;
    line.fDtrControl = DTR_CONTROL_ENABLE;
    line.fDsrSensitivity = FALSE;
    line.fTXContinueOnXoff = TRUE;
    line.fOutX = FALSE;
    line.fInX = FALSE;
    line.fErrorChar = FALSE;
    line.fNull = FALSE;
    line.fRtsControl = RTS_CONTROL_ENABLE;
    // A framing or parity error must not stop every later read until someone clears it.
    line.fAbortOnError = FALSE;
    if (!::SetCommState(port, &line))
        return Fail(failure, device, OpenProblem::Refused, ::GetLastError());

    DCB applied{};
    applied.DCBlength = sizeof applied;
    if (!::GetCommState(port, &applied))
        return Fail(failure, device, OpenProblem::Refused, ::GetLastError());
    if (applied.BaudRate != line.BaudRate || applied.ByteSize != line.ByteSize ||
        applied.Parity != line.Parity || applied.StopBits != line.StopBits ||
        applied.fOutxCtsFlow || applied.fOutxDsrFlow || applied.fOutX || applied.fInX ||
        applied.fRtsControl == RTS_CONTROL_HANDSHAKE ||
        applied.fDtrControl == DTR_CONTROL_HANDSHAKE)
        return Fail(failure, device, OpenProblem::Refused, ERROR_INVALID_PARAMETER);
    DWORD errors = 0;
    ::ClearCommError(port, &errors, nullptr);
    return true;
}

// The read wait and write timeout that the port's COMMTIMEOUTS were last given.
struct Timeouts {
    milliseconds read;
    milliseconds write;

    friend bool operator==(const Timeouts&, const Timeouts&) = default;
};

COMMTIMEOUTS CommTimeouts(const Timeouts& wanted) {
    COMMTIMEOUTS timeouts{};
    // Return at once with whatever is there ...
    timeouts.ReadIntervalTimeout = kNoInterval;
    if (wanted.read > milliseconds{0}) {
        // ... or as soon as one byte is there, at the latest after the wait.
        timeouts.ReadTotalTimeoutMultiplier = kNoInterval;
        timeouts.ReadTotalTimeoutConstant = DWORD(std::min(wanted.read, kLongestWait).count());
    }
    // Zero in both write fields would mean no timeout at all: a write then waits for ever.
    timeouts.WriteTotalTimeoutConstant =
        DWORD(std::clamp(wanted.write, kShortestWait, kLongestWait).count());
    return timeouts;
}

} // namespace

// What a COM name stands for.
struct DeviceIdentity {
    // Its device, where SetupAPI knows one.
    std::wstring instance;
    // What the DOS name points at.
    std::wstring target;

    friend bool operator==(const DeviceIdentity&, const DeviceIdentity&) = default;
};

namespace {

DeviceIdentity IdentifyName(const std::string& device) {
    return {DeviceInstance(device), DosDeviceTarget(device)};
}

} // namespace

std::shared_ptr<const DeviceIdentity> IdentifyNow(const std::string& device) {
    return std::make_shared<const DeviceIdentity>(IdentifyName(device));
}

// A COM name goes to another adapter once the first is gone. Where SetupAPI named the device,
// that device is the same one wherever it is plugged in again; otherwise the name is trusted
// only while it points where it pointed at the open.
bool SameDevice(const DeviceIdentity& atOpen, const DeviceIdentity& now) {
    if (!atOpen.instance.empty())
        return now.instance == atOpen.instance;
    return !atOpen.target.empty() && now.target == atOpen.target;
}

struct NativePort::State {
    HANDLE handle = INVALID_HANDLE_VALUE;
    // What the port's COMMTIMEOUTS now say; nothing before the first call sets them.
    std::optional<Timeouts> timeouts;

    // Sets COMMTIMEOUTS only when they change: most calls ask for what the last one did.
    bool apply(const Timeouts& wanted) {
        if (timeouts == wanted)
            return true;
        COMMTIMEOUTS comm = CommTimeouts(wanted);
        if (!::SetCommTimeouts(handle, &comm))
            return false;
        timeouts = wanted;
        return true;
    }
};

NativePort::NativePort()
    : state_(std::make_unique<State>()) {}

NativePort::~NativePort() {
    close();
}

void NativePort::close() {
    if (state_->handle != INVALID_HANDLE_VALUE)
        ::CloseHandle(state_->handle);
    state_->handle = INVALID_HANDLE_VALUE;
    state_->timeouts.reset();
}

bool NativePort::isOpen() const {
    return state_->handle != INVALID_HANDLE_VALUE;
}

std::optional<OpenFailure> NativePort::openDevice(const std::string& device,
                                                  const PortSettings& settings,
                                                  const DeviceIdentity* expected) {
    OpenFailure failure;
    // Share mode 0: no other program opens the port while we hold it, and we open no port that
    // another holds. No FILE_FLAG_OVERLAPPED: every call blocks, bounded by COMMTIMEOUTS.
    const HANDLE port = ::CreateFileW(Win32Name(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        Fail(failure, device, ProblemFor(error), error);
        return failure;
    }
    // Windows tells no handle's device instance; the name is asked again now that the port is
    // ours, and a stranger that took it since the check gets no settings and no byte.
    DeviceIdentity found = IdentifyName(device);
    if (expected && found != *expected) {
        ::CloseHandle(port);
        Fail(failure, device, OpenProblem::NotFound, ERROR_DEV_NOT_EXIST);
        return failure;
    }
    if (::GetFileType(port) != FILE_TYPE_CHAR) {
        ::CloseHandle(port);
        Fail(failure, device, OpenProblem::NotASerialPort, ERROR_INVALID_FUNCTION);
        return failure;
    }
    if (!Configure(port, settings, failure, device)) {
        ::CloseHandle(port);
        return failure;
    }
    state_->handle = port;
    identity_ = std::make_shared<const DeviceIdentity>(std::move(found));
    return std::nullopt;
}

int NativePort::read(milliseconds wait) {
    State& s = *state_;
    // The write timeout stays what the last write asked for.
    const milliseconds write = s.timeouts ? s.timeouts->write : milliseconds{0};
    if (!s.apply({std::max(wait, milliseconds{0}), write}))
        return MeansLost(::GetLastError()) ? kPortLost : kNoByte;
    unsigned char byte = 0;
    DWORD count = 0;
    if (::ReadFile(s.handle, &byte, 1, &count, nullptr))
        return count == 1 ? int(byte) : kNoByte;
    if (MeansLost(::GetLastError()))
        return kPortLost;
    // A line error (framing, parity, overrun) is not a loss; clear it so the next read works.
    DWORD errors = 0;
    ::ClearCommError(s.handle, &errors, nullptr);
    return kNoByte;
}

WriteResult NativePort::write(std::uint8_t byte, milliseconds timeout) {
    State& s = *state_;
    const milliseconds read = s.timeouts ? s.timeouts->read : milliseconds{0};
    if (!s.apply({read, std::max(timeout, milliseconds{0})}))
        return MeansLost(::GetLastError()) ? WriteResult::Lost : WriteResult::TimedOut;
    DWORD count = 0;
    if (::WriteFile(s.handle, &byte, 1, &count, nullptr))
        return count == 1 ? WriteResult::Sent : WriteResult::TimedOut;
    if (MeansLost(::GetLastError()))
        return WriteResult::Lost;
    DWORD errors = 0;
    ::ClearCommError(s.handle, &errors, nullptr);
    return WriteResult::TimedOut;
}

void NativePort::flushInput() {
    ::PurgeComm(state_->handle, PURGE_RXCLEAR | PURGE_RXABORT);
}

BreakResult NativePort::setBreak(bool on) {
    if (on ? ::SetCommBreak(state_->handle) : ::ClearCommBreak(state_->handle))
        return BreakResult::Done;
    return MeansLost(::GetLastError()) ? BreakResult::Lost : BreakResult::Refused;
}

std::string DefaultDevice(const std::string& portName) {
    return portName;
}

std::string ExampleDevice() {
    return "COM7";
}

std::string DeviceGroup(const std::string&) {
    return "dialout";
}

std::string DeviceOwnership(const std::string&) {
    return {};
}

void MapPortName(const std::string& portName, const std::string& device) {
    // The C run time's copy of the environment, which getenv reads.
    _putenv_s(("VARN_" + portName).c_str(), device.c_str());
}
