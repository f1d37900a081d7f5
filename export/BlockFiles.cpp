// Reading blocks back, every size and value checked: a file is outside input.
#include "BlockFiles.h"

#include "DeviceFacts.h"
#include "SampleCsv.h"
#include "SigrokSession.h"

#include <QByteArrayView>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>
#include <optional>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr int kHighestCode = device::kTopCode;
// The longest line a text format has a use for: a JSON line of 501 values and its fields.
constexpr qsizetype kLongestLine = 64 * 1024;
constexpr std::size_t kBlockLines = kSampleFileLines;
// Block numbers beyond this are no count of blocks anyone took.
constexpr double kHighestBlockNumber = 1e9;
// A time or volts cell may round its exact value, but never by half a step of its column:
// 0.1 ms of time (one decimal) or 0.01 V (two decimals).
constexpr double kTimeSlackMs = 0.05;
constexpr double kVoltsSlack = 0.005;
// The longest trigger name a file may give.
constexpr qsizetype kLongestTrigger = 16;
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

ReadError AtLine(qsizetype line, const QString& reason) {
    return {QStringLiteral("line %1").arg(line), reason};
}

// The text without a UTF-8 byte order mark before it.
QByteArrayView WithoutMark(const QByteArray& text) {
    QByteArrayView view(text);
    return view.startsWith(kByteOrderMark) ? view.sliced(3) : view;
}

bool IsBlank(QByteArrayView line) {
    for (const char c : line)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return false;
    return true;
}

// Walks the lines of a text, ended by LF or CR LF, numbered from 1, after any byte order mark.
class Lines {
public:
    explicit Lines(const QByteArray& text)
        : text_(WithoutMark(text)) {}

    // The next line without its end, or nothing at the end of the text.
    std::optional<QByteArrayView> next() {
        if (at_ >= text_.size())
            return std::nullopt;
        qsizetype end = text_.indexOf('\n', at_);
        if (end < 0)
            end = text_.size();
        QByteArrayView line = text_.sliced(at_, end - at_);
        if (line.endsWith('\r'))
            line.chop(1);
        at_ = end + 1;
        ++number_;
        return line;
    }
    qsizetype number() const { return number_; }
    // Whether all that follows the line just read is blank lines.
    bool onlyBlankLeft() const { return at_ >= text_.size() || IsBlank(text_.sliced(at_)); }

private:
    QByteArrayView text_;
    qsizetype at_ = 0;
    qsizetype number_ = 0;
};

