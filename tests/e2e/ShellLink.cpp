// Reads the parts of a Windows shortcut that decide what starts, and where.
#include "ShellLink.h"

#include <QtEndian>

namespace {

constexpr quint32 kHeaderSize = 0x4c;
constexpr qsizetype kFlagsOffset = 20;
constexpr quint32 kHasTargetIdList = 0x01;
constexpr quint32 kHasLinkInfo = 0x02;
constexpr quint32 kHasName = 0x04;
constexpr quint32 kHasRelativePath = 0x08;
constexpr quint32 kHasWorkingFolder = 0x10;
constexpr quint32 kHasArguments = 0x20;
constexpr quint32 kIsUnicode = 0x80;
// The link info's fields, from its start.
constexpr qsizetype kInfoHeaderSizeOffset = 4;
constexpr qsizetype kInfoFlagsOffset = 8;
constexpr quint32 kHasLocalBasePath = 0x01;
constexpr qsizetype kLocalBasePathOffset = 16;
constexpr qsizetype kLocalBasePathUnicodeOffset = 28;
// A link info header this long or longer also gives the base path in UTF-16.
constexpr quint32 kUnicodeInfoHeaderSize = 0x24;

// Little-endian reads that fail, rather than read past the end, on a short file.
class Reader {
public:
    explicit Reader(const QByteArray& bytes)
        : bytes_(bytes) {}

    template <typename T> std::optional<T> at(qsizetype offset) const {
        if (offset < 0 || offset + qsizetype(sizeof(T)) > bytes_.size())
            return std::nullopt;
        return qFromLittleEndian<T>(bytes_.constData() + offset);
    }

    // A NUL-terminated string of 8-bit characters (`wide` false) or of UTF-16 units.
    std::optional<QString> terminated(qsizetype offset, bool wide) const {
        QString text;
        for (qsizetype at = offset;; at += wide ? 2 : 1) {
            std::optional<quint16> unit;
            if (wide)
                unit = this->at<quint16>(at);
            else if (const auto byte = this->at<quint8>(at))
                unit = *byte;
            if (!unit)
                return std::nullopt;
            if (*unit == 0)
                return text;
            text.append(QChar(char16_t(*unit)));
        }
    }

    // A string of the string data: a count of characters, then as many of them.
    std::optional<QString> counted(qsizetype& offset, bool wide) const {
        const auto count = at<quint16>(offset);
        if (!count)
            return std::nullopt;
        offset += 2;
        const qsizetype length = qsizetype(*count) * (wide ? 2 : 1);
        if (offset + length > bytes_.size())
            return std::nullopt;
        const char* data = bytes_.constData() + offset;
        offset += length;
        return wide ? QString::fromUtf16(reinterpret_cast<const char16_t*>(data), *count)
                    : QString::fromLatin1(data, *count);
    }

private:
    const QByteArray& bytes_;
};

} // namespace

std::optional<ShellLink> ReadShellLink(const QByteArray& bytes) {
    const Reader read(bytes);
    const auto flags = read.at<quint32>(kFlagsOffset);
    if (read.at<quint32>(0) != kHeaderSize || !flags)
        return std::nullopt;
    const bool wide = *flags & kIsUnicode;
    qsizetype offset = kHeaderSize;
    if (*flags & kHasTargetIdList) {
        const auto size = read.at<quint16>(offset);
        if (!size)
            return std::nullopt;
        offset += 2 + *size;
    }
    ShellLink link;
    if (*flags & kHasLinkInfo) {
        const auto size = read.at<quint32>(offset);
        const auto headerSize = read.at<quint32>(offset + kInfoHeaderSizeOffset);
        const auto infoFlags = read.at<quint32>(offset + kInfoFlagsOffset);
        if (!size || !headerSize || !infoFlags || !(*infoFlags & kHasLocalBasePath))
            return std::nullopt;
        const bool widePath = *headerSize >= kUnicodeInfoHeaderSize;
        const auto pathAt = read.at<quint32>(
            offset + (widePath ? kLocalBasePathUnicodeOffset : kLocalBasePathOffset));
        const auto path = pathAt ? read.terminated(offset + *pathAt, widePath) : std::nullopt;
        if (!path)
            return std::nullopt;
        link.target = *path;
        offset += *size;
    }
    for (const quint32 flag : {kHasName, kHasRelativePath, kHasWorkingFolder, kHasArguments}) {
        if (!(*flags & flag))
            continue;
        const auto text = read.counted(offset, wide);
        if (!text)
            return std::nullopt;
        // Wine counts a terminating NUL that Windows leaves out.
        const QString value = text->endsWith(QChar(u'\0')) ? text->chopped(1) : *text;
        if (flag == kHasWorkingFolder)
            link.workingFolder = value;
        else if (flag == kHasArguments)
            link.arguments = value;
    }
    return link;
}
