// varn-scope-server's command line.
#include "ServerOptions.h"

#include "ProgramOptions.h"

#include <QCommandLineParser>

namespace {

constexpr double kLongestTimeoutSeconds = 86400.0;

const QCommandLineOption kListen({QStringLiteral("l"), QStringLiteral("listen")},
                                 QStringLiteral("The address and TCP port to serve on (default "
                                                "127.0.0.1:5025; [::1]:5025 for IPv6; port 0 "
                                                "takes a free one)."),
                                 QStringLiteral("address:port"), QStringLiteral("127.0.0.1:5025"));
const QCommandLineOption kTimeout(QStringLiteral("timeout"),
                                  QStringLiteral("Seconds *OPC? and *WAI wait for an armed block "
                                                 "(default 10)."),
                                  QStringLiteral("s"), QStringLiteral("10"));
const QCommandLineOption kQuiet({QStringLiteral("q"), QStringLiteral("quiet")},
                                QStringLiteral("No notes of clients and of the port; errors "
                                               "only."));
const QCommandLineOption kNoAnnounce(QStringLiteral("no-announce"),
                                     QStringLiteral("Not announced on the network with DNS-SD "
                                                    "(which it is, when served beyond the "
                                                    "loopback address)."));

void Describe(QCommandLineParser& parser) {
    parser.setApplicationDescription(QStringLiteral(
        "Serves the Varn trigger-scope on a serial port as a SCPI instrument on TCP, one client "
        "at a\ntime, for pyvisa, pymeasure and other lab automation."));
    parser.addOptions({HelpOption(), VersionOption(), PortCommandOption(), kListen, kTimeout,
                       kQuiet, kNoAnnounce});
}

} // namespace

QString ServerHelp() {
    QCommandLineParser parser;
    Describe(parser);
    return UsageHelp(parser) + QStringLiteral("\n") + QString::fromStdString(PortOptionHelp()) +
           QStringLiteral(
               "\nAnyone who can reach the address drives the device: serve on another address "
               "than\nthe loopback only on a network you trust. While a client is served, "
               "another that\nconnects is sent one error line and closed, unless the one "
               "served has been idle\nfor 10 s: then it gives way. The SCPI commands are "
               "listed in the manual page,\nvarn-scope-server(1).\n"
               "\nExit status:\n"
               "  0    never: the server runs until it is ended\n"
               "  1    the port, the device or the TCP address could not be used\n"
               "  2    a usage error\n"
               "  SIGINT, SIGTERM and SIGHUP close the port, leaving the device idle, and end it "
               "by\n  that signal (130 for Ctrl-C in a shell)\n");
}

std::variant<ServerOptions, InfoRequest, UsageError>
ParseServerOptions(const QStringList& arguments) {
    QCommandLineParser parser;
    Describe(parser);
    if (auto answer = ParseProgramOptions(parser, arguments))
        return FirstAnswerAs<std::variant<ServerOptions, InfoRequest, UsageError>>(*answer);
    if (auto mistake = UnexpectedArgument(parser))
        return *std::move(mistake);

    ServerOptions options;
    if (auto mistake = TakePortOption(parser, options))
        return *std::move(mistake);

    const QString listen = parser.value(kListen);
    const qsizetype colon = listen.lastIndexOf(u':');
    QString host = listen.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const uint tcpPort = listen.mid(colon + 1).toUInt(&ok);
    if (colon < 0 || !ok || tcpPort > 65535 || !options.address.setAddress(host))
        return UsageError{
            QStringLiteral("--listen needs an address and a port, such as 127.0.0.1:5025 or "
                           "[::1]:5025, not '%1'.")
                .arg(listen)};
    options.tcpPort = quint16(tcpPort);

    const auto timeout = SecondsOption(parser.value(kTimeout), kLongestTimeoutSeconds);
    if (!timeout)
        return UsageError{
            QStringLiteral("--timeout needs a number of seconds above 0, up to a day, not '%1'.")
                .arg(parser.value(kTimeout))};
    options.timeout = *timeout;
    options.quiet = parser.isSet(kQuiet);
    options.announce = !parser.isSet(kNoAnnounce);
    return options;
}
