// Reading blocks back, every size and value checked: a file is outside input.
#include "BlockFiles.h"

#include "DeviceFacts.h"
#include "SampleCsv.h"
#include "SigrokSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>
#include <optional>

namespace {

constexpr int kHighestCode = device::kTopCode;
// The longest line a text format has a use for: a JSON line of 501 values and its fields.
constexpr qsizetype kLongestLine = 64 * 1024;
constexpr std::size_t kBlockLines = kSampleFileLines;

ReadError AtLine(qsizetype line, const QString& reason) {
    return {QStringLiteral("line %1").arg(line), reason};
}

// Walks the lines of a text, ended by LF or CR LF, numbered from 1.
class Lines {
public:
    explicit Lines(const QByteArray& text)
        : text_(text) {}

    // The next line without its end, or nothing at the end of the text.
    std::optional<QByteArray> next() {
        if (at_ >= text_.size())
            return std::nullopt;
        qsizetype end = text_.indexOf('\n', at_);
        if (end < 0)
            end = text_.size();
        QByteArray line = text_.mid(at_, end - at_);
        if (line.endsWith('\r'))
            line.chop(1);
        at_ = end + 1;
        ++number_;
        return line;
    }
    qsizetype number() const { return number_; }

private:
    const QByteArray& text_;
    qsizetype at_ = 0;
    qsizetype number_ = 0;
};

// A value 0 to 255 written in decimal digits alone.
std::optional<std::uint8_t> Code(const QByteArray& text) {
    if (text.isEmpty() || text.size() > 3)
        return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > kHighestCode)
        return std::nullopt;
    return std::uint8_t(value);
}

std::optional<int> WholeNumber(const QByteArray& text) {
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

bool IsNumber(const QByteArray& text) {
    bool ok = false;
    return std::isfinite(text.toDouble(&ok)) && ok;
}

QString NotACode() {
    return QStringLiteral("the value is not a whole number from 0 to 255");
}

// Refuses what is longer than any line of a real file, before it is looked at.
std::optional<ReadError> TooLong(const QByteArray& line, qsizetype number) {
    if (line.size() <= kLongestLine)
        return std::nullopt;
    return AtLine(number, QStringLiteral("the line is longer than %1 bytes").arg(kLongestLine));
}

QString Shown(const QString& fileName) {
    return QDir::toNativeSeparators(fileName);
}

} // namespace

BlockRead ReadDatBlocks(const QByteArray& text) {
    BlockList blocks;
    Lines lines(text);
    ReadBlock block;
    std::size_t filled = 0;
    while (const auto line = lines.next()) {
        if (const auto error = TooLong(*line, lines.number()))
            return *error;
        const auto code = Code(*line);
        if (!code)
            return AtLine(lines.number(), NotACode());
        block.samples[filled++] = *code;
        if (filled == kBlockLines) {
            block.number = int(blocks.size()) + 1;
            blocks.push_back(block);
            filled = 0;
        }
    }
    if (blocks.empty() && filled == 0)
        return ReadError{QString(), QStringLiteral("the file is empty")};
    if (filled != 0)
        return AtLine(lines.number(),
                      QStringLiteral("the file ends inside block %1, after %2 of its 501 lines")
                          .arg(blocks.size() + 1)
                          .arg(filled));
    return blocks;
}

