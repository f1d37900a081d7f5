// varn-scope-server: the device as a SCPI instrument on TCP.
#include "DeviceExchange.h"
#include "EndingSignalWatcher.h"
#include "EndingSignals.h"
#include "ExitStatus.h"
#include "Instrument.h"
#include "PortOption.h"
#include "ScpiServer.h"
#include "ServerOptions.h"
#include "ServiceAnnouncer.h"

#include <QCoreApplication>

#include <cstdio>
#include <string>
#include <vector>

namespace {

void Message(const QString& text) {
    std::fprintf(stderr, "%s: %s\n", kServerProgram, qPrintable(text));
}

// What *IDN? answers, asked of the instrument itself so that the announcement says the same.
std::string Identity(Instrument& instrument) {
    std::string answer;
    instrument.execute(ScpiUnit{"*IDN", true, {}}, answer);
    return answer;
}

} // namespace

int main(int argc, char* argv[]) {
    CatchEndingSignals();
    const QCoreApplication application(argc, argv);
    NameProgram(kServerProgram, VARN_VERSION);

    const auto parsed = ParseServerOptions(QCoreApplication::arguments());
    if (const auto* info = std::get_if<InfoRequest>(&parsed))
        return AnswerInfo(*info, kServerProgram, ServerHelp(), VARN_VERSION);
    if (const auto* error = std::get_if<UsageError>(&parsed))
        return ReportUsageError(kServerProgram, error->message);
    const ServerOptions& options = std::get<ServerOptions>(parsed);
    const auto note = [&options](const QString& text) {
        if (!options.quiet)
            Message(text);
    };

    // The address first: a server that cannot listen leaves the device as it found it, with
    // no start-up command sent. No client is taken before the event loop runs.
    DeviceExchange exchange(options.port);
    Instrument instrument(exchange, VARN_VERSION, options.timeout);
    ScpiServer server(instrument, exchange, note);
    if (!server.listen(options.address, options.tcpPort)) {
        Message(QStringLiteral("cannot listen on %1:%2: %3")
                    .arg(options.address.toString())
                    .arg(options.tcpPort)
                    .arg(server.errorString()));
        return kExitFailed;
    }
    std::vector<std::string> lines;
    const bool open = OpenPortOption(
        kServerProgram,
        {options.settings.toStdString(), options.port.toStdString(), options.devicePath}, lines);
    for (const std::string& line : lines)
        std::fprintf(stderr, "%s\n", line.c_str());
    if (!open)
        return kExitFailed;
    if (!exchange.start()) {
        Message(QStringLiteral("%1: the device takes no bytes").arg(options.port));
        exchange.finish();
        return kExitFailed;
    }
    // Always said, also with --quiet: with port 0 it is the only way to learn the port.
    const QString address = options.address.protocol() == QAbstractSocket::IPv6Protocol
                                ? u'[' + options.address.toString() + u']'
                                : options.address.toString();
    Message(
        QStringLiteral("%1: serving on %2:%3").arg(options.port, address).arg(server.serverPort()));

    // Found on the network as instruments are, where the network reaches it.
    ServiceAnnouncer announcer(note);
    if (options.announce && !options.address.isLoopback())
        announcer.announce(
            DescribeService(Identity(instrument), options.address, server.serverPort()));

    const EndingSignalWatcher watcher([&server, &exchange] {
        server.close();
        exchange.finish();
    });
    return QCoreApplication::exec();
}
