// The instrument a client drives by SCPI: trigger, acquisition, waveform, status registers and
// error queue, over the device exchange, one command-table row per command.
#pragma once

#include "Acquisition.h"
#include "BlockAverage.h"
#include "DeviceControl.h"
#include "ErrorQueue.h"
#include "Measurements.h"
#include "ScpiParser.h"
#include "Spectrum.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

class Instrument {
public:
    using Clock = std::chrono::steady_clock;

    // `version` goes into *IDN?; `timeout` is how long *OPC? and *WAI wait for an armed block,
    // from its arm.
    Instrument(DeviceControl& device, std::string version, std::chrono::milliseconds timeout);

    enum class Step { Done, Waiting };
    // Runs one unit; a query's answer goes to `answer`. Waiting when *OPC? or *WAI waits for
    // the armed block: the same unit is run again once the block arrived or timeOut() was
    // called, and then is Done.
    Step execute(const ScpiUnit& unit, std::string& answer);
    // An error found before a unit could run (a line's syntax, an input that overran): into
    // the queue, with its bit in the event status register.
    void reportError(ScpiError code, const std::string& detail = {});

    // When a waiting *OPC? or *WAI gives up on the block; nullopt when nothing is armed.
    std::optional<Clock::time_point> deadline() const;
    // The deadline passed: a waiting *OPC? or *WAI answers, and the queue says why.
    void timeOut();
    // The client that waited went away: its *OPC? or *WAI waits no more, and a pending *OPC
    // is dropped, so that the next client's wait starts from its own arm.
    void dropWaits();

    // What the device exchange tells.
    void fetchStarted();
    void blockArrived(const SampleBlock& block);
    void fetchBroke();
    void portLost(const std::string& reason);
    void portBack();

    // A row of the command table: a pattern ("TRIGger:LEVel", "?" for the query, "*IDN?"),
    // the arguments it needs, the member that runs it, and the arguments it may take beyond
    // those (a query's MIN, MAX or DEF).
    struct Call {
        const ScpiUnit& unit;
        std::string& answer;
        bool wait = false;
    };
    struct Command {
        std::string_view pattern;
        std::size_t arguments;
        void (Instrument::*run)(Call&);
        std::size_t optional = 0;
    };
    static std::span<const Command> commands();

private:
    enum class Acquisition { Stop, Armed, Done };

    // The common commands.
    void identify(Call& call);
    void reset(Call& call);
    void clearStatus(Call& call);
    void setEventEnable(Call& call);
    void eventEnable(Call& call);
    void eventStatus(Call& call);
    void statusByte(Call& call);
    void setServiceEnable(Call& call);
    void serviceEnable(Call& call);
    void operationComplete(Call& call);
    void operationCompleteQuery(Call& call);
    void wait(Call& call);
    void selfTest(Call& call);
    void nextError(Call& call);
    void errorCount(Call& call);
    void allErrors(Call& call);
    void version(Call& call);
    void options(Call& call);
    // The STATus subsystem's OPERation and QUEStionable registers.
    void operationEvent(Call& call);
    void operationCondition(Call& call);
    void setOperationEnable(Call& call);
    void operationEnable(Call& call);
    void questionableEvent(Call& call);
    void questionableCondition(Call& call);
    void setQuestionableEnable(Call& call);
    void questionableEnable(Call& call);
    void presetStatus(Call& call);
    // The instrument's own.
    void setSource(Call& call);
    void source(Call& call);
    void setSlope(Call& call);
    void slope(Call& call);
    void setSweep(Call& call);
    void sweep(Call& call);
    void forceTrigger(Call& call);
    void setLevel(Call& call);
    void level(Call& call);
    void single(Call& call);
    void run(Call& call);
    void stop(Call& call);
    void count(Call& call);
    void state(Call& call);
    void triggerStatus(Call& call);
    void setWaveformSource(Call& call);
    void waveformSource(Call& call);
    void setFormat(Call& call);
    void format(Call& call);
    void data(Call& call);
    void preamble(Call& call);
    void points(Call& call);
    void xIncrement(Call& call);
    void xOrigin(Call& call);
    void xReference(Call& call);
    void yIncrement(Call& call);
    void yOrigin(Call& call);
    void yReference(Call& call);
    // Averaging: COUNt fetches for each block.
    void setAveraging(Call& call);
    void averaging(Call& call);
    void setAverageCount(Call& call);
    void averageCount(Call& call);
    // The last block's spectrum.
    void spectrumData(Call& call);
    void setSpectrumWindow(Call& call);
    void spectrumWindow(Call& call);
    void spectrumSpacing(Call& call);
    void spectrumPoints(Call& call);
    // :MEASure:<item>? for each item of the measurements' table.
    void measure(const ItemInfo& info, std::string& answer);

