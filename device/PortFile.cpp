// Reading and writing the mapping file.
#include "PortFile.h"

#include "KeyFile.h"
#include "PortList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace {

// Far more than any mapping needs; a bigger file is not one of ours.
constexpr qint64 kLargestFile = 64 * 1024;

constexpr char kGroup[] = "ports";

bool IsPortName(const QString& text) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
               c == u'_';
    });
}

PortFileContents Unused(const std::string& problem) {
    return {{}, problem};
}

} // namespace

std::string PortFilePath() {
    const std::string folder = SettingsFolder();
    return folder.empty() ? folder
                          : QDir::toNativeSeparators(QString::fromStdString(folder) +
                                                     QStringLiteral("/ports.conf"))
                                .toStdString();
}

PortFileContents ReadPortFile(const std::string& path) {
    const QString name = QString::fromStdString(path);
    const QFileInfo info(name);
    if (path.empty() || !info.exists())
        return {};
    if (info.isDir())
        return Unused("a folder, not a file");
    // A FIFO would hold the program until someone writes to it, a device for ever.
    if (!info.isFile())
        return Unused("not a regular file");
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        return Unused(file.errorString().toStdString());
    const QByteArray bytes = file.read(kLargestFile + 1);
    if (bytes.size() > kLargestFile)
        return Unused("larger than 64 KiB");
    if (file.error() != QFileDevice::NoError)
        return Unused(file.errorString().toStdString());

    const auto parsed = ParseKeyFile(bytes);
    if (const auto* fault = std::get_if<KeyFileFault>(&parsed))
        return Unused("line " + std::to_string(fault->line) +
                      (fault->kind == KeyFileFault::Kind::UnclosedGroup ? " is not a [group]"
                                                                        : " is not NAME=device"));
    PortFileContents contents;
    std::map<std::string, int> lineOf;
    for (const KeyFileLine& line : std::get<std::vector<KeyFileLine>>(parsed)) {
        if (line.isGroup)
            continue;
        const auto number = std::to_string(line.number);
        if (!IsPortName(line.key))
            return Unused("line " + number + " is not NAME=device");
        if (line.group != QLatin1String(kGroup))
            continue;
        const std::string key = line.key.toStdString();
        if (line.value.isEmpty())
            return Unused("line " + number + " names no device for " + key);
        const auto [earlier, first] = lineOf.emplace(key, line.number);
        if (!first)
            return Unused("line " + number + " names " + key + " again, after line " +
                          std::to_string(earlier->second));
        contents.devices[key] = line.value.toStdString();
    }
    return contents;
}

std::string WritePortFile(const std::string& path, const PortDevices& devices) {
    if (path.empty())
        return "no folder for settings (HOME is not set)";
    QByteArray text = "# The device each port name of Varn Trigger-Scope stands for, written by\n"
                      "# varn-scope --choose-port. VARN_COM1 and VARN_COM2 still win over it.\n";
    text += '[';
    text += kGroup;
    text += "]\n";
    for (const auto& [port, device] : devices) {
        if (!IsPortName(QString::fromStdString(port)))
            return "'" + port + "' is not a port name";
        if (device.empty() || device.find_first_of("\r\n") != std::string::npos ||
            QString::fromStdString(device).trimmed().toStdString() != device)
            return "the device of " + port + " cannot be written on one line";
        text += QByteArray::fromStdString(port + '=' + device + '\n');
    }
    const QString name = QString::fromStdString(path);
    if (!QDir().mkpath(QFileInfo(name).absolutePath()))
        return "cannot make the folder " + QFileInfo(name).absolutePath().toStdString();
    QSaveFile file(name);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        return file.errorString().toStdString();
    return {};
}
