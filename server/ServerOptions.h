// What varn-scope-server was asked to do, read from its command line.
#pragma once

#include "ProgramOptions.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <chrono>
#include <variant>

inline constexpr char kServerProgram[] = "varn-scope-server";
// The port SCPI instruments listen on by convention.
inline constexpr quint16 kScpiPort = 5025;

struct ServerOptions {
    // The settings text for OPENCOM, and the port's name for the notes.
    QString settings;
    QString port;
    // Whether --port gave a device path, which a failed open's hint then says to change.
    bool devicePath = false;
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    quint16 tcpPort = kScpiPort;
    // How long *OPC? and *WAI wait for an armed block, from its arm.
    std::chrono::milliseconds timeout{10000};
    bool quiet = false;
    // Announced with DNS-SD when served beyond the loopback address.
    bool announce = true;
};

// Reads `arguments` (the program's name first). A device path given to --port becomes COM2's
// device, as for the capture.
std::variant<ServerOptions, InfoRequest, UsageError>
ParseServerOptions(const QStringList& arguments);

QString ServerHelp();
