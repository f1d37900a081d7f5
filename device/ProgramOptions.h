// The command-line options every program on the device shares: --help, --version and --port.
#pragma once

#include "PortOption.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

#include <variant>

const QCommandLineOption& HelpOption();
const QCommandLineOption& VersionOption();
const QCommandLineOption& PortCommandOption();

// --port's value of `parser`, read as ParsePortOption reads it; the usage error's text where
// it names no port.
std::variant<PortOption, QString> PortOptionOf(const QCommandLineParser& parser);
