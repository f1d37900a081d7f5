// varn-scope-capture's command line.
#include "CaptureOptions.h"

#include "BlockAverage.h"

#include "Acquisition.h"
#include "DeviceFacts.h"
#include "DeviceProtocol.h"
#include "ProgramOptions.h"

#include <QCommandLineParser>
#include <QFileInfo>

#include <array>
#include <cmath>
#include <filesystem>
#include <string_view>

namespace {

constexpr double kLongestTimeoutSeconds = 86400.0 * 365;
// A picture 16 times the plot is some 8700 by 4400 pixels: enough for any print.
constexpr int kLargestScale = 16;

const QCommandLineOption kTrigger(
    {QStringLiteral("t"), QStringLiteral("trigger")},
    QStringLiteral("free (the default), rise-a, fall-a, rise-b, fall-b, rise-d0 or fall-d0."),
    QStringLiteral("mode"), QStringLiteral("free"));
const QCommandLineOption kLevel({QStringLiteral("l"), QStringLiteral("level")},
                                QStringLiteral("Trigger level of rise-a to fall-b: 1 to 254 "
                                               "(default 128), or volts such as 2.5V."),
                                QStringLiteral("level"), QStringLiteral("128"));
const QCommandLineOption kCount({QStringLiteral("n"), QStringLiteral("count")},
                                QStringLiteral("Whole blocks to take (default 1); 0 until "
                                               "interrupted."),
                                QStringLiteral("n"), QStringLiteral("1"));
const QCommandLineOption kTimeout(QStringLiteral("timeout"),
                                  QStringLiteral("Seconds each block may take from the arm to "
                                                 "the device's ready byte (default: no limit)."),
                                  QStringLiteral("s"));
const QCommandLineOption kOutput({QStringLiteral("o"), QStringLiteral("output")},
                                 QStringLiteral("Where the blocks go: - (standard output, the "
                                                "default), a file, or a pattern such as "
                                                "block-%04d.dat that numbers them from 1."),
                                 QStringLiteral("file"), QStringLiteral("-"));
// Names as a list for a sentence: "dat, csv or jsonl".
QString Sentence(QStringList names) {
    const QString last = names.takeLast();
    return names.isEmpty() ? last
                           : names.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

QString FormatNames() {
    QStringList names;
    for (const BlockFormat& format : BlockFormats())
        names << FormatName(format);
    return Sentence(names);
}

// The formats -i reads, for its help: "dat, csv, jsonl or sr".
QString ReadableNames() {
    QStringList names;
    for (const BlockFormat* format : ReadableFormats())
        names << FormatName(*format);
    return Sentence(names);
}

// The formats that put several blocks in one file, for a sentence: "csv, jsonl and
// measurements".
QString RowFormatNames() {
    QStringList names;
    for (const BlockFormat& format : BlockFormats())
        if (format.blocks == BlocksPerFile::Several)
            names << FormatName(format);
    const QString last = names.takeLast();
    return names.isEmpty() ? last
                           : names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

const QCommandLineOption
    kFormat({QStringLiteral("f"), QStringLiteral("format")},
            QStringLiteral("%1 (the first is the default; see Formats).").arg(FormatNames()),
            QStringLiteral("format"), FormatName(BlockFormats().front()));
const QCommandLineOption kScale(QStringLiteral("scale"),
                                QStringLiteral("Pixels per plot pixel for -f png: 1 (the default) "
                                               "to 16."),
                                QStringLiteral("n"), QStringLiteral("1"));
const QCommandLineOption kAverage(QStringLiteral("average"),
                                  QStringLiteral("Writes each block as the average of n fetches, "
                                                 "2 to 256, sample by sample (not dat or wav, "
                                                 "which hold whole codes)."),
                                  QStringLiteral("n"));
const QCommandLineOption kWindow(QStringLiteral("window"),
                                 QStringLiteral("The window function of -f spectrum: hann (the "
                                                "default), flattop (for amplitudes) or rect."),
                                 QStringLiteral("name"), QStringLiteral("hann"));
const QCommandLineOption kInput({QStringLiteral("i"), QStringLiteral("input")},
                                QStringLiteral("Takes the blocks from a saved file (%1) instead "
                                               "of the device; no port is opened.")
                                    .arg(ReadableNames()),
                                QStringLiteral("file"));
const QCommandLineOption kMeasure(QStringLiteral("measure"),
                                  QStringLiteral("Adds every block's measurements (jsonl) and "
                                                 "sums them up at the end."));
const QCommandLineOption
    kListPorts(QStringLiteral("list-ports"),
               QStringLiteral("Lists the serial ports and exits; with --format "
                              "jsonl as JSON Lines."));
const QCommandLineOption kForce(QStringLiteral("force"),
                                QStringLiteral("Replaces files that exist already."));
const QCommandLineOption kVerbose(QStringLiteral("verbose"),
                                  QStringLiteral("Tells of every block on standard error."));
const QCommandLineOption kQuiet({QStringLiteral("q"), QStringLiteral("quiet")},
                                QStringLiteral("No progress line and no notes; errors only."));

void Describe(QCommandLineParser& parser) {
    parser.setApplicationDescription(QStringLiteral(
        "Arms the Varn trigger-scope on a serial port, waits for each triggered block of 501\n"
        "samples, fetches it and writes it out in one of the formats below."));
    parser.addOptions({HelpOption(), VersionOption(), PortCommandOption(), kTrigger, kLevel, kCount,
                       kTimeout, kOutput, kFormat, kMeasure, kAverage, kScale, kWindow, kInput,
                       kForce, kVerbose, kQuiet, kListPorts});
}

std::optional<std::int32_t> ModeNamed(const QString& name) {
    for (std::size_t mode = 0; mode < kTriggerNames.size(); ++mode)
        if (name == QLatin1String(kTriggerNames[mode]))
            return std::int32_t(mode);
    return std::nullopt;
}

// Sample units, or volts with a V: 2.5V is 125.
std::optional<std::int32_t> Level(QString text) {
    bool ok = false;
    double units = 0;
    if (text.endsWith(u'V') || text.endsWith(u'v')) {
        text.chop(1);
        units = text.toDouble(&ok) * device::kCodesPerVolt;
        units = std::round(units);
    } else {
        units = text.toInt(&ok);
    }
    // NaN passes both range checks; it is no level.
    if (!ok || !std::isfinite(units) || units < kLowestTriggerLevel || units > kHighestTriggerLevel)
        return std::nullopt;
    return std::int32_t(units);
}

// A device such as /dev/null, or a FIFO, takes any number of blocks under one name.
bool IsDeviceOrFifo(const QString& name) {
    std::error_code error;
    const auto path = QFileInfo(name).filesystemFilePath();
    return std::filesystem::is_character_file(path, error) || std::filesystem::is_fifo(path, error);
}

} // namespace

QString TriggerName(std::int32_t mode) {
    return QLatin1String(kTriggerNames.at(std::size_t(mode)));
}

QString CaptureHelp() {
    QCommandLineParser parser;
    Describe(parser);
    QString text = UsageHelp(parser) + QStringLiteral("\nFormats:\n");
    qsizetype nameWidth = 0;
    for (const BlockFormat& format : BlockFormats())
        nameWidth = std::max(nameWidth, qsizetype(format.name.size()));
    for (const BlockFormat& format : BlockFormats())
        text += QStringLiteral("  %1  %2%3\n")
                    .arg(FormatName(format).leftJustified(nameWidth),
                         QString::fromUtf8(format.summary.data(), qsizetype(format.summary.size())),
                         format.blocks == BlocksPerFile::One ? QStringLiteral(" (a file per block)")
                                                             : QString());
    return text + QStringLiteral("\n") + QString::fromStdString(PortOptionHelp()) +
           QStringLiteral(
               "\nOn standard output, dat blocks follow one another (501 lines each), csv "
               "has a\nblock column when --count is not 1, and jsonl has one line per "
               "block.\nOne file (-o run.jsonl) takes several blocks of %1,\n"
               "written whole once the run ends, with the blocks taken before a Ctrl-C.\n"
               "With --measure, a jsonl line also has \"measurements\" (every item, "
               "null where\nthere is none) and \"unmeasured\" (the reason for each null); "
               "with more than one\nblock their statistics follow on standard error at the "
               "end, unless --quiet.\nAn existing file is replaced only with --force.\n"
               "\nExit status:\n"
               "  0    every block was taken\n"
               "  1    the port, the device or an output file failed\n"
               "  2    a usage error\n"
               "  3    no ready byte came within --timeout\n"
               "\nCtrl-C, SIGTERM or SIGHUP end the capture by that signal once the port is\n"
               "closed (a shell shows 130 for Ctrl-C; on Windows the status is 130); a block\n"
               "under way is written first when it arrives whole, a second signal gives it up.\n"
               "A signal the capture was started with ignored (nohup, a script's background\n"
               "job) stays ignored.\n")
               .arg(RowFormatNames());
}

std::optional<QString> OutputProblem(const CaptureOptions& options) {
    const OutputPattern& output = options.output;
    if (!output.isStandardOutput() && !output.isNumbered() && options.count != 1 &&
        options.format->blocks != BlocksPerFile::Several && !IsDeviceOrFifo(output.text()))
        return QStringLiteral("-o '") + output.text() +
               QStringLiteral("' would give every block of --format %1 the same name; number "
                              "them with %d, as in block-%04d.%1 (%2 put several blocks in one "
                              "file).")
                   .arg(FormatName(*options.format), RowFormatNames());
    if (output.isStandardOutput() && options.count != 1 &&
        options.format->blocks == BlocksPerFile::One)
        return QStringLiteral("--format %1 writes a file per block; name them with -o and %d, as "
                              "in block-%04d.%1.")
            .arg(FormatName(*options.format));
    return std::nullopt;
}

std::variant<CaptureOptions, InfoRequest, ListPortsRequest, UsageError>
ParseCaptureOptions(const QStringList& arguments) {
    QCommandLineParser parser;
    Describe(parser);
    if (auto answer = ParseProgramOptions(parser, arguments))
        return FirstAnswerAs<
            std::variant<CaptureOptions, InfoRequest, ListPortsRequest, UsageError>>(*answer);
    if (parser.isSet(kListPorts)) {
        const QString format = parser.value(kFormat);
        if (parser.isSet(kFormat) && format != u"jsonl")
            return UsageError{
                QStringLiteral("--list-ports writes text, or JSON Lines with --format jsonl, not "
                               "'%1'.")
                    .arg(format)};
        return ListPortsRequest{parser.isSet(kFormat)};
    }
    if (auto mistake = UnexpectedArgument(parser))
        return *std::move(mistake);

    CaptureOptions options;
    if (auto mistake = TakePortOption(parser, options))
        return *std::move(mistake);

    const auto mode = ModeNamed(parser.value(kTrigger));
    if (!mode)
        return UsageError{QStringLiteral("--trigger must be free, rise-a, fall-a, rise-b, fall-b, "
                                         "rise-d0 or fall-d0, not '%1'.")
                              .arg(parser.value(kTrigger))};
    options.triggerMode = *mode;
    const auto level = Level(parser.value(kLevel));
    if (!level)
        return UsageError{QStringLiteral("--level must be 1 to 254, or 0.02V to 5.08V, not '%1'.")
                              .arg(parser.value(kLevel))};
    options.triggerLevel = *level;

    bool ok = false;
    options.count = parser.value(kCount).toInt(&ok);
    if (!ok || options.count < 0)
        return UsageError{QStringLiteral("--count needs a whole number of at least 0, not '%1'.")
                              .arg(parser.value(kCount))};
    if (parser.isSet(kInput)) {
        if (parser.isSet(PortCommandOption()) || parser.isSet(kTimeout))
            return UsageError{QStringLiteral("--input takes the blocks from a file; --port and "
                                             "--timeout are for the device.")};
        options.input = parser.value(kInput);
        if (options.input->isEmpty())
            return UsageError{QStringLiteral("--input needs a file name.")};
        // Every block of the file unless a count was asked for.
        if (!parser.isSet(kCount))
            options.count = 0;
    }
    if (parser.isSet(kTimeout)) {
        options.timeout = SecondsOption(parser.value(kTimeout), kLongestTimeoutSeconds);
        if (!options.timeout)
            return UsageError{QStringLiteral("--timeout needs a number of seconds above 0, not "
                                             "'%1'.")
                                  .arg(parser.value(kTimeout))};
    }

    options.format = FindBlockFormat(parser.value(kFormat));
    if (!options.format)
        return UsageError{QStringLiteral("--format must be %1, not '%2'.")
                              .arg(FormatNames(), parser.value(kFormat))};

    options.scale = parser.value(kScale).toInt(&ok);
    if (!ok || options.scale < 1 || options.scale > kLargestScale)
        return UsageError{QStringLiteral("--scale needs a whole number from 1 to %1, not '%2'.")
                              .arg(kLargestScale)
                              .arg(parser.value(kScale))};

    if (parser.isSet(kAverage)) {
        const qlonglong count = parser.value(kAverage).toLongLong(&ok);
        if (!ok || !IsAverageCount(count))
            return UsageError{QStringLiteral("--average needs a whole number from %1 to %2, not "
                                             "'%3'.")
                                  .arg(kFewestAveraged)
                                  .arg(kMostAveraged)
                                  .arg(parser.value(kAverage))};
        if (options.input)
            return UsageError{QStringLiteral("--average takes its blocks from the device, not "
                                             "from --input.")};
        if (options.format->wholeCodes)
            return UsageError{QStringLiteral("--average makes fractions of codes, which %1 cannot "
                                             "hold: it holds whole codes only.")
                                  .arg(FormatName(*options.format))};
        options.average = int(count);
    }
    const auto window = ParseWindowFunction(parser.value(kWindow).toStdString());
    if (!window)
        return UsageError{QStringLiteral("--window needs hann, flattop or rect, not '%1'.")
                              .arg(parser.value(kWindow))};
    if (parser.isSet(kWindow) && options.format != FindBlockFormat(u"spectrum"))
        return UsageError{QStringLiteral("--window is for --format spectrum; %1 has no spectrum.")
                              .arg(FormatName(*options.format))};
    options.window = *window;

    QString error;
    const auto output = OutputPattern::parse(parser.value(kOutput), error);
    if (!output)
        return UsageError{QStringLiteral("-o: %1.").arg(error)};
    options.output = *output;
    // With --input, the count is known once the file is read.
    if (!options.input)
        if (auto problem = OutputProblem(options))
            return UsageError{*problem};

    options.measure = parser.isSet(kMeasure) || options.format == FindBlockFormat(u"measurements");
    if (parser.isSet(kMeasure) && options.format != FindBlockFormat(u"jsonl") &&
        options.format != FindBlockFormat(u"measurements"))
        return UsageError{QStringLiteral("--measure needs --format jsonl, or --format "
                                         "measurements for the measurements alone; %1 has no "
                                         "place for them.")
                              .arg(FormatName(*options.format))};

    options.force = parser.isSet(kForce);
    options.verbose = parser.isSet(kVerbose);
    options.quiet = parser.isSet(kQuiet);
    if (options.verbose && options.quiet)
        return UsageError{QStringLiteral("--verbose and --quiet exclude each other.")};
    return options;
}
