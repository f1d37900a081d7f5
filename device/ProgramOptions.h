// The command line the capture and the server share, as the two programs without a window on
// the device: --help, --version and --port, and the answers to them and to a usage error.
#pragma once

#include "PortOption.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <utility>
#include <variant>

// --help and --version, answered before anything else is looked at.
enum class InfoRequest { Help, Version };

// A command line that cannot be followed, and why.
struct UsageError {
    QString message;
};

const QCommandLineOption& HelpOption();
const QCommandLineOption& VersionOption();
const QCommandLineOption& PortCommandOption();

// Reads `arguments` into `parser` and answers what every program answers first: a usage error
// for options it cannot read, then --help and --version; nothing when the program goes on.
std::optional<std::variant<InfoRequest, UsageError>>
ParseProgramOptions(QCommandLineParser& parser, const QStringList& arguments);

// That first answer as one of a program's own results, each of which holds both kinds.
template <typename Result> Result FirstAnswerAs(std::variant<InfoRequest, UsageError> answer) {
    return std::visit([](auto first) -> Result { return first; }, std::move(answer));
}

// The usage error for an argument that is no option, which no program takes; nothing without one.
std::optional<UsageError> UnexpectedArgument(const QCommandLineParser& parser);

// --port's value of `parser`, read as ParsePortOption reads it; the usage error's text where
// it names no port.
std::variant<PortOption, QString> PortOptionOf(const QCommandLineParser& parser);

// --port of `parser` into the `settings`, `port` and `devicePath` of a program's options; the
// usage error where it names no port.
template <typename Options>
std::optional<UsageError> TakePortOption(const QCommandLineParser& parser, Options& options) {
    auto port = PortOptionOf(parser);
    if (auto* mistake = std::get_if<QString>(&port))
        return UsageError{*mistake};
    const auto& taken = std::get<PortOption>(port);
    options.settings = QString::fromStdString(taken.settings);
    options.port = QString::fromStdString(taken.port);
    options.devicePath = taken.devicePath;
    return std::nullopt;
}

// `text` as a number of seconds above 0, up to `longest`, rounded up to whole milliseconds;
// nothing for any other text (NaN and infinity among them).
std::optional<std::chrono::milliseconds> SecondsOption(const QString& text, double longest);

// The start of a program's --help: "Usage: PROGRAM [options]", its description and options.
QString UsageHelp(const QCommandLineParser& parser);

// Names the program and its version for Qt's parser, once the application exists.
void NameProgram(const char* program, const char* version);

// Answers `request` on standard output: `help`, or "PROGRAM VERSION". The exit status: done,
// or failed when standard output did not take it.
int AnswerInfo(InfoRequest request, const char* program, const QString& help, const char* version);

// "PROGRAM: MESSAGE" and the line that points to --help on standard error, the message's control
// characters escaped as the port's diagnostic line writes them, so that a value from outside
// keeps to its line; the usage status.
int ReportUsageError(const char* program, const QString& message);