// A decimal number as text: digits, a point and a sign, with nothing around them.
std::optional<double> Decimal(QByteArrayView text) {
    if (text.isEmpty() || text.size() > 32)
        return std::nullopt;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+'))
            return std::nullopt;
    bool ok = false;
    const double value = text.toByteArray().toDouble(&ok);
    return ok && std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// A whole number written in any decimal form ("74", "74.0"), whatever its range.
std::optional<double> Whole(QByteArrayView text) {
    const auto value = Decimal(text);
    return value && *value == std::floor(*value) ? value : std::nullopt;
}

// A value 0 to 255.
std::optional<std::uint8_t> Code(QByteArrayView text) {
    const auto value = Whole(text);
    if (!value || *value < 0 || *value > kHighestCode)
        return std::nullopt;
    return std::uint8_t(*value);
}

QString NotACode() {
    return QStringLiteral("the value is not a whole number from 0 to %1").arg(kHighestCode);
}

// Why `value` is no block number, in the words of the case; nothing when it is one.
std::optional<QString> BlockNumberProblem(std::optional<double> value, const QString& what) {
    if (!value)
        return QStringLiteral("%1 is not a whole number").arg(what);
    if (*value < 1)
        return QStringLiteral("%1 is %2; blocks are numbered from 1").arg(what).arg(*value);
    if (*value > kHighestBlockNumber)
        return QStringLiteral("%1 is %2, more than %3")
            .arg(what)
            .arg(*value, 0, 'f', 0)
            .arg(kHighestBlockNumber, 0, 'f', 0);
    return std::nullopt;
}

// A trigger as the capture names one: lower-case letters, digits and '-'.
bool IsTriggerName(const QString& text) {
    if (text.isEmpty() || text.size() > kLongestTrigger)
        return false;
    for (const QChar c : text)
        if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-'))
            return false;
    return true;
}

// Refuses what is longer than any line of a real file, before it is looked at.
std::optional<ReadError> TooLong(QByteArrayView line, qsizetype number) {
    if (line.size() <= kLongestLine)
        return std::nullopt;
    return AtLine(number, QStringLiteral("the line is longer than %1 bytes").arg(kLongestLine));
}

// A blank line is the end of the file, which only blank lines may follow.
std::optional<ReadError> BlankInside(const Lines& lines) {
    if (lines.onlyBlankLeft())
        return std::nullopt;
    return AtLine(lines.number(), QStringLiteral("a blank line comes before more rows"));
}

// The fields of a CSV row (RFC 4180): separated by commas, each bare or in double quotes with
// a quote inside written twice. Nothing when a quote is not closed or text follows one.
std::optional<QList<QByteArray>> CsvFields(QByteArrayView row) {
    QList<QByteArray> fields;
    qsizetype at = 0;
    while (true) {
        QByteArray field;
        if (at < row.size() && row[at] == '"') {
            ++at;
            while (true) {
                const qsizetype quote = row.indexOf('"', at);
                if (quote < 0)
                    return std::nullopt;
                field += row.sliced(at, quote - at).toByteArray();
                at = quote + 1;
                if (at < row.size() && row[at] == '"') {
                    field += '"';
                    ++at;
                    continue;
                }
                break;
            }
            if (at < row.size() && row[at] != ',')
                return std::nullopt;
        } else {
            qsizetype comma = row.indexOf(',', at);
            if (comma < 0)
                comma = row.size();
            field = row.sliced(at, comma - at).toByteArray();
            if (field.contains('"'))
                return std::nullopt;
            at = comma;
        }
        fields << field;
        if (at >= row.size())
            return fields;
        ++at; // the comma
    }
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
        if (IsBlank(*line)) {
            if (const auto error = BlankInside(lines))
                return *error;
            break;
        }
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
                      QStringLiteral("the file ends inside block %1, after %2 of its %3 lines")
                          .arg(blocks.size() + 1)
                          .arg(filled)
                          .arg(kBlockLines));
    return blocks;
}

