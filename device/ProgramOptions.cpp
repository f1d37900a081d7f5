// The options every program on the device shares, written once.
#include "ProgramOptions.h"

#include "ExitStatus.h"
#include "PortSelection.h"

#include <QCoreApplication>

#include <cmath>
#include <cstdio>

const QCommandLineOption& HelpOption() {
    static const QCommandLineOption option({QStringLiteral("h"), QStringLiteral("help")},
                                           QStringLiteral("Shows this help and exits."));
    return option;
}

const QCommandLineOption& VersionOption() {
    static const QCommandLineOption option(QStringLiteral("version"),
                                           QStringLiteral("Shows the version and exits."));
    return option;
}

const QCommandLineOption& PortCommandOption() {
    static const QCommandLineOption option(
        {QStringLiteral("p"), QStringLiteral("port")},
        QStringLiteral("The port: COM2 (the default), COM1 or another name VARN_<NAME> maps, or "
                       "a device path."),
        QStringLiteral("port"), QStringLiteral("COM2"));
    return option;
}

std::optional<std::variant<InfoRequest, UsageError>>
ParseProgramOptions(QCommandLineParser& parser, const QStringList& arguments) {
    if (!parser.parse(arguments))
        return UsageError{parser.errorText()};
    if (parser.isSet(HelpOption()))
        return InfoRequest::Help;
    if (parser.isSet(VersionOption()))
        return InfoRequest::Version;
    return std::nullopt;
}

std::optional<UsageError> UnexpectedArgument(const QCommandLineParser& parser) {
    if (parser.positionalArguments().isEmpty())
        return std::nullopt;
    return UsageError{
        QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments()[0])};
}

std::variant<PortOption, QString> PortOptionOf(const QCommandLineParser& parser) {
    if (auto port = ParsePortOption(parser.value(PortCommandOption()).toLocal8Bit().toStdString()))
        return *std::move(port);
    return QStringLiteral("--port needs a port name or a device path.");
}

std::optional<std::chrono::milliseconds> SecondsOption(const QString& text, double longest) {
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    // NaN passes no comparison, so !(seconds > 0) turns it away with the rest.
    if (!ok || !std::isfinite(seconds) || !(seconds > 0) || seconds > longest)
        return std::nullopt;
    return std::chrono::milliseconds(std::llround(std::ceil(seconds * 1000)));
}

QString UsageHelp(const QCommandLineParser& parser) {
    QString text = parser.helpText();
    return text.replace(
        0, text.indexOf(u'\n'),
        QStringLiteral("Usage: %1 [options]").arg(QCoreApplication::applicationName()));
}

void NameProgram(const char* program, const char* version) {
    QCoreApplication::setApplicationName(QString::fromLatin1(program));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(version));
}

int AnswerInfo(InfoRequest request, const char* program, const QString& help, const char* version) {
    if (request == InfoRequest::Help)
        std::fputs(qPrintable(help), stdout);
    else
        std::printf("%s %s\n", program, version);
    return std::fflush(stdout) == 0 ? kExitDone : kExitFailed;
}

int ReportUsageError(const char* program, const QString& message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program,
                 qPrintable(QString::fromStdString(Escaped(message.toStdString()))), program);
    return kExitUsage;
}
