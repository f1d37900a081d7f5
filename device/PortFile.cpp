// Reading and writing the mapping file.
#include "PortFile.h"

#include "PortList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include <algorithm>

namespace {

// Far more than any mapping needs; a bigger file is not one of ours.
constexpr qint64 kLargestFile = 64 * 1024;

constexpr char kGroup[] = "[ports]";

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

    PortFileContents contents;
    std::map<std::string, int> lineOf;
    bool inGroup = false;
    const QStringList lines = QString::fromUtf8(bytes).split(u'\n');
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const QString line = lines[index].trimmed();
        const auto number = std::to_string(index + 1);
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[')) {
            if (!line.endsWith(u']'))
                return Unused("line " + number + " is not a [group]");
            inGroup = line == QLatin1String(kGroup);
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        const QString key = line.left(equals).trimmed();
        const QString device = line.mid(equals + 1).trimmed();
        if (equals < 0 || !IsPortName(key))
            return Unused("line " + number + " is not NAME=device");
        if (!inGroup)
            continue;
        if (device.isEmpty())
            return Unused("line " + number + " names no device for " + key.toStdString());
        const auto [earlier, first] = lineOf.emplace(key.toStdString(), int(index + 1));
        if (!first)
            return Unused("line " + number + " names " + key.toStdString() + " again, after line " +
                          std::to_string(earlier->second));
        contents.devices[key.toStdString()] = device.toStdString();
    }
    return contents;
}

std::string WritePortFile(const std::string& path, const PortDevices& devices) {
    if (path.empty())
        return "no folder for settings (HOME is not set)";
    QByteArray text = "# The device each port name of Varn Trigger-Scope stands for, written by\n"
                      "# varn-scope --choose-port. VARN_COM1 and VARN_COM2 still win over it.\n";
    text += kGroup;
    text += '\n';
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