    // Whether the armed block (the next one, while running) is still to come for a waiting
    // *OPC? or *WAI, which starts waiting here when it was not yet.
    bool awaitingBlock();
    std::int32_t triggerMode() const;
    // Whether the block :WAVeform: describes is an average: the last one, or before any the
    // next one; and the fetches it averages (1 for none).
    bool servesAverage() const;
    int servedCount() const;
    // The last block in fractional codes, averaged or widened.
    AveragedBlock lastCodes() const;
    // Volts per unit of :WAVeform:DATA? in the format chosen.
    double yStep() const;
    void arm(bool run);
    // Ends the arm that cannot bring its block (`why` into the queue as -300): a waiting *OPC?
    // answers, *OPC's bit is set, and the last block stays stale.
    void endArm(const std::string& why);
    // Why there is no block to serve (none since *RST, or none of the latest arm); nullopt when
    // the last block is the latest arm's. The reason goes into the queue as -230.
    std::optional<std::string> noFreshBlock();
    // The index of the argument's mnemonic among `choices`; -224 into the queue when none.
    std::optional<std::size_t> choice(const Call& call, std::span<const std::string_view> choices);
    // A register's value, 0 to `highest`; the error into the queue when it is none.
    std::optional<int> registerValue(const Call& call, int highest = 255);
    // A query's MIN, MAX or DEF: the value it names, or -224 when it names none; nullopt when
    // the query has no argument.
    std::optional<double> askedLimit(const Call& call, const ScpiLimits& limits, bool& bad);
    // The OPERation and QUEStionable conditions now; their rises latch into the event
    // registers.
    std::uint16_t operationNow() const;
    std::uint16_t questionableNow() const;
    void latchConditions();

    DeviceControl& device_;
    const std::string version_;
    const std::chrono::milliseconds timeout_;
    ErrorQueue errors_;

    std::size_t source_ = 0; // FREE, A, B, D0
    bool falling_ = false;
    bool automatic_ = false;   // the AUTO sweep; NORMal waits for the trigger
    std::int32_t level_ = 128; // 2.56 V, the window's start-up level
    std::size_t format_ = 0;   // BYTE, WORD, ASCii
    bool averaging_ = false;
    int averageCount_ = 16;
    WindowFunction spectrumWindow_ = WindowFunction::Hann;

    Acquisition acquisition_ = Acquisition::Stop;
    bool running_ = false;
    std::uint64_t blocks_ = 0;
    std::optional<SampleBlock> block_;
    // The fetches of the averaged block being taken, while an averaged arm goes on.
    std::optional<BlockAverage> average_;
    // The last block's fractional codes when it is an average (block_ then holds them rounded),
    // and the fetches it averages.
    std::optional<AveragedBlock> averaged_;
    int averagedOf_ = 1;
    // The last block's measurements, taken at the first :MEASure: query of it.
    std::optional<Measurements> measured_;
    Clock::time_point armedAt_{};
    // The last block is not the latest arm's: armed since, or the arm gave up on it.
    bool stale_ = false;
    // Fetches that broke off since the last whole block.
    int brokenInARow_ = 0;
    // The block count a waiting *OPC? or *WAI waits for; whether it gave up.
    std::optional<std::uint64_t> awaited_;
    bool gaveUp_ = false;
    // *OPC was sent and its bit is still to be set.
    bool operationCompleteArmed_ = false;

    // Set while the device fetches a block; lost while its port is gone.
    bool fetching_ = false;
    bool lost_ = false;

    // The power-on bit is set when the server starts.
    std::uint8_t eventStatus_ = 1 << 7;
    std::uint8_t eventEnable_ = 0;
    std::uint8_t serviceEnable_ = 0;
    std::uint16_t operationCondition_ = 0;
    std::uint16_t operationEvent_ = 0;
    std::uint16_t operationEnable_ = 0;
    std::uint16_t questionableCondition_ = 0;
    std::uint16_t questionableEvent_ = 0;
    std::uint16_t questionableEnable_ = 0;
};
