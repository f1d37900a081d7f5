// sigrok session files: a ZIP of a version, an INI key file and the channels' sample data.
#include "SigrokSession.h"

#include "DeviceFacts.h"
#include "KeyFile.h"
#include "SampleCsv.h"
#include "ZipArchive.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cmath>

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
// "version" holds a digit or two.
constexpr qsizetype kLargestVersion = 16;
// What the comment before the metadata's groups starts with.
constexpr char kCommentLead[] = "Varn Trigger-Scope block ";
// The longest trigger name a comment may give.
constexpr qsizetype kLongestTrigger = 16;

QString AnalogEntry(qint64 channel, int chunk) {
    return QStringLiteral("analog-1-%1-%2").arg(channel).arg(chunk);
}

ReadError AtEntry(const QString& entry, const QString& reason) {
    return {QStringLiteral("entry \"%1\"").arg(entry), reason};
}

// The groups of a key file and their keys.
using KeyGroups = QHash<QString, QHash<QString, QString>>;

std::variant<KeyGroups, ReadError> ReadKeyGroups(const QByteArray& text) {
    const auto parsed = ParseKeyFile(text);
    const auto fault = [](int line, const char* reason) {
        return AtEntry(QString::fromLatin1(kMetadataEntry),
                       QStringLiteral("line %1 %2").arg(line).arg(QLatin1String(reason)));
    };
    if (const auto* error = std::get_if<KeyFileFault>(&parsed))
        return fault(error->line, error->kind == KeyFileFault::Kind::UnclosedGroup
                                      ? "opens a group it does not close"
                                      : "is neither a group nor a key in one");
    KeyGroups groups;
    for (const KeyFileLine& line : std::get<std::vector<KeyFileLine>>(parsed)) {
        if (line.isGroup)
            groups[line.group];
        else if (line.group.isEmpty())
            return fault(line.number, "is neither a group nor a key in one");
        else
            groups[line.group][line.key] = line.value;
    }
    return groups;
}

// A rate as sigrok writes and reads one: a number, then perhaps a multiplier (k, M or G, in
// either case) and perhaps "Hz" ("5 kHz", "5k", "5 KHz", "5000"); 0 when it is none of those.
double SampleRate(const QString& text) {
    QString number = text.trimmed();
    if (number.endsWith(QLatin1String("hz"), Qt::CaseInsensitive))
        number.chop(2);
    number = number.trimmed();
    double scale = 1;
    if (!number.isEmpty()) {
        switch (number.back().toLower().unicode()) {
        case u'k':
            scale = 1e3;
            break;
        case u'm':
            scale = 1e6;
            break;
        case u'g':
            scale = 1e9;
            break;
        default:
            break;
        }
        if (scale != 1)
            number.chop(1);
    }
    bool ok = false;
    const double value = number.trimmed().toDouble(&ok);
    return ok && std::isfinite(value) ? value * scale : 0;
}

