// varn-scope-sim: the measurement device on a pseudo-terminal, until SIGINT, SIGTERM or SIGHUP.
#include "DeviceFacts.h"
#include "EndingSignals.h"
#include "SimDevice.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <optional>
#include <pthread.h>

namespace {

constexpr char kProgram[] = "varn-scope-sim";
constexpr int kUsageError = 2;

[[noreturn]] void UsageError(const QString& message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n",
                 qPrintable(QCoreApplication::applicationName()), qPrintable(message),
                 qPrintable(QCoreApplication::applicationName()));
    std::exit(kUsageError);
}

double NumberOption(const QCommandLineParser& parser, const QString& name, double fallback,
                    double minimum) {
    if (!parser.isSet(name))
        return fallback;
    bool ok = false;
    const double value = parser.value(name).toDouble(&ok);
    // NaN passes every comparison and infinity every lower bound: neither is a setting.
    if (!ok || !std::isfinite(value) || value < minimum)
        UsageError(QStringLiteral("--%1 needs a number of at least %2, not '%3'")
                       .arg(name)
                       .arg(minimum)
                       .arg(parser.value(name)));
    return value;
}

int WholeOption(const QCommandLineParser& parser, const QString& name, int fallback, int minimum) {
    if (!parser.isSet(name))
        return fallback;
    bool ok = false;
    const int value = parser.value(name).toInt(&ok);
    if (!ok || value < minimum)
        UsageError(QStringLiteral("--%1 needs a whole number of at least %2, not '%3'")
                       .arg(name)
                       .arg(minimum)
                       .arg(parser.value(name)));
    return value;
}

struct InputOptions {
    QString wave, frequency, amplitude, offset, noise, low, high, duty, rise;
};

InputOptions AddInputOptions(QCommandLineParser& parser, const QString& prefix,
                             const AnalogInput& defaults, const QString& defaultWave) {
    const InputOptions names{
        prefix + QStringLiteral("-wave"),      prefix + QStringLiteral("-freq"),
        prefix + QStringLiteral("-amplitude"), prefix + QStringLiteral("-offset"),
        prefix + QStringLiteral("-noise"),     prefix + QStringLiteral("-low"),
        prefix + QStringLiteral("-high"),      prefix + QStringLiteral("-duty"),
        prefix + QStringLiteral("-rise")};
    const QString input = prefix.toUpper();
    parser.addOptions({
        {names.wave,
         QStringLiteral("Waveform of input %1: sine, triangle or square (default %2).")
             .arg(input, defaultWave),
         QStringLiteral("wave")},
        {names.frequency,
         QStringLiteral("Frequency of input %1 in Hz (default %2).")
             .arg(input)
             .arg(defaults.frequencyHz),
         QStringLiteral("hz")},
        {names.amplitude,
         QStringLiteral("Peak amplitude of input %1 in sample units, %2 per volt (default %3).")
             .arg(input)
             .arg(device::kCodesPerVolt)
             .arg(defaults.amplitude),
         QStringLiteral("units")},
        {names.offset,
         QStringLiteral("Centre line of input %1 in sample units (default %2).")
             .arg(input)
             .arg(defaults.offset),
         QStringLiteral("units")},
        {names.noise,
         QStringLiteral("Peak noise added to input %1 in sample units (default %2).")
             .arg(input)
             .arg(defaults.noise),
         QStringLiteral("units")},
        {names.low,
         QStringLiteral("Low level of input %1 in sample units, with --%2 in place of the "
                        "amplitude and the centre line.")
             .arg(input, names.high),
         QStringLiteral("units")},
        {names.high, QStringLiteral("High level of input %1 in sample units.").arg(input),
         QStringLiteral("units")},
        {names.duty,
         QStringLiteral("Share of a square wave's period at its high level on input %1, in "
                        "percent (default %2).")
             .arg(input)
             .arg(defaults.duty * 100),
         QStringLiteral("percent")},
        {names.rise,
         QStringLiteral("Time of a square wave's edges on input %1 from 10 % to 90 %, in ms "
                        "(default %2: within one sample).")
             .arg(input)
             .arg(defaults.riseMs),
         QStringLiteral("ms")},
    });
    return names;
}

AnalogInput ReadInputOptions(const QCommandLineParser& parser, const InputOptions& names,
                             AnalogInput input) {
    if (parser.isSet(names.wave)) {
        const QString wave = parser.value(names.wave);
        if (wave == u"sine")
            input.wave = AnalogInput::Wave::Sine;
        else if (wave == u"triangle")
            input.wave = AnalogInput::Wave::Triangle;
        else if (wave == u"square")
            input.wave = AnalogInput::Wave::Square;
        else
            UsageError(QStringLiteral("--%1 must be sine, triangle or square, not '%2'")
                           .arg(names.wave, wave));
    }
    input.frequencyHz = NumberOption(parser, names.frequency, input.frequencyHz, 0.0);
    input.amplitude = NumberOption(parser, names.amplitude, input.amplitude, 0.0);
    input.offset = NumberOption(parser, names.offset, input.offset, 0.0);
    input.noise = NumberOption(parser, names.noise, input.noise, 0.0);
    if (parser.isSet(names.low) != parser.isSet(names.high))
        UsageError(QStringLiteral("--%1 and --%2 go together").arg(names.low, names.high));
    if (parser.isSet(names.low)) {
        const double low = NumberOption(parser, names.low, 0.0, 0.0);
        const double high = NumberOption(parser, names.high, 0.0, low);
        input.offset = (low + high) / 2;
        input.amplitude = (high - low) / 2;
    }
    input.duty = NumberOption(parser, names.duty, input.duty * 100, 0.0) / 100;
    if (input.duty > 1.0)
        UsageError(QStringLiteral("--%1 needs a percentage of at most 100, not '%2'")
                       .arg(names.duty, parser.value(names.duty)));
    input.riseMs = NumberOption(parser, names.rise, input.riseMs, 0.0);
    return input;
}

