// WAV sounds of a block, written and read back.
#include "SampleWav.h"

#include "SampleCsv.h"

#include <QtEndian>

#include <optional>

namespace {

constexpr quint16 kPcm = 1;
constexpr quint16 kChannels = 1;
constexpr quint16 kBitsPerSample = 8;
constexpr quint32 kRateHz = 1'000'000 / kSamplePeriodMicroseconds;
constexpr quint32 kFmtSize = 16;
// The chunks that are not the samples: "RIFF" and its size, "WAVE", "fmt " and its 16 bytes,
// "data" and its size.
constexpr qsizetype kHeaderSize = 44;

void AppendU16(QByteArray& bytes, quint16 value) {
    char raw[2];
    qToLittleEndian(value, raw);
    bytes.append(raw, 2);
}

void AppendU32(QByteArray& bytes, quint32 value) {
    char raw[4];
    qToLittleEndian(value, raw);
    bytes.append(raw, 4);
}

// Byte by byte, where the caller checked the length: GCC's bounds check under the sanitizers
// takes a QByteArray's data for the one-byte empty array that it may be.
quint32 LittleEndian(const QByteArray& bytes, qsizetype at, int size) {
    quint32 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | quint8(bytes.at(at + i));
    return value;
}

quint16 U16(const QByteArray& bytes, qsizetype at) {
    return quint16(LittleEndian(bytes, at, 2));
}

quint32 U32(const QByteArray& bytes, qsizetype at) {
    return LittleEndian(bytes, at, 4);
}

ReadError Refused(const QString& reason) {
    return {QString(), reason};
}

} // namespace

bool IsWav(const QByteArray& bytes) {
    return bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WAVE";
}

QByteArray WriteWav(const BlockRecord& block) {
    const auto frames = quint32(block.samples.size());
    // A chunk of odd size is followed by a pad byte, which the sizes inside it leave out.
    const quint32 pad = frames % 2;
    QByteArray bytes;
    bytes.reserve(kHeaderSize + qsizetype(frames + pad));
    bytes.append("RIFF");
    AppendU32(bytes, quint32(kHeaderSize) - 8 + frames + pad);
    bytes.append("WAVEfmt ");
    AppendU32(bytes, kFmtSize);
    AppendU16(bytes, kPcm);
    AppendU16(bytes, kChannels);
    AppendU32(bytes, kRateHz);
    AppendU32(bytes, kRateHz * kChannels * kBitsPerSample / 8);
    AppendU16(bytes, kChannels * kBitsPerSample / 8);
    AppendU16(bytes, kBitsPerSample);
    bytes.append("data");
    AppendU32(bytes, frames);
    bytes.append(reinterpret_cast<const char*>(block.samples.data()), qsizetype(frames));
    if (pad)
        bytes.append('\0');
    return bytes;
}

BlockRead ReadWavBlocks(const QByteArray& bytes) {
    if (!IsWav(bytes))
        return Refused(QStringLiteral("the file is not a WAV sound (RIFF WAVE)"));
    std::optional<qsizetype> format;
    std::optional<std::pair<qsizetype, quint32>> data;
    // The chunks one after another, each padded to an even size; any other chunk is passed
    // over.
    for (qsizetype at = 12; at + 8 <= bytes.size() && !data;) {
        const QByteArray id = bytes.mid(at, 4);
        const quint32 size = U32(bytes, at + 4);
        if (quint64(size) > quint64(bytes.size() - at - 8))
            return Refused(QStringLiteral("the chunk \"%1\" is longer than the file")
                               .arg(QString::fromLatin1(id)));
        if (id == "fmt ") {
            if (size < kFmtSize)
                return Refused(QStringLiteral("the chunk \"fmt \" is too short"));
            format = at + 8;
        } else if (id == "data") {
            data = std::pair{at + 8, size};
        }
        at += 8 + qsizetype(size) + qsizetype(size % 2);
    }
    if (!format || !data)
        return Refused(QStringLiteral("the sound has no \"fmt \" or no \"data\" chunk"));
    const quint16 encoding = U16(bytes, *format);
    const quint16 channels = U16(bytes, *format + 2);
    const quint32 rate = U32(bytes, *format + 4);
    const quint16 bits = U16(bytes, *format + 14);
    if (encoding != kPcm || bits != kBitsPerSample)
        return Refused(QStringLiteral("the sound is not 8-bit PCM"));
    if (channels != kChannels)
        return Refused(QStringLiteral("the sound has %1 channels, not 1").arg(channels));
    if (rate != kRateHz)
        return Refused(QStringLiteral("the sound is sampled at %1 Hz, not %2 Hz (the device's)")
                           .arg(rate)
                           .arg(kRateHz));
    if (data->second != kSampleFileLines)
        return Refused(QStringLiteral("the sound has %1 samples, not one block's %2")
                           .arg(data->second)
                           .arg(kSampleFileLines));
    ReadBlock block;
    block.number = 1;
    for (std::size_t i = 0; i < block.samples.size(); ++i)
        block.samples[i] = std::uint8_t(bytes[data->first + qsizetype(i)]);
    return BlockList{block};
}