BlockRead ReadCsvBlocks(const QByteArray& text) {
    static const QList<QByteArray> kColumns{"index", "time_ms", "raw", "volts"};
    Lines lines(text);
    const auto header = lines.next();
    if (!header)
        return ReadError{QString(), QStringLiteral("the file is empty")};
    if (const auto error = TooLong(*header, 1))
        return *error;
    const auto names = CsvFields(*header);
    const bool withBlock = names && names->size() == kColumns.size() + 1 &&
                           names->front() == "block" && names->sliced(1) == kColumns;
    if (!withBlock && (!names || *names != kColumns))
        return AtLine(1, QStringLiteral("the header is not one of ours: expected %1, or %2")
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
        if (IsBlank(*line)) {
            if (const auto error = BlankInside(lines))
                return *error;
            break;
        }
        const auto row = CsvFields(*line);
        if (!row)
            return AtLine(number, QStringLiteral("a quoted field is not closed, or text "
                                                 "follows its closing quote"));
        if (row->size() != fields)
            return AtLine(
                number,
                QStringLiteral("the row has %1 fields, not %2").arg(row->size()).arg(fields));
        if (withBlock) {
            const auto given = Whole((*row)[0]);
            if (const auto problem = BlockNumberProblem(given, QStringLiteral("the block number")))
                return AtLine(number, *problem);
            const int blockNumber = int(*given);
            if (filled == 0)
                block.number = blockNumber;
            else if (blockNumber != block.number)
                return AtLine(number, QStringLiteral("block %1 begins after %2 of the %3 rows "
                                                     "of block %4")
                                          .arg(blockNumber)
                                          .arg(filled)
                                          .arg(kBlockLines)
                                          .arg(block.number));
        }
        if (Whole((*row)[first]) != double(filled))
            return AtLine(number, QStringLiteral("the index is not %1").arg(filled));
        const auto time = Decimal((*row)[first + 1]);
        const auto volts = Decimal((*row)[first + 3]);
        if (!time || !volts)
            return AtLine(number, QStringLiteral("the time or the volts are not a number"));
        const auto code = Code((*row)[first + 2]);
        if (!code)
            return AtLine(number, NotACode());
        // A cell edited by hand must not be overruled in silence by its neighbour.
        const double expectedTime = double(filled) * kSamplePeriodMicroseconds / 1000;
        if (std::abs(*time - expectedTime) > kTimeSlackMs)
            return AtLine(number, QStringLiteral("the time %1 ms is not that of sample %2 "
                                                 "(%3 ms)")
                                      .arg(QString::fromLatin1((*row)[first + 1]))
                                      .arg(filled)
                                      .arg(expectedTime));
        const double expectedVolts = double(*code) / kUnitsPerVolt;
        if (std::abs(*volts - expectedVolts) > kVoltsSlack)
            return AtLine(number, QStringLiteral("the volts %1 are not those of the raw value "
                                                 "%2 (%3 V)")
                                      .arg(QString::fromLatin1((*row)[first + 3]))
                                      .arg(*code)
                                      .arg(expectedVolts, 0, 'f', 2));
        block.samples[filled++] = *code;
        if (filled == kBlockLines) {
            if (!withBlock)
                block.number = int(blocks.size()) + 1;
            blocks.push_back(block);
            filled = 0;
        }
    }
    if (filled != 0 || blocks.empty())
        return AtLine(lines.number(),
                      QStringLiteral("the file ends inside a block, after %1 of its %2 rows")
                          .arg(filled)
                          .arg(kBlockLines));
    return blocks;
}

namespace {

// The block's number, time, trigger and level from a JSON line, where it has them: a member
// that is absent or null says nothing.
std::optional<QString> ReadJsonFacts(const QJsonObject& object, ReadBlock& block) {
    const QJsonValue number = object.value(QLatin1String("block"));
    if (!number.isUndefined() && !number.isNull()) {
        std::optional<double> whole;
        if (number.isDouble() && number.toDouble() == std::floor(number.toDouble()))
            whole.emplace(number.toDouble());
        if (const auto problem = BlockNumberProblem(whole, QStringLiteral("\"block\"")))
            return problem;
        block.number = int(number.toDouble());
    }
    const QJsonValue fetched = object.value(QLatin1String("fetched"));
    if (!fetched.isUndefined() && !fetched.isNull()) {
        const QDateTime time = QDateTime::fromString(fetched.toString(), Qt::ISODateWithMs);
        if (!fetched.isString() || !time.isValid())
            return QStringLiteral("\"fetched\" is not a time such as 2026-12-22T07:50:01.123Z");
        block.fetched = time.toUTC();
    }
    const QJsonValue trigger = object.value(QLatin1String("trigger"));
    if (!trigger.isUndefined() && !trigger.isNull()) {
        if (!trigger.isString() || !IsTriggerName(trigger.toString()))
            return QStringLiteral("\"trigger\" is not a trigger's name such as rise-a");
        block.trigger = trigger.toString();
    }
    const QJsonValue level = object.value(QLatin1String("level"));
    if (!level.isUndefined() && !level.isNull()) {
        const double given = level.toDouble(-1);
        if (!level.isDouble() || given < 0 || given > kHighestCode || given != std::floor(given))
            return QStringLiteral("\"level\" is not a whole number from 0 to %1").arg(kHighestCode);
        block.level = int(given);
    }
    return std::nullopt;
}

} // namespace