void PrintLine(const QString& line) {
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(kProgram));
    QCoreApplication::setApplicationVersion(QStringLiteral(VARN_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Emulates the Varn trigger-scope measurement device on a pseudo-terminal.\n"
        "Prints the device path for the host to open as the first line of standard output\n"
        "(and each new one after a simulated replug), then runs until SIGINT, SIGTERM or SIGHUP.\n"
        "Example: varn-scope-sim --link /tmp/varn-com2 & VARN_COM2=/tmp/varn-com2 varn-scope"));
    // As the other programs have them: no --help-all, which would list Qt's options, not ours.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help and exits."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Shows the version and exits."));
    parser.addOptions({help, version});
    const SimDevice::Options defaults;
    parser.addOptions({
        {QStringLiteral("link"),
         QStringLiteral("Also make a symbolic link to the device at <path>, removed on exit."),
         QStringLiteral("path")},
        {QStringLiteral("log"),
         QStringLiteral("Write every byte received (rx) and sent (tx), in order, one line each, "
                        "to <file>; a byte without its usual effect is marked ignored, ends "
                        "transfer, unanswered, stray or lost."),
         QStringLiteral("file")},
        {QStringLiteral("baud"),
         QStringLiteral("Let every byte take its time on the wire at <rate> bit/s, framed as the "
                        "host set up the line (default: no pacing)."),
         QStringLiteral("rate")},
        {QStringLiteral("digital-freq"),
         QStringLiteral("Frequency of the square wave on digital input 0 in Hz (default %1).")
             .arg(defaults.model.digitalFrequencyHz),
         QStringLiteral("hz")},
        {QStringLiteral("fault"),
         QStringLiteral("Misbehave on purpose; may be given more than once. silent-after=N: stop "
                        "answering after N bytes of a fetch. hangup-after=N: close the line "
                        "after N bytes of a fetch, as an unplugged adapter does (once). "
                        "ready-after=MS: become ready no sooner than MS milliseconds after the "
                        "arm. noise: send stray bytes while idle. flood: send the ready byte over "
                        "and over. interleave: slip random bytes in among a fetch's reply. "
                        "short-block: end every fetch early."),
         QStringLiteral("fault")},
        {QStringLiteral("replug-after"),
         QStringLiteral("After a hang-up, open a new pseudo-terminal after <ms> milliseconds, "
                        "point the link at it and print its path (default %1).")
             .arg(defaults.replugAfter.count()),
         QStringLiteral("ms")},
    });
    const InputOptions inputA =
        AddInputOptions(parser, QStringLiteral("a"), defaults.model.a, QStringLiteral("sine"));
    const InputOptions inputB =
        AddInputOptions(parser, QStringLiteral("b"), defaults.model.b, QStringLiteral("triangle"));

    if (!parser.parse(QCoreApplication::arguments()))
        UsageError(parser.errorText());
    if (parser.isSet(help)) {
        // Named as the others are, not by the path it was started by.
        QString text = parser.helpText();
        text.replace(0, text.indexOf(u'\n'), QStringLiteral("Usage: %1 [options]").arg(kProgram));
        std::fputs(qPrintable(text), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", kProgram, VARN_VERSION);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (!parser.positionalArguments().isEmpty())
        UsageError(
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));

    SimDevice::Options options;
    options.keepLog = false;
    options.linkPath = parser.value(QStringLiteral("link"));
    options.logPath = parser.value(QStringLiteral("log"));
    options.baud = WholeOption(parser, QStringLiteral("baud"), 0, 1);
    options.replugAfter = std::chrono::milliseconds(
        WholeOption(parser, QStringLiteral("replug-after"), int(defaults.replugAfter.count()), 0));
    options.model.a = ReadInputOptions(parser, inputA, defaults.model.a);
    options.model.b = ReadInputOptions(parser, inputB, defaults.model.b);
    options.model.digitalFrequencyHz = NumberOption(parser, QStringLiteral("digital-freq"),
                                                    defaults.model.digitalFrequencyHz, 0.0);
    for (const QString& fault : parser.values(QStringLiteral("fault"))) {
        if (!options.faults.add(fault))
            UsageError(QStringLiteral("unknown fault '%1'").arg(fault));
    }

    // Taken by sigwait below; blocked before the device's thread starts so that it inherits
    // the mask and never takes them itself.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (const int signal : EndingSignalsToTake())
        sigaddset(&stopSignals, signal);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    SimDevice device(options);
    device.setReplugHandler(PrintLine);
    if (!device.start()) {
        std::fprintf(stderr, "%s: %s\n", kProgram, qPrintable(device.errorString()));
        return 1;
    }
    PrintLine(device.devicePath());

    int signal = 0;
    sigwait(&stopSignals, &signal);
    device.stop();
    // The link removed and the terminal closed, the signal takes its course.
    EndBySignal(signal);
}
