// A ZIP archive in memory, over zlib's raw deflate.
#include "ZipArchive.h"

#include <QSet>

#include <zlib.h>

#include <algorithm>
#include <cstdint>

namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr int kLocalHeaderSize = 30;
constexpr int kCentralHeaderSize = 46;
constexpr int kEndSize = 22;
// The end record may be followed by a comment of up to 64 KiB.
constexpr int kLongestComment = 0xffff;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint16_t kVersionNeeded = 20; // deflate
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagUtf8 = 0x0800;
// zlib's window for raw deflate, as ZIP keeps it: no zlib header or trailer.
constexpr int kRawDeflateWindow = -15;
constexpr int kMemoryLevel = 8;

void Put16(QByteArray& out, std::uint32_t value) {
    out.append(char(value & 0xff)).append(char((value >> 8) & 0xff));
}

void Put32(QByteArray& out, std::uint32_t value) {
    Put16(out, value & 0xffff);
    Put16(out, value >> 16);
}

std::uint16_t Get16(const QByteArray& in, qsizetype at) {
    const auto* p = reinterpret_cast<const unsigned char*>(in.constData() + at);
    return std::uint16_t(p[0] | (p[1] << 8));
}

std::uint32_t Get32(const QByteArray& in, qsizetype at) {
    return Get16(in, at) | (std::uint32_t(Get16(in, at + 2)) << 16);
}

std::uint32_t Crc32(const QByteArray& data) {
    return std::uint32_t(
        crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
}

QByteArray Deflate(const QByteArray& data) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, kRawDeflateWindow, kMemoryLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return result == Z_STREAM_END ? out : QByteArray();
}

// Unpacking goes through a buffer of this size, whatever the entry's.
constexpr qsizetype kUnpackBuffer = 64 * 1024;

QString Mebibytes(qsizetype bytes) {
    return QStringLiteral("%1 MiB").arg(double(bytes) / (1 << 20));
}

std::pair<std::uint16_t, std::uint16_t> DosTime(const QDateTime& modified) {
    const QDateTime local = modified.toLocalTime();
    const QDate date = local.date();
    const QTime time = local.time();
    // ZIP's dates start in 1980.
    if (date.year() < 1980)
        return {0, (1 << 5) | 1};
    return {std::uint16_t((time.hour() << 11) | (time.minute() << 5) | (time.second() / 2)),
            std::uint16_t(((date.year() - 1980) << 9) | (date.month() << 5) | date.day())};
}

} // namespace

QByteArray WriteZip(std::span<const ZipEntry> entries, const QDateTime& modified) {
    const auto [dosTime, dosDate] = DosTime(modified);
    QByteArray archive;
    QByteArray directory;
    for (const ZipEntry& entry : entries) {
        const QByteArray name = entry.name.toUtf8();
        QByteArray packed = Deflate(entry.data);
        std::uint16_t method = kDeflated;
        if (packed.isEmpty() || packed.size() >= entry.data.size()) {
            packed = entry.data;
            method = kStored;
        }
        const std::uint32_t crc = Crc32(entry.data);
        const std::uint16_t flags = name == entry.name.toLatin1() ? 0 : kFlagUtf8;
        const auto offset = std::uint32_t(archive.size());
        // The fields a local and a central header share, from "version needed" on.
        QByteArray common;
        Put16(common, kVersionNeeded);
        Put16(common, flags);
        Put16(common, method);
        Put16(common, dosTime);
        Put16(common, dosDate);
        Put32(common, crc);
        Put32(common, std::uint32_t(packed.size()));
        Put32(common, std::uint32_t(entry.data.size()));
        Put16(common, std::uint32_t(name.size()));
        Put16(common, 0); // extra field

        Put32(archive, kLocalHeader);
        archive.append(common).append(name).append(packed);

        Put32(directory, kCentralHeader);
        Put16(directory, kVersionNeeded); // made by: MS-DOS, version 2.0
        directory.append(common);
        Put16(directory, 0); // comment
        Put16(directory, 0); // disk
        Put16(directory, 0); // internal attributes
        Put32(directory, 0); // external attributes
        Put32(directory, offset);
        directory.append(name);
    }
    const auto directoryOffset = std::uint32_t(archive.size());
    archive.append(directory);
    Put32(archive, kEndOfDirectory);
    Put16(archive, 0); // this disk
    Put16(archive, 0); // the directory's disk
    Put16(archive, std::uint32_t(entries.size()));
    Put16(archive, std::uint32_t(entries.size()));
    Put32(archive, std::uint32_t(directory.size()));
    Put32(archive, directoryOffset);
    Put16(archive, 0); // comment
    return archive;
}

