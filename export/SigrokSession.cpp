// sigrok session files: a ZIP of a version, an INI key file and the channels' sample data.
#include "SigrokSession.h"

#include "DeviceFacts.h"
#include "SampleCsv.h"
#include "ZipArchive.h"

#include <QHash>
#include <QList>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {

constexpr char kVersionEntry[] = "version";
constexpr char kMetadataEntry[] = "metadata";
constexpr char kDevice[] = "device 1";
constexpr int kSampleRateHz = 1'000'000 / kSamplePeriodMicroseconds;
constexpr int kHighestCode = device::kTopCode;
constexpr qsizetype kFloatSize = 4;
// A session splits a channel's samples into numbered chunks; more than this many is no block.
constexpr int kMostChunks = 64;
// A session's key file takes a few hundred bytes; parsed into groups and keys, each line costs
// some twenty times its size, so one that fills an entry's limit is refused unread.
constexpr qsizetype kLargestMetadata = qsizetype(1) << 20;

QString AnalogEntry(qint64 channel, int chunk) {
    return QStringLiteral("analog-1-%1-%2").arg(channel).arg(chunk);
}

ReadError AtEntry(const QString& entry, const QString& reason) {
    return {QStringLiteral("entry \"%1\"").arg(entry), reason};
}

// The groups of a key file and their keys; comments and blank lines left out.
using KeyFile = QHash<QString, QHash<QString, QString>>;

std::variant<KeyFile, ReadError> ParseKeyFile(const QByteArray& text) {
    KeyFile groups;
    QString group;
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = QString::fromUtf8(lines[i]).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const auto fault = [i](const QString& reason) {
            return AtEntry(QString::fromLatin1(kMetadataEntry),
                           QStringLiteral("line %1 %2").arg(i + 1).arg(reason));
        };
        if (line.startsWith(u'[')) {
            if (!line.endsWith(u']'))
                return fault(QStringLiteral("opens a group it does not close"));
            group = line.mid(1, line.size() - 2);
            groups[group];
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0 || group.isEmpty())
            return fault(QStringLiteral("is neither a group nor a key in one"));
        groups[group][line.left(equals).trimmed()] = line.mid(equals + 1).trimmed();
    }
    return groups;
}

// "5 kHz", "5000 Hz" or "5000" as hertz; 0 when it is none of those.
double SampleRate(const QString& text) {
    static const std::array<std::pair<const char*, double>, 4> kUnits{
        {{"GHz", 1e9}, {"MHz", 1e6}, {"kHz", 1e3}, {"Hz", 1}}};
    QString number = text;
    double scale = 1;
    for (const auto& [unit, factor] : kUnits) {
        if (number.endsWith(QLatin1String(unit))) {
            number.chop(qsizetype(std::strlen(unit)));
            scale = factor;
            break;
        }
    }
    bool ok = false;
    const double value = number.trimmed().toDouble(&ok);
    return ok && std::isfinite(value) ? value * scale : 0;
}

int Count(const QHash<QString, QString>& device, const char* key, bool& ok) {
    ok = true;
    if (!device.contains(QLatin1String(key)))
        return 0;
    return device.value(QLatin1String(key)).toInt(&ok);
}

} // namespace

QByteArray WriteSigrokSession(const BlockRecord& block) {
    QByteArray samples(qsizetype(block.samples.size()) * kFloatSize, Qt::Uninitialized);
    for (std::size_t i = 0; i < block.samples.size(); ++i)
        qToLittleEndian(float(block.samples[i]) / float(kUnitsPerVolt),
                        samples.data() + qsizetype(i) * kFloatSize);
    QByteArray metadata =
        QByteArrayLiteral("# Varn Trigger-Scope block ") + QByteArray::number(block.number);
    if (block.fetched.isValid())
        metadata += ", fetched " + block.fetched.toUTC().toString(Qt::ISODateWithMs).toUtf8();
    if (!block.trigger.isEmpty())
        metadata += ", trigger " + block.trigger.toUtf8();
    if (block.level)
        metadata += ", level " + QByteArray::number(*block.level);
    metadata += "\n[global]\nsigrok version=0.5.2\n\n[device 1]\nsamplerate=5 kHz\n"
                "total analog=1\nanalog1=A\n";
    const std::array<ZipEntry, 3> entries{{
        {QString::fromLatin1(kVersionEntry), QByteArrayLiteral("2")},
        {QString::fromLatin1(kMetadataEntry), metadata},
        {AnalogEntry(1, 1), samples},
    }};
    const QDateTime time = block.fetched.isValid() ? block.fetched : QDateTime::currentDateTime();
    return WriteZip(entries, time);
}