BlockRead ReadCsvBlocks(const QByteArray& text) {
    Lines lines(text);
    const auto header = lines.next();
    if (!header)
        return ReadError{QString(), QStringLiteral("the file is empty")};
    const bool withBlock = *header + "\r\n" == CsvHeader(true);
    if (!withBlock && *header + "\r\n" != CsvHeader(false))
        return AtLine(1, QStringLiteral("the header is not \"%1\" or \"%2\"")
                             .arg(QString::fromLatin1(CsvHeader(false).trimmed()),
                                  QString::fromLatin1(CsvHeader(true).trimmed())));
    const int fields = withBlock ? 5 : 4;
    const int first = withBlock ? 1 : 0;
    BlockList blocks;
    ReadBlock block;
    std::size_t filled = 0;
    while (const auto line = lines.next()) {
        const qsizetype number = lines.number();
        if (const auto error = TooLong(*line, number))
            return *error;
        const QList<QByteArray> row = line->split(',');
        if (row.size() != fields)
            return AtLine(
                number,
                QStringLiteral("the row has %1 fields, not %2").arg(row.size()).arg(fields));
        if (withBlock) {
            const auto blockNumber = WholeNumber(row[0]);
            if (!blockNumber || *blockNumber < 1)
                return AtLine(number, QStringLiteral("the block number is not a whole number "
                                                     "from 1"));
            if (filled == 0)
                block.number = *blockNumber;
            else if (*blockNumber != block.number)
                return AtLine(number, QStringLiteral("block %1 begins after %2 of the 501 rows "
                                                     "of block %3")
                                          .arg(*blockNumber)
                                          .arg(filled)
                                          .arg(block.number));
        }
        if (WholeNumber(row[first]) != int(filled))
            return AtLine(number, QStringLiteral("the index is not %1").arg(filled));
        if (!IsNumber(row[first + 1]) || !IsNumber(row[first + 3]))
            return AtLine(number, QStringLiteral("the time or the volts are not a number"));
        const auto code = Code(row[first + 2]);
        if (!code)
            return AtLine(number, NotACode());
        block.samples[filled++] = *code;
        if (filled == kBlockLines) {
            if (!withBlock)
                block.number = int(blocks.size()) + 1;
            blocks.push_back(block);
            filled = 0;
        }
    }
    if (filled != 0 || blocks.empty())
        return AtLine(
            lines.number(),
            QStringLiteral("the file ends inside a block, after %1 of its 501 rows").arg(filled));
    return blocks;
}

BlockRead ReadJsonlBlocks(const QByteArray& text) {
    BlockList blocks;
    Lines lines(text);
    while (const auto line = lines.next()) {
        const qsizetype number = lines.number();
        if (line->trimmed().isEmpty())
            continue;
        if (const auto error = TooLong(*line, number))
            return *error;
        QJsonParseError parse{};
        const QJsonDocument document = QJsonDocument::fromJson(*line, &parse);
        if (parse.error != QJsonParseError::NoError || !document.isObject())
            return AtLine(number, QStringLiteral("the line is not a JSON object"));
        const QJsonObject object = document.object();
        ReadBlock block;
        block.number = int(blocks.size()) + 1;
        if (object.contains(QLatin1String("block"))) {
            const QJsonValue value = object.value(QLatin1String("block"));
            const double given = value.toDouble(-1);
            if (!value.isDouble() || given < 1 || given > 1e9 || given != std::floor(given))
                return AtLine(number, QStringLiteral("\"block\" is not a whole number from 1"));
            block.number = int(given);
        }
        const QJsonArray samples = object.value(QLatin1String("samples")).toArray();
        if (samples.size() != qsizetype(kBlockLines))
            return AtLine(number, QStringLiteral("\"samples\" is not an array of 501 values"));
        for (qsizetype i = 0; i < samples.size(); ++i) {
            const double value = samples[i].toDouble(-1);
            if (!samples[i].isDouble() || value < 0 || value > kHighestCode ||
                value != std::floor(value))
                return AtLine(number, QStringLiteral("sample %1: %2").arg(i).arg(NotACode()));
            block.samples[std::size_t(i)] = std::uint8_t(value);
        }
        blocks.push_back(block);
    }
    if (blocks.empty())
        return ReadError{QString(), QStringLiteral("the file holds no block")};
    return blocks;
}

std::variant<BlockList, QString> ReadBlockFile(const QString& fileName,
                                               BlockRead (*read)(const QByteArray& bytes)) {
    const auto failed = [&fileName](const QString& where, const QString& reason) {
        const QString shown = Shown(fileName);
        return where.isEmpty()
                   ? QStringLiteral("Could not read blocks from \"%1\": %2.").arg(shown, reason)
                   : QStringLiteral("Could not read blocks from \"%1\", %2: %3.")
                         .arg(shown, where, reason);
    };
    QFile file(fileName);
    if (QFileInfo(fileName).isDir())
        return failed(QString(), QStringLiteral("it is a folder"));
    if (!file.open(QIODevice::ReadOnly))
        return failed(QString(), file.errorString());
    // Read one byte past the limit, so that a larger file (or an endless device) is seen as such.
    const QByteArray bytes = file.read(kLargestBlockFile + 1);
    if (file.error() != QFileDevice::NoError)
        return failed(QString(), file.errorString());
    if (bytes.size() > kLargestBlockFile)
        return failed(
            QString(),
            QStringLiteral("the file is larger than %1 MiB").arg(kLargestBlockFile >> 20));
    auto blocks = read(bytes);
    if (const auto* error = std::get_if<ReadError>(&blocks))
        return failed(error->where, error->reason);
    return std::get<BlockList>(std::move(blocks));
}
