// The instrument a client drives by SCPI: trigger, acquisition, waveform, status registers and
// error queue, over the device exchange, one command-table row per command.
#pragma once

#include "Acquisition.h"
#include "DeviceControl.h"
#include "ErrorQueue.h"
#include "Measurements.h"
#include "ScpiParser.h"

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
    void blockArrived(const SampleBlock& block);
    void fetchBroke();
    void portLost(const std::string& reason);

    // A row of the command table: a pattern ("TRIGger:LEVel", "?" for the query, "*IDN?"),
    // the arguments it takes, and the member that runs it.
    struct Call {
        const ScpiUnit& unit;
        std::string& answer;
        bool wait = false;
    };
    struct Command {
        std::string_view pattern;
        std::size_t arguments;
        void (Instrument::*run)(Call&);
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
    // The instrument's own.
    void setSource(Call& call);
    void source(Call& call);
    void setSlope(Call& call);
    void slope(Call& call);
    void setLevel(Call& call);
    void level(Call& call);
    void single(Call& call);
    void run(Call& call);
    void stop(Call& call);
    void count(Call& call);
    void state(Call& call);
    void setFormat(Call& call);
    void format(Call& call);
    void data(Call& call);
    void preamble(Call& call);
    void points(Call& call);
    // :MEASure:<item>? for each item of the measurements' table.
    void measure(const ItemInfo& info, std::string& answer);

    // Whether the armed block (the next one, while running) is still to come for a waiting
    // *OPC? or *WAI, which starts waiting here when it was not yet.
    bool awaitingBlock();
    std::int32_t triggerMode() const;
    void arm(bool run);
    // Ends the arm that cannot bring its block (`why` into the queue as -300): a waiting *OPC?
    // answers, *OPC's bit is set, and the last block stays stale.
    void endArm(const std::string& why);
    // Why there is no block to serve (none since *RST, or none of the latest arm); nullopt when
    // the last block is the latest arm's. The reason goes into the queue as -230.
    std::optional<std::string> noFreshBlock();
    // The index of the argument's mnemonic among `choices`; -224 into the queue when none.
    std::optional<std::size_t> choice(const Call& call, std::span<const std::string_view> choices);
    std::optional<int> registerValue(const Call& call);

    DeviceControl& device_;
    const std::string version_;
    const std::chrono::milliseconds timeout_;
    ErrorQueue errors_;

    std::size_t source_ = 0; // FREE, A, B, D0
    bool falling_ = false;
    std::int32_t level_ = 128;
    bool ascii_ = false;

    Acquisition acquisition_ = Acquisition::Stop;
    bool running_ = false;
    std::uint64_t blocks_ = 0;
    std::optional<SampleBlock> block_;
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

    std::uint8_t eventStatus_ = 0;
    std::uint8_t eventEnable_ = 0;
    std::uint8_t serviceEnable_ = 0;
};
