// A ZIP archive in memory, over zlib's raw deflate.
#include "ZipArchive.h"

#include <QSet>

#include <zlib.h>

#include <cstdint>
#include <optional>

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

// Inflates exactly `size` bytes; nothing when the data is broken or inflates to another size.
std::optional<QByteArray> Inflate(const char* data, qsizetype length, qsizetype size) {
    z_stream stream{};
    if (inflateInit2(&stream, kRawDeflateWindow) != Z_OK)
        return std::nullopt;
    // One byte more than stated, to see an entry that inflates past its size.
    QByteArray out(size + 1, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream.avail_in = uInt(length);
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = inflate(&stream, Z_FINISH);
    const auto produced = qsizetype(stream.total_out);
    inflateEnd(&stream);
    if (result != Z_STREAM_END || produced != size)
        return std::nullopt;
    out.resize(size);
    return out;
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

std::variant<std::vector<ZipEntry>, ZipError> ReadZip(const QByteArray& archive,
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

    std::vector<ZipEntry> entries;
    QSet<QString> names;
    qsizetype total = 0;
    qsizetype at = directoryOffset;
    const qsizetype directoryEnd = directoryOffset + directorySize;
    for (int i = 0; i < count; ++i) {
        if (directoryEnd - at < kCentralHeaderSize || Get32(archive, at) != kCentralHeader)
            return broken(
                QStringLiteral("entry %1 of the archive's directory is broken").arg(i + 1));
        const std::uint16_t flags = Get16(archive, at + 8);
        const std::uint16_t method = Get16(archive, at + 10);
        const std::uint32_t crc = Get32(archive, at + 16);
        const qsizetype packedSize = Get32(archive, at + 20);
        const qsizetype fullSize = Get32(archive, at + 24);
        const qsizetype nameLength = Get16(archive, at + 28);
        const qsizetype skip = qsizetype(Get16(archive, at + 30)) + Get16(archive, at + 32);
        const qsizetype local = Get32(archive, at + 42);
        if (directoryEnd - at - kCentralHeaderSize < nameLength + skip)
            return broken(
                QStringLiteral("entry %1 of the archive's directory is broken").arg(i + 1));
        const QByteArray rawName = archive.mid(at + kCentralHeaderSize, nameLength);
        const QString name =
            (flags & kFlagUtf8) ? QString::fromUtf8(rawName) : QString::fromLatin1(rawName);
        at += kCentralHeaderSize + nameLength + skip;
        const auto fault = [&name](const QString& reason) { return ZipError{name, reason}; };

        if (names.contains(name))
            return fault(QStringLiteral("the archive holds two entries of this name"));
        names.insert(name);
        if (flags & kFlagEncrypted)
            return fault(QStringLiteral("it is encrypted"));
        if (method != kStored && method != kDeflated)
            return fault(QStringLiteral("it is compressed by method %1, not stored or deflated")
                             .arg(method));
        if (packedSize == 0xffffffff || fullSize == 0xffffffff || local == 0xffffffff)
            return fault(QStringLiteral("it is a ZIP64 entry"));
        if (fullSize > limits.entrySize || fullSize > limits.totalSize - total)
            return fault(
                QStringLiteral("it would unpack to %1 bytes, more than allowed").arg(fullSize));
        if (local > directoryOffset - kLocalHeaderSize || Get32(archive, local) != kLocalHeader)
            return fault(QStringLiteral("its local header is missing"));
        const qsizetype data =
            local + kLocalHeaderSize + Get16(archive, local + 26) + Get16(archive, local + 28);
        if (data > directoryOffset || packedSize > directoryOffset - data)
            return fault(QStringLiteral("its data reach past the end of the archive"));
        std::optional<QByteArray> content;
        if (method == kStored) {
            if (packedSize == fullSize)
                content = archive.mid(data, packedSize);
        } else {
            content = Inflate(archive.constData() + data, packedSize, fullSize);
        }
        if (!content)
            return fault(QStringLiteral("its data are broken or not of the stated size"));
        if (Crc32(*content) != crc)
            return fault(QStringLiteral("its data do not match their checksum"));
        total += fullSize;
        entries.push_back({name, *content});
    }
    return entries;
}
