// What varn-scope-capture was asked to do, read from its command line.
#pragma once

#include "BlockFormats.h"
#include "OutputPattern.h"
#include "ProgramOptions.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>

struct CaptureOptions {
    // The settings text for OPENCOM: the port's name with the window's start-up line settings.
    QString settings;
    // What the diagnostics call the port: its name, or the device path that was given.
    QString port;
    // Whether --port gave a device path, which a failed open's hint then says to change.
    bool devicePath = false;
    std::int32_t triggerMode = 0;
    std::int32_t triggerLevel = 128;
    // Whole blocks to take; 0 until interrupted. With `input`, the file's first `count`
    // blocks, or all of them when no count was given (0).
    int count = 1;
    // A file of saved blocks to take instead of the device; no port is opened then.
    std::optional<QString> input;
    // How long each block may take from the arm to its ready byte; none waits for ever.
    std::optional<std::chrono::milliseconds> timeout;
    OutputPattern output;
    // A row of BlockFormats().
    const BlockFormat* format = BlockFormats().data();
    // Image pixels per plot pixel for a picture of the plot.
    int scale = 1;
    // The window function of -f spectrum.
    WindowFunction window = WindowFunction::Hann;
    // Each block written is the average of this many fetches (--average, 2 to 256); 0 writes
    // every fetch as it came.
    int average = 0;
    // Every block is measured (--measure, or the measurements format), and the statistics of
    // a run of more than one block are summed up at the end.
    bool measure = false;
    bool force = false;
    bool verbose = false;
    bool quiet = false;
};

// --list-ports: the machine's serial ports instead of a capture.
struct ListPortsRequest {
    bool jsonl = false;
};

// Reads `arguments` (the program's name first). A device path given to --port is made the
// device of the port COM2, through the variable VARN_COM2 of this process.
std::variant<CaptureOptions, InfoRequest, ListPortsRequest, UsageError>
ParseCaptureOptions(const QStringList& arguments);

// Why the output cannot take `options.count` blocks (several blocks under one name, files per
// block on standard output); nothing when it can.
std::optional<QString> OutputProblem(const CaptureOptions& options);

// The text of --help.
QString CaptureHelp();

// The name --trigger takes for a mode, as the output records it.
QString TriggerName(std::int32_t mode);