BlockRead ReadSigrokSession(const QByteArray& archive) {
    const auto unpacked = ReadZip(archive);
    if (const auto* error = std::get_if<ZipError>(&unpacked))
        return error->entry.isEmpty() ? ReadError{QString(), error->reason}
                                      : AtEntry(error->entry, error->reason);
    QHash<QString, QByteArray> entries;
    for (const ZipEntry& entry : std::get<std::vector<ZipEntry>>(unpacked))
        entries.insert(entry.name, entry.data);

    const QString version = QString::fromLatin1(kVersionEntry);
    if (!entries.contains(version))
        return ReadError{QString(), QStringLiteral("it is a ZIP archive but no sigrok session "
                                                   "(no \"version\" entry)")};
    if (entries.value(version).trimmed() != "2")
        return AtEntry(version, QStringLiteral("the session is not of version 2"));
    const QString metadataName = QString::fromLatin1(kMetadataEntry);
    if (!entries.contains(metadataName))
        return ReadError{QString(), QStringLiteral("the session has no \"metadata\" entry")};
    if (entries.value(metadataName).size() > kLargestMetadata)
        return AtEntry(
            metadataName,
            QStringLiteral("the metadata are larger than %1 MiB").arg(kLargestMetadata >> 20));
    const auto parsed = ParseKeyFile(entries.value(metadataName));
    if (const auto* error = std::get_if<ReadError>(&parsed))
        return *error;
    const KeyFile& groups = std::get<KeyFile>(parsed);
    const auto metadataFault = [&metadataName](const QString& reason) {
        return AtEntry(metadataName, reason);
    };
    if (!groups.contains(QLatin1String(kDevice)))
        return metadataFault(QStringLiteral("there is no [device 1]"));
    const QHash<QString, QString>& device = groups.value(QLatin1String(kDevice));
    const QString rate = device.value(QStringLiteral("samplerate"));
    if (SampleRate(rate) != kSampleRateHz)
        return metadataFault(QStringLiteral("the samples were taken at %1, not 5 kHz")
                                 .arg(rate.isEmpty() ? QStringLiteral("an unknown rate") : rate));
    bool logicOk = false;
    bool analogOk = false;
    const int logic = Count(device, "total probes", logicOk);
    const int analog = Count(device, "total analog", analogOk);
    if (!logicOk || !analogOk || logic < 0 || analog < 0)
        return metadataFault(QStringLiteral("its channel counts are not numbers"));
    if (analog != 1)
        return metadataFault(
            QStringLiteral("the session has %1 analog channels; one can be shown").arg(analog));

    // Analog channels are numbered after the logic ones; wide enough for any count read.
    const qint64 channel = qint64(logic) + 1;
    QByteArray data;
    int chunk = 1;
    for (; chunk <= kMostChunks && entries.contains(AnalogEntry(channel, chunk)); ++chunk)
        data += entries.value(AnalogEntry(channel, chunk));
    const QString first = AnalogEntry(channel, 1);
    if (chunk == 1)
        return ReadError{QString(), QStringLiteral("the session has no \"%1\" entry").arg(first)};
    if (data.size() % kFloatSize != 0)
        return AtEntry(first, QStringLiteral("the samples are not whole 4-byte numbers"));
    const qsizetype count = data.size() / kFloatSize;
    if (count < qsizetype(kSampleFileLines))
        return AtEntry(first,
                       QStringLiteral("the session holds %1 samples, fewer than 501").arg(count));

    ReadBlock block{1, {}};
    for (std::size_t i = 0; i < block.samples.size(); ++i) {
        const float volts = qFromLittleEndian<float>(data.constData() + qsizetype(i) * kFloatSize);
        if (!std::isfinite(volts))
            return AtEntry(first, QStringLiteral("sample %1 is not a number").arg(i));
        const double code = std::round(double(volts) * kUnitsPerVolt);
        block.samples[i] = std::uint8_t(std::clamp(code, 0.0, double(kHighestCode)));
    }
    return BlockList{block};
}