BlockRead ReadJsonlBlocks(const QByteArray& text) {
    BlockList blocks;
    Lines lines(text);
    while (const auto line = lines.next()) {
        const qsizetype number = lines.number();
        if (IsBlank(*line))
            continue;
        if (const auto error = TooLong(*line, number))
            return *error;
        QJsonParseError parse{};
        const QJsonDocument document = QJsonDocument::fromJson(line->toByteArray(), &parse);
        if (parse.error != QJsonParseError::NoError || !document.isObject())
            return AtLine(number, QStringLiteral("the line is not a JSON object"));
        const QJsonObject object = document.object();
        ReadBlock block;
        block.number = int(blocks.size()) + 1;
        if (const auto problem = ReadJsonFacts(object, block))
            return AtLine(number, *problem);
        const QJsonArray samples = object.value(QLatin1String("samples")).toArray();
        if (samples.size() != qsizetype(kBlockLines))
            return AtLine(
                number,
                QStringLiteral("\"samples\" is not an array of %1 values").arg(kBlockLines));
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

bool LooksLikeJsonl(const QByteArray& bytes) {
    for (const char c : WithoutMark(bytes)) {
        if (c == '{')
            return true;
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return false;
    }
    return false;
}

bool LooksLikeCsv(const QByteArray& bytes) {
    // JSON lines have commas in their first line too.
    if (LooksLikeJsonl(bytes))
        return false;
    const QByteArrayView text = WithoutMark(bytes);
    const qsizetype end = text.indexOf('\n');
    const QByteArrayView first = text.first(end < 0 ? text.size() : end);
    // A header is text: the binary formats (a WAV's, say) have control bytes before any end
    // of line.
    for (const char c : first)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r')
            return false;
    return first.contains(',');
}

namespace {

// The bytes of a regular file, at most one past the largest file read; anything else (a FIFO,
// a device, a folder) refused by what it is, before anything is read from it.
std::variant<QByteArray, QString> RegularFileBytes(const QString& fileName) {
    const QString notAFile =
        QStringLiteral("it is not a regular file (a FIFO, a device or a socket), as a saved "
                       "file is");
    const QFileInfo info(fileName);
    if (info.isDir())
        return QStringLiteral("it is a folder");
    if (info.exists() && !info.isFile())
        return notAFile;
    QFile file;
#ifdef Q_OS_UNIX
    // Opened without waiting and looked at through the descriptor, so that a FIFO put in the
    // file's place after the look above cannot hold the program either.
    const QByteArray path = QFile::encodeName(fileName);
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return S_ISDIR(status.st_mode) ? QStringLiteral("it is a folder") : notAFile;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return file.errorString();
    }
#else
    file.setFileName(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
#endif
    // One byte past the limit, so that a larger file is seen as such.
    QByteArray bytes = file.read(kLargestBlockFile + 1);
    if (file.error() != QFileDevice::NoError)
        return file.errorString();
    return bytes;
}

} // namespace

std::variant<BlockList, QString> ReadBlockFile(const QString& fileName,
                                               BlockRead (*read)(const QByteArray& bytes)) {
    const auto failed = [&fileName](const QString& where, const QString& reason) {
        const QString shown = Shown(fileName);
        return where.isEmpty()
                   ? QStringLiteral("Could not read blocks from \"%1\": %2.").arg(shown, reason)
                   : QStringLiteral("Could not read blocks from \"%1\", %2: %3.")
                         .arg(shown, where, reason);
    };
    const auto bytes = RegularFileBytes(fileName);
    if (const auto* reason = std::get_if<QString>(&bytes))
        return failed(QString(), *reason);
    if (std::get<QByteArray>(bytes).size() > kLargestBlockFile)
        return failed(
            QString(),
            QStringLiteral("the file is larger than %1 MiB").arg(kLargestBlockFile >> 20));
    auto blocks = read(std::get<QByteArray>(bytes));
    if (const auto* error = std::get_if<ReadError>(&blocks))
        return failed(error->where, error->reason);
    return std::get<BlockList>(std::move(blocks));
}