std::variant<std::vector<ZipEntryInfo>, ZipError> ReadZipDirectory(const QByteArray& archive,
                                                                   const ZipLimits& limits) {
    const auto broken = [](const QString& reason) { return ZipError{QString(), reason}; };
    const qsizetype size = archive.size();
    if (size < kEndSize || Get32(archive, 0) != kLocalHeader)
        return broken(QStringLiteral("it is not a ZIP archive"));
    // The end record is the last one whose comment reaches exactly to the end.
    qsizetype end = -1;
    for (qsizetype at = size - kEndSize; at >= 0 && at >= size - kEndSize - kLongestComment; --at) {
        if (Get32(archive, at) == kEndOfDirectory &&
            at + kEndSize + Get16(archive, at + 20) == size) {
            end = at;
            break;
        }
    }
    if (end < 0)
        return broken(QStringLiteral("the archive is truncated (no end of its directory)"));
    const int count = Get16(archive, end + 10);
    const qsizetype directorySize = Get32(archive, end + 12);
    const qsizetype directoryOffset = Get32(archive, end + 16);
    if (Get16(archive, end + 4) != 0 || Get16(archive, end + 6) != 0 ||
        Get16(archive, end + 8) != count)
        return broken(QStringLiteral("the archive is split over several disks"));
    if (count > limits.entries)
        return broken(QStringLiteral("the archive has %1 entries, more than %2")
                          .arg(count)
                          .arg(limits.entries));
    if (directoryOffset > end || directorySize > end - directoryOffset)
        return broken(QStringLiteral("the archive's directory lies outside it"));

    std::vector<ZipEntryInfo> entries;
    QSet<QString> names;
    qsizetype total = 0;
    qsizetype at = directoryOffset;
    const qsizetype directoryEnd = directoryOffset + directorySize;
    for (int i = 0; i < count; ++i) {
        if (directoryEnd - at < kCentralHeaderSize || Get32(archive, at) != kCentralHeader)
            return broken(
                QStringLiteral("entry %1 of the archive's directory is broken").arg(i + 1));
        const std::uint16_t flags = Get16(archive, at + 8);
        ZipEntryInfo entry;
        entry.method = Get16(archive, at + 10);
        entry.crc = Get32(archive, at + 16);
        entry.packedSize = Get32(archive, at + 20);
        entry.fullSize = Get32(archive, at + 24);
        const qsizetype nameLength = Get16(archive, at + 28);
        const qsizetype skip = qsizetype(Get16(archive, at + 30)) + Get16(archive, at + 32);
        const qsizetype local = Get32(archive, at + 42);
        if (directoryEnd - at - kCentralHeaderSize < nameLength + skip)
            return broken(
                QStringLiteral("entry %1 of the archive's directory is broken").arg(i + 1));
        const QByteArray rawName = archive.mid(at + kCentralHeaderSize, nameLength);
        entry.name =
            (flags & kFlagUtf8) ? QString::fromUtf8(rawName) : QString::fromLatin1(rawName);
        at += kCentralHeaderSize + nameLength + skip;
        const auto fault = [&entry](const QString& reason) { return ZipError{entry.name, reason}; };

        if (names.contains(entry.name))
            return fault(QStringLiteral("the archive holds two entries of this name"));
        names.insert(entry.name);
        if (flags & kFlagEncrypted)
            return fault(QStringLiteral("it is encrypted"));
        if (entry.method != kStored && entry.method != kDeflated)
            return fault(QStringLiteral("it is compressed by method %1, not stored or deflated")
                             .arg(entry.method));
        if (entry.packedSize == 0xffffffff || entry.fullSize == 0xffffffff || local == 0xffffffff)
            return fault(QStringLiteral("it is a ZIP64 entry"));
        if (entry.fullSize > limits.entrySize)
            return fault(QStringLiteral("it would unpack to %1 bytes, more than the %2 an entry "
                                        "may hold")
                             .arg(entry.fullSize)
                             .arg(Mebibytes(limits.entrySize)));
        if (entry.fullSize > limits.totalSize - total)
            return fault(QStringLiteral("with it the archive would unpack to more than the %1 "
                                        "an archive may hold")
                             .arg(Mebibytes(limits.totalSize)));
        if (local > directoryOffset - kLocalHeaderSize || Get32(archive, local) != kLocalHeader)
            return fault(QStringLiteral("its local header is missing"));
        entry.dataAt =
            local + kLocalHeaderSize + Get16(archive, local + 26) + Get16(archive, local + 28);
        if (entry.dataAt > directoryOffset || entry.packedSize > directoryOffset - entry.dataAt)
            return fault(QStringLiteral("its data reach past the end of the archive"));
        if (entry.method == kStored && entry.packedSize != entry.fullSize)
            return fault(QStringLiteral("its data are broken or not of the stated size"));
        total += entry.fullSize;
        entries.push_back(entry);
    }
    return entries;
}

