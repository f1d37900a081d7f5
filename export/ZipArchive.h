// A ZIP archive in memory: written with each entry deflated, read with every size bounded.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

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

// The entries of a ZIP archive, stored or deflated, each checked against its CRC-32 and its
// stated size; never more bytes than `limits` allow. Encrypted, split and ZIP64 archives, and
// two entries of one name, are refused.
std::variant<std::vector<ZipEntry>, ZipError> ReadZip(const QByteArray& archive,
                                                      const ZipLimits& limits = {});