// The block's number, time, trigger and level from the comment WriteSigrokSession puts first
// in the metadata; left unknown when there is no such comment or it is not of that form.
void ReadComment(const QByteArray& metadata, ReadBlock& block) {
    const QByteArray lead = QByteArray("# ") + kCommentLead;
    if (!metadata.startsWith(lead))
        return;
    const qsizetype end = metadata.indexOf('\n');
    const QString comment =
        QString::fromUtf8(metadata.mid(lead.size(), end < 0 ? -1 : end - lead.size())).trimmed();
    ReadBlock read;
    const QStringList parts = comment.split(QStringLiteral(", "));
    bool ok = false;
    read.number = parts.front().toInt(&ok);
    if (!ok || read.number < 1)
        return;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString& part = parts[i];
        const qsizetype space = part.indexOf(u' ');
        const QString key = part.left(space);
        const QString value = space < 0 ? QString() : part.mid(space + 1);
        if (key == u"fetched" && !read.fetched.isValid()) {
            read.fetched = QDateTime::fromString(value, Qt::ISODateWithMs).toUTC();
            ok = read.fetched.isValid();
        } else if (key == u"trigger" && read.trigger.isEmpty()) {
            read.trigger = value;
            ok = !value.isEmpty() && value.size() <= kLongestTrigger &&
                 std::all_of(value.begin(), value.end(), [](QChar c) {
                     return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-';
                 });
        } else if (key == u"level" && !read.level) {
            const int level = value.toInt(&ok);
            ok = ok && level >= 0 && level <= kHighestCode;
            read.level = level;
        } else {
            ok = false;
        }
        if (!ok)
            return;
    }
    block.number = read.number;
    block.fetched = read.fetched;
    block.trigger = read.trigger;
    block.level = read.level;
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
    for (std::size_t i = 0; i < block.samples.size(); ++i) {
        const double code = block.isAverage() ? block.average[i] : double(block.samples[i]);
        qToLittleEndian(float(code / kUnitsPerVolt), samples.data() + qsizetype(i) * kFloatSize);
    }
    QByteArray metadata = QByteArray("# ") + kCommentLead + QByteArray::number(block.number);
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
    const auto listed = ReadZipDirectory(archive);
    if (const auto* error = std::get_if<ZipError>(&listed))
        return error->entry.isEmpty() ? ReadError{QString(), error->reason}
                                      : AtEntry(error->entry, error->reason);
    // Only what the block needs is unpacked: a session may hold far more than one channel's
    // 501 samples.
    QHash<QString, const ZipEntryInfo*> entries;
    for (const ZipEntryInfo& entry : std::get<std::vector<ZipEntryInfo>>(listed))
        entries.insert(entry.name, &entry);
    const auto unpack = [&archive](const ZipEntryInfo& entry,
                                   qsizetype keep) -> std::variant<QByteArray, ReadError> {
        auto data = UnpackZipEntry(archive, entry, keep);
        if (const auto* error = std::get_if<ZipError>(&data))
            return AtEntry(error->entry, error->reason);
        return std::get<QByteArray>(std::move(data));
    };

    const QString version = QString::fromLatin1(kVersionEntry);
    if (!entries.contains(version))
        return ReadError{QString(), QStringLiteral("it is a ZIP archive but no sigrok session "
                                                   "(no \"version\" entry)")};
    const auto versionText = unpack(*entries.value(version), kLargestVersion + 1);
    if (const auto* error = std::get_if<ReadError>(&versionText))
        return *error;
    if (std::get<QByteArray>(versionText).trimmed() != "2")
        return AtEntry(version, QStringLiteral("the session is not of version 2"));
    const QString metadataName = QString::fromLatin1(kMetadataEntry);
    if (!entries.contains(metadataName))
        return ReadError{QString(), QStringLiteral("the session has no \"metadata\" entry")};
    if (entries.value(metadataName)->fullSize > kLargestMetadata)
        return AtEntry(
            metadataName,
            QStringLiteral("the metadata are larger than %1 MiB").arg(kLargestMetadata >> 20));
    const auto metadata = unpack(*entries.value(metadataName), kLargestMetadata);
    if (const auto* error = std::get_if<ReadError>(&metadata))
        return *error;
    const auto parsed = ReadKeyGroups(std::get<QByteArray>(metadata));
    if (const auto* error = std::get_if<ReadError>(&parsed))
        return *error;
    const KeyGroups& groups = std::get<KeyGroups>(parsed);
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
    std::vector<const ZipEntryInfo*> chunks;
    qsizetype size = 0;
    for (int chunk = 1; chunk <= kMostChunks && entries.contains(AnalogEntry(channel, chunk));
         ++chunk) {
        chunks.push_back(entries.value(AnalogEntry(channel, chunk)));
        size += chunks.back()->fullSize;
    }
    const QString first = AnalogEntry(channel, 1);
    if (chunks.empty())
        return ReadError{QString(), QStringLiteral("the session has no \"%1\" entry").arg(first)};
    if (size % kFloatSize != 0)
        return AtEntry(first, QStringLiteral("the samples are not whole 4-byte numbers"));
    if (size / kFloatSize < qsizetype(kSampleFileLines))
        return AtEntry(first, QStringLiteral("the session holds %1 samples, fewer than %2")
                                  .arg(size / kFloatSize)
                                  .arg(kSampleFileLines));
    const qsizetype needed = qsizetype(kSampleFileLines) * kFloatSize;
    QByteArray data;
    for (const ZipEntryInfo* chunk : chunks) {
        if (data.size() >= needed)
            break;
        const auto part = unpack(*chunk, needed - data.size());
        if (const auto* error = std::get_if<ReadError>(&part))
            return *error;
        data += std::get<QByteArray>(part);
    }

    ReadBlock block;
    block.number = 1;
    ReadComment(std::get<QByteArray>(metadata), block);
    for (std::size_t i = 0; i < block.samples.size(); ++i) {
        const float volts = qFromLittleEndian<float>(data.constData() + qsizetype(i) * kFloatSize);
        if (std::isnan(volts))
            return AtEntry(first, QStringLiteral("sample %1 is not a number").arg(i));
        // Infinite volts are beyond either end, where the device reads its end values.
        const double code = std::round(double(volts) * kUnitsPerVolt);
        block.samples[i] = std::uint8_t(std::clamp(code, 0.0, double(kHighestCode)));
    }
    return BlockList{block};
}