std::variant<QByteArray, ZipError> UnpackZipEntry(const QByteArray& archive,
                                                  const ZipEntryInfo& entry, qsizetype keep) {
    const auto fault = [&entry](const QString& reason) { return ZipError{entry.name, reason}; };
    const QString broken = QStringLiteral("its data are broken or not of the stated size");
    const char* packed = archive.constData() + entry.dataAt;
    const qsizetype kept = std::min(keep, entry.fullSize);
    if (entry.method == kStored) {
        if (Crc32(QByteArray::fromRawData(packed, entry.packedSize)) != entry.crc)
            return fault(QStringLiteral("its data do not match their checksum"));
        return QByteArray(packed, kept);
    }
    z_stream stream{};
    if (inflateInit2(&stream, kRawDeflateWindow) != Z_OK)
        return fault(broken);
    QByteArray out;
    out.reserve(kept);
    QByteArray buffer(kUnpackBuffer, Qt::Uninitialized);
    uLong crc = crc32(0, nullptr, 0);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed));
    stream.avail_in = uInt(entry.packedSize);
    int result = Z_OK;
    qsizetype produced = 0;
    // Past the stated size is as broken as short of it; the loop ends at the stream's end, at
    // a fault, or one buffer past what the entry claims.
    while (result == Z_OK && produced <= entry.fullSize) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
        stream.avail_out = uInt(buffer.size());
        result = inflate(&stream, Z_NO_FLUSH);
        const qsizetype got = buffer.size() - qsizetype(stream.avail_out);
        if (result != Z_OK && result != Z_STREAM_END)
            break;
        if (got == 0 && result == Z_OK) {
            result = Z_DATA_ERROR; // no input left, and the stream did not end
            break;
        }
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.constData()), uInt(got));
        if (produced < kept)
            out.append(buffer.constData(), std::min(got, kept - produced));
        produced += got;
    }
    inflateEnd(&stream);
    if (result != Z_STREAM_END || produced != entry.fullSize)
        return fault(broken);
    if (std::uint32_t(crc) != entry.crc)
        return fault(QStringLiteral("its data do not match their checksum"));
    return out;
}
