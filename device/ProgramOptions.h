// The command line every program on the device shares: --help, --version and --port, and the
// answers to them and to a usage error.
#pragma once

#include "PortOption.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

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

// --port's value of `parser`, read as ParsePortOption reads it; the usage error's text where
// it names no port.
std::variant<PortOption, QString> PortOptionOf(const QCommandLineParser& parser);

// Names the program and its version for Qt's parser, once the application exists.
void NameProgram(const char* program, const char* version);

// Answers `request` on standard output: `help`, or "PROGRAM VERSION". The exit status: done,
// or failed when standard output did not take it.
int AnswerInfo(InfoRequest request, const char* program, const QString& help, const char* version);

// "PROGRAM: MESSAGE" and the line that points to --help on standard error, the message's control
// characters escaped as the port's diagnostic line writes them, so that a value from outside
// keeps to its line; the usage status.
int ReportUsageError(const char* program, const QString& message);
