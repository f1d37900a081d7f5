// A ZIP archive in memory: written with each entry deflated, read with every size bounded.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

struct ZipEntry {
    QString name;
    QByteArray data;
};

// The archive of `entries`, in that order, each deflated and dated `modified` (local time,
// as ZIP keeps it).
QByteArray WriteZip(std::span<const ZipEntry> entries, const QDateTime& modified);

// What an archive may hold before it is refused: an archive is outside input, and a small one
// can claim or inflate to any size.
struct ZipLimits {
    int entries = 64;
    qsizetype entrySize = qsizetype(16) << 20;
    qsizetype totalSize = qsizetype(64) << 20;
};

struct ZipError {
    // The entry at fault, empty where the archive's own structure is.
    QString entry;
    QString reason;
};

// An entry as the archive's directory states it; its data are unpacked on demand.
struct ZipEntryInfo {
    QString name;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    qsizetype packedSize = 0;
    qsizetype fullSize = 0;
    // Where the entry's packed data start in the archive.
    qsizetype dataAt = 0;
};

// The entries of a ZIP archive, stored or deflated, as its directory states them, each
// checked to lie inside the archive and to claim no more than `limits` allow; nothing is
// unpacked. Encrypted, split and ZIP64 archives, and two entries of one name, are refused.
std::variant<std::vector<ZipEntryInfo>, ZipError> ReadZipDirectory(const QByteArray& archive,
                                                                   const ZipLimits& limits = {});

// The first `keep` bytes of `entry` (all of them when it holds fewer), unpacked through a
// small buffer: the whole entry is checked against its CRC-32 and its stated size, but only
// what is kept is held in memory.
std::variant<QByteArray, ZipError> UnpackZipEntry(const QByteArray& archive,
                                                  const ZipEntryInfo& entry, qsizetype keep);
