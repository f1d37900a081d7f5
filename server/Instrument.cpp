// The instrument's commands and state.
#include "Instrument.h"

#include "DeviceFacts.h"
#include "MeasurementText.h"
#include "Measurements.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

// The event status register's bits (IEEE 488.2).
constexpr std::uint8_t kOperationComplete = 1 << 0;
constexpr std::uint8_t kQueryError = 1 << 2;
constexpr std::uint8_t kDeviceDependentError = 1 << 3;
constexpr std::uint8_t kExecutionErrorBit = 1 << 4;
constexpr std::uint8_t kCommandErrorBit = 1 << 5;
// The status byte's bits.
constexpr std::uint8_t kErrorAvailable = 1 << 2;
constexpr std::uint8_t kQuestionableSummary = 1 << 3;
constexpr std::uint8_t kEventSummary = 1 << 5;
constexpr std::uint8_t kServiceRequest = 1 << 6;
constexpr std::uint8_t kOperationSummary = 1 << 7;
// The OPERation register's bits as SCPI numbers them, and the QUEStionable bit of a device
// that cannot be reached (one of those SCPI leaves to the instrument).
constexpr std::uint16_t kMeasuring = 1 << 4;
constexpr std::uint16_t kWaitingForTrigger = 1 << 5;
constexpr std::uint16_t kDeviceLost = 1 << 9;
// SCPI's status registers are 16 bits wide, with bit 15 always 0.
constexpr int kHighestStatusEnable = 32767;

constexpr std::array<std::string_view, 4> kSources{"FREE", "A", "B", "D0"};
constexpr std::array<std::string_view, 2> kSlopes{"POSitive", "NEGative"};
constexpr std::array<std::string_view, 2> kSweeps{"NORMal", "AUTO"};
constexpr std::array<std::string_view, 2> kSweepAnswers{"NORM", "AUTO"};
constexpr std::array<std::string_view, 3> kFormats{"BYTE", "WORD", "ASCii"};
constexpr std::array<std::string_view, 3> kFormatAnswers{"BYTE", "WORD", "ASC"};
// The preamble's numbers for them, as oscilloscopes commonly give them.
constexpr std::array<int, 3> kFormatNumbers{0, 1, 4};
// The one channel, what :WAVeform:SOURce and the measurements' source name.
constexpr std::array<std::string_view, 1> kChannels{"CHANnel1"};
// What the queries answer for each, in the short form, as instruments do.
constexpr std::array<std::string_view, 4> kSourceAnswers{"FREE", "A", "B", "D0"};
constexpr std::array<std::string_view, 2> kSlopeAnswers{"POS", "NEG"};

// Fetches that break off in a row before the arm counts as failed, as in the capture.
constexpr int kMostBrokenInARow = 10;

constexpr double kVoltsPerUnit = 1.0 / device::kCodesPerVolt;
constexpr double kSamplePeriodSeconds =
    std::chrono::duration<double>(device::kSampleInterval).count();

std::uint8_t ErrorBit(ScpiError code) {
    if (code <= -100 && code > -200)
        return kCommandErrorBit;
    if (code <= -200 && code > -300)
        return kExecutionErrorBit;
    if (code <= -400 && code > -500)
        return kQueryError;
    return kDeviceDependentError;
}

// The trigger level in volts: what the window's selector offers, and 2.56 V after *RST.
constexpr std::int32_t kDefaultLevel = 128;
constexpr ScpiLimits kLevelLimits{kLowestTriggerLevel * kVoltsPerUnit,
                                  kHighestTriggerLevel* kVoltsPerUnit,
                                  kDefaultLevel* kVoltsPerUnit};

// Averaging: 2 to 256 fetches for each block, 16 after *RST.
constexpr int kDefaultAverageCount = 16;
constexpr ScpiLimits kAverageLimits{kFewestAveraged, kMostAveraged, kDefaultAverageCount};
constexpr std::array<std::string_view, 2> kSwitches{"OFF", "ON"};
// An averaged block in WORD: its codes times 256, so that 8 more bits reach the client.
constexpr int kAverageWordScale = 256;
// Volts of an averaged block in ASCii: the digits an average of 256 needs to be exact.
constexpr int kAverageVoltDecimals = 9;

constexpr std::array<std::string_view, 3> kWindows{"HANNing", "FLATtop", "RECTangular"};
constexpr std::array<std::string_view, 3> kWindowAnswers{"HANN", "FLAT", "RECT"};
constexpr std::array<WindowFunction, 3> kWindowFunctions{
    WindowFunction::Hann, WindowFunction::FlatTop, WindowFunction::Rect};

// The spectrum's bins are the same for every block.
const Spectrum& SpectrumShape() {
    static const Spectrum shape = ComputeSpectrum(AveragedBlock{});
    return shape;
}

std::string Seconds(std::chrono::milliseconds duration) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%g", double(duration.count()) / 1000);
    return text.data();
}

} // namespace

Instrument::Instrument(DeviceControl& device, std::string version,
                       std::chrono::milliseconds timeout)
    : device_(device)
    , version_(std::move(version))
    , timeout_(timeout) {}

std::span<const Instrument::Command> Instrument::commands() {
    static constexpr Command kTable[] = {
        {"*IDN?", 0, &Instrument::identify},
        {"*RST", 0, &Instrument::reset},
        {"*CLS", 0, &Instrument::clearStatus},
        {"*ESE", 1, &Instrument::setEventEnable},
        {"*ESE?", 0, &Instrument::eventEnable},
        {"*ESR?", 0, &Instrument::eventStatus},
        {"*STB?", 0, &Instrument::statusByte},
        {"*SRE", 1, &Instrument::setServiceEnable},
        {"*SRE?", 0, &Instrument::serviceEnable},
        {"*OPC", 0, &Instrument::operationComplete},
        {"*OPC?", 0, &Instrument::operationCompleteQuery},
        {"*WAI", 0, &Instrument::wait},
        {"*TST?", 0, &Instrument::selfTest},
        {"*OPT?", 0, &Instrument::options},
        {"SYSTem:ERRor[:NEXT]?", 0, &Instrument::nextError},
        {"SYSTem:ERRor:COUNt?", 0, &Instrument::errorCount},
        {"SYSTem:ERRor:ALL?", 0, &Instrument::allErrors},
        {"SYSTem:VERSion?", 0, &Instrument::version},
        {"STATus:OPERation[:EVENt]?", 0, &Instrument::operationEvent},
        {"STATus:OPERation:CONDition?", 0, &Instrument::operationCondition},
        {"STATus:OPERation:ENABle", 1, &Instrument::setOperationEnable},
        {"STATus:OPERation:ENABle?", 0, &Instrument::operationEnable},
        {"STATus:QUEStionable[:EVENt]?", 0, &Instrument::questionableEvent},
        {"STATus:QUEStionable:CONDition?", 0, &Instrument::questionableCondition},
        {"STATus:QUEStionable:ENABle", 1, &Instrument::setQuestionableEnable},
        {"STATus:QUEStionable:ENABle?", 0, &Instrument::questionableEnable},
        {"STATus:PRESet", 0, &Instrument::presetStatus},
        {"TRIGger:SOURce", 1, &Instrument::setSource},
        {"TRIGger:SOURce?", 0, &Instrument::source},
        {"TRIGger:SLOPe", 1, &Instrument::setSlope},
        {"TRIGger:SLOPe?", 0, &Instrument::slope},
        {"TRIGger:LEVel", 1, &Instrument::setLevel},
        {"TRIGger:LEVel?", 0, &Instrument::level, 1},
        {"TRIGger:SWEep", 1, &Instrument::setSweep},
        {"TRIGger:SWEep?", 0, &Instrument::sweep},
        {"TRIGger:FORCe", 0, &Instrument::forceTrigger},
        {"*TRG", 0, &Instrument::forceTrigger},
        {"SINGle", 0, &Instrument::single},
        {"RUN", 0, &Instrument::run},
        {"STOP", 0, &Instrument::stop},
        {"ACQuire:COUNt?", 0, &Instrument::count},
        {"ACQuire:STATe?", 0, &Instrument::state},
        {"TRIGger:STATus?", 0, &Instrument::triggerStatus},
        {"WAVeform:SOURce", 1, &Instrument::setWaveformSource},
        {"WAVeform:SOURce?", 0, &Instrument::waveformSource},
        {"WAVeform:FORMat", 1, &Instrument::setFormat},
        {"WAVeform:FORMat?", 0, &Instrument::format},
        {"WAVeform:DATA?", 0, &Instrument::data},
        {"WAVeform:PREamble?", 0, &Instrument::preamble},
        {"WAVeform:POINts?", 0, &Instrument::points},
        {"WAVeform:XINCrement?", 0, &Instrument::xIncrement},
        {"WAVeform:XORigin?", 0, &Instrument::xOrigin},
        {"WAVeform:XREFerence?", 0, &Instrument::xReference},
        {"WAVeform:YINCrement?", 0, &Instrument::yIncrement},
        {"WAVeform:YORigin?", 0, &Instrument::yOrigin},
        {"WAVeform:YREFerence?", 0, &Instrument::yReference},
        {"[SENSe:]AVERage[:STATe]", 1, &Instrument::setAveraging},
        {"[SENSe:]AVERage[:STATe]?", 0, &Instrument::averaging},
        {"[SENSe:]AVERage:COUNt", 1, &Instrument::setAverageCount},
        {"[SENSe:]AVERage:COUNt?", 0, &Instrument::averageCount, 1},
        {"CALCulate:FFT:DATA?", 0, &Instrument::spectrumData},
        {"CALCulate:FFT:WINDow", 1, &Instrument::setSpectrumWindow},
        {"CALCulate:FFT:WINDow?", 0, &Instrument::spectrumWindow},
        {"CALCulate:FFT:SPACing?", 0, &Instrument::spectrumSpacing},
        {"CALCulate:FFT:POINts?", 0, &Instrument::spectrumPoints},
    };
    return kTable;
}

namespace {

// The command table's patterns and the measurements' queries, split into nodes once.
struct CompiledCommand {
    ScpiPattern pattern;
    bool query;
};

std::string_view WithoutQuery(std::string_view pattern) {
    return pattern.ends_with('?') ? pattern.substr(0, pattern.size() - 1) : pattern;
}

const std::vector<CompiledCommand>& CompiledCommands() {
    static const std::vector<CompiledCommand> compiled = [] {
        std::vector<CompiledCommand> commands;
        for (const Instrument::Command& command : Instrument::commands())
            commands.push_back(
                {ScpiPattern(WithoutQuery(command.pattern)), command.pattern.ends_with('?')});
        return commands;
    }();
    return compiled;
}

// The measurements' patterns ("MEASure:FREQuency"), kept for the patterns that point into them.
const std::vector<ScpiPattern>& MeasurementPatterns() {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> patterns;
        for (const ItemInfo& info : Items())
            patterns.push_back("MEASure:" + std::string(info.scpi));
        return patterns;
    }();
    static const std::vector<ScpiPattern> compiled(texts.begin(), texts.end());
    return compiled;
}

} // namespace

Instrument::Step Instrument::execute(const ScpiUnit& unit, std::string& answer) {
    // The header split once, whichever rows it is matched against.
    const std::vector<std::string_view> nodes = HeaderNodes(unit.header);
    const std::vector<CompiledCommand>& compiled = CompiledCommands();
    const std::span<const Command> table = commands();
    for (std::size_t row = 0; row < table.size(); ++row) {
        const Command& command = table[row];
        if (compiled[row].query != unit.query || !compiled[row].pattern.matches(unit.header, nodes))
            continue;
        if (unit.arguments.size() > command.arguments + command.optional) {
            reportError(kParameterNotAllowed, unit.header);
            return Step::Done;
        }
        if (unit.arguments.size() < command.arguments) {
            reportError(kMissingParameter, unit.header);
            return Step::Done;
        }
        Call call{unit, answer};
        (this->*command.run)(call);
        latchConditions();
        return call.wait ? Step::Waiting : Step::Done;
    }
    // The measurement items, one query each, from the table every program measures by.
    const std::vector<ScpiPattern>& measurements = MeasurementPatterns();
    for (std::size_t item = 0; item < measurements.size(); ++item) {
        const ItemInfo& info = Items()[item];
        if (!unit.query || !measurements[item].matches(unit.header, nodes))
            continue;
        // The source may be named, as on a scope of several channels: this one has one.
        if (unit.arguments.size() > 1)
            reportError(kParameterNotAllowed, unit.header);
        else if (unit.arguments.size() == 1 && !MatchMnemonic(kChannels, unit.arguments[0]))
            reportError(kIllegalParameterValue,
                        unit.arguments[0].substr(0, 40) + " is no source; CHANnel1 is");
        else
            measure(info, answer);
        return Step::Done;
    }
    reportError(kUndefinedHeader, unit.header + (unit.query ? "?" : ""));
    return Step::Done;
}

void Instrument::measure(const ItemInfo& info, std::string& answer) {
    // SCPI's "not a number", where an item has no value.
    constexpr std::string_view kNotANumber = "9.91E37";
    // No block of the latest arm: no value, rather than one of an earlier block.
    answer = kNotANumber;
    if (const auto why = noFreshBlock()) {
        reportError(kDataStale, *why);
        return;
    }
    if (!measured_)
        measured_ = averaged_ ? Measure(std::span<const double>(*averaged_)) : Measure(*block_);
    const Reading& reading = (*measured_)[info.item];
    if (!reading) {
        std::string why = std::string(info.name) + ": " + reading.reason;
        if (reading.bound != Reading::Bound::None)
            why += " (" + BoundText(info, reading.bound, reading.limit) + ')';
        reportError(kExecutionError, why);
        return;
    }
    // Answers are in SI units: the table's milliseconds as seconds.
    answer = FormatNr3(info.unit == "ms" ? *reading.value / 1000 : *reading.value);
}

void Instrument::reportError(ScpiError code, const std::string& detail) {
    errors_.push(code, detail);
    eventStatus_ |= ErrorBit(code);
}

std::optional<Instrument::Clock::time_point> Instrument::deadline() const {
    if (acquisition_ != Acquisition::Armed || !awaited_ || gaveUp_)
        return std::nullopt;
    return armedAt_ + timeout_;
}

void Instrument::timeOut() {
    const auto due = deadline();
    if (!due || Clock::now() < *due)
        return;
    gaveUp_ = true;
    stale_ = true;
    reportError(kDeviceError, "no block within " + Seconds(timeout_) + " s of the arm (trigger " +
                                  std::string(kSourceAnswers[source_]) +
                                  (source_ == 0 ? ""
                                   : falling_   ? ", NEG"
                                                : ", POS") +
                                  ")");
    if (operationCompleteArmed_) {
        operationCompleteArmed_ = false;
        eventStatus_ |= kOperationComplete;
    }
}

void Instrument::fetchStarted() {
    if (acquisition_ != Acquisition::Armed)
        return;
    fetching_ = true;
    latchConditions();
}

void Instrument::dropWaits() {
    awaited_.reset();
    gaveUp_ = false;
    operationCompleteArmed_ = false;
}

void Instrument::blockArrived(const SampleBlock& block) {
    if (acquisition_ != Acquisition::Armed)
        return;
    brokenInARow_ = 0;
    fetching_ = false;
    if (average_) {
        // Each fetch of an average is a block of its own to the device; the arm's clock runs on
        // over all of them, so that --timeout bounds the whole average.
        average_->Add(block);
        if (!average_->full()) {
            // A single arm's fetches are each armed as one, so that no fetch beyond the
            // average is taken; a run's device arms again by itself.
            if (!running_)
                device_.arm(triggerMode(), level_, false, automatic_);
            latchConditions();
            return;
        }
        averaged_ = average_->average();
        averagedOf_ = average_->count();
        average_->Clear();
        SampleBlock rounded{};
        std::transform(averaged_->cbegin(), averaged_->cend(), rounded.begin(), [](double code) {
            return std::uint8_t(std::clamp(std::lround(code), 0L, long(device::kTopCode)));
        });
        block_ = rounded;
    } else {
        block_ = block;
        averaged_.reset();
        averagedOf_ = 1;
    }
    measured_.reset();
    ++blocks_;
    gaveUp_ = false;
    stale_ = false;
    if (running_)
        armedAt_ = Clock::now();
    else
        acquisition_ = Acquisition::Done;
    if (operationCompleteArmed_) {
        operationCompleteArmed_ = false;
        eventStatus_ |= kOperationComplete;
    }
    latchConditions();
}

void Instrument::fetchBroke() {
    reportError(kDataQuestionable, "a fetch broke off; its block was not kept");
    fetching_ = false;
    // The device is armed again, but the arm's clock goes on: a device whose every fetch
    // breaks must not hold *OPC? for ever.
    if (acquisition_ == Acquisition::Armed && ++brokenInARow_ >= kMostBrokenInARow)
        endArm(std::to_string(kMostBrokenInARow) + " fetches in a row broke off; the arm ended");
    latchConditions();
}

void Instrument::endArm(const std::string& why) {
    device_.stop();
    acquisition_ = Acquisition::Stop;
    running_ = false;
    fetching_ = false;
    stale_ = true;
    brokenInARow_ = 0;
    average_.reset();
    reportError(kDeviceError, why);
    if (operationCompleteArmed_) {
        operationCompleteArmed_ = false;
        eventStatus_ |= kOperationComplete;
    }
}

std::optional<std::string> Instrument::noFreshBlock() {
    if (!block_)
        return "no block was taken since *RST";
    if (!stale_)
        return std::nullopt;
    return "the latest arm has brought no block; the last one is older";
}

void Instrument::portLost(const std::string& reason) {
    reportError(kHardwareMissing, reason);
    lost_ = true;
    latchConditions();
}

void Instrument::portBack() {
    lost_ = false;
    latchConditions();
}

std::uint16_t Instrument::operationNow() const {
    if (acquisition_ != Acquisition::Armed)
        return 0;
    return fetching_ ? kMeasuring : kWaitingForTrigger;
}

std::uint16_t Instrument::questionableNow() const {
    return lost_ ? kDeviceLost : 0;
}

void Instrument::latchConditions() {
    const std::uint16_t operation = operationNow();
    operationEvent_ |= operation & ~operationCondition_;
    operationCondition_ = operation;
    const std::uint16_t questionable = questionableNow();
    questionableEvent_ |= questionable & ~questionableCondition_;
    questionableCondition_ = questionable;
}

bool Instrument::awaitingBlock() {
    if (awaited_) {
        if (blocks_ >= *awaited_ || gaveUp_ || acquisition_ != Acquisition::Armed) {
            awaited_.reset();
            gaveUp_ = false;
            return false;
        }
        return true;
    }
    if (acquisition_ != Acquisition::Armed)
        return false;
    awaited_ = blocks_ + 1;
    gaveUp_ = false;
    return true;
}

std::int32_t Instrument::triggerMode() const {
    if (source_ == 0)
        return 0;
    return std::int32_t(1 + 2 * (source_ - 1) + (falling_ ? 1 : 0));
}

void Instrument::arm(bool run) {
    acquisition_ = Acquisition::Armed;
    running_ = run;
    fetching_ = false;
    armedAt_ = Clock::now();
    // Each arm is waited for on its own: nothing of an earlier one answers for it.
    awaited_.reset();
    gaveUp_ = false;
    stale_ = true;
    brokenInARow_ = 0;
    if (averaging_)
        average_.emplace(averageCount_);
    else
        average_.reset();
    device_.arm(triggerMode(), level_, run, automatic_);
}

bool Instrument::servesAverage() const {
    return block_ ? averaged_.has_value() : averaging_;
}

int Instrument::servedCount() const {
    return block_ ? averagedOf_ : (averaging_ ? averageCount_ : 1);
}

AveragedBlock Instrument::lastCodes() const {
    return averaged_ ? *averaged_ : Widened(*block_);
}

std::optional<std::size_t> Instrument::choice(const Call& call,
                                              std::span<const std::string_view> choices) {
    const auto index = MatchMnemonic(choices, call.unit.arguments[0]);
    if (!index)
        reportError(kIllegalParameterValue, call.unit.arguments[0].substr(0, 40));
    return index;
}

std::optional<int> Instrument::registerValue(const Call& call, int highest) {
    const ScpiNumber number = ParseScpiNumber(call.unit.arguments[0], {}, {0, double(highest), 0});
    if (number.error != kNoError) {
        reportError(number.error, number.errorText);
        return std::nullopt;
    }
    const double rounded = std::round(number.value);
    if (rounded < 0 || rounded > highest) {
        reportError(kDataOutOfRange, "a register takes 0 to " + std::to_string(highest));
        return std::nullopt;
    }
    return int(rounded);
}

std::optional<double> Instrument::askedLimit(const Call& call, const ScpiLimits& limits,
                                             bool& bad) {
    bad = false;
    if (call.unit.arguments.empty())
        return std::nullopt;
    const auto limit = ScpiLimit(call.unit.arguments[0], limits);
    if (!limit) {
        bad = true;
        reportError(kIllegalParameterValue,
                    call.unit.arguments[0].substr(0, 40) + " is not MINimum, MAXimum or DEFault");
    }
    return limit;
}

void Instrument::identify(Call& call) {
    call.answer = "Varn,Trigger-Scope,0," + version_;
}

void Instrument::reset(Call&) {
    if (acquisition_ == Acquisition::Armed)
        device_.stop();
    source_ = 0;
    falling_ = false;
    automatic_ = false;
    level_ = kDefaultLevel;
    format_ = 0;
    averaging_ = false;
    averageCount_ = kDefaultAverageCount;
    spectrumWindow_ = WindowFunction::Hann;
    average_.reset();
    averaged_.reset();
    averagedOf_ = 1;
    acquisition_ = Acquisition::Stop;
    running_ = false;
    fetching_ = false;
    blocks_ = 0;
    block_.reset();
    measured_.reset();
    awaited_.reset();
    gaveUp_ = false;
    stale_ = false;
    brokenInARow_ = 0;
    operationCompleteArmed_ = false;
}

void Instrument::clearStatus(Call&) {
    errors_.clear();
    eventStatus_ = 0;
    operationEvent_ = 0;
    questionableEvent_ = 0;
    operationCompleteArmed_ = false;
}

void Instrument::setEventEnable(Call& call) {
    if (const auto value = registerValue(call))
        eventEnable_ = std::uint8_t(*value);
}

void Instrument::eventEnable(Call& call) {
    call.answer = std::to_string(eventEnable_);
}

void Instrument::eventStatus(Call& call) {
    call.answer = std::to_string(eventStatus_);
    eventStatus_ = 0;
}

void Instrument::statusByte(Call& call) {
    std::uint8_t status = 0;
    if (!errors_.empty())
        status |= kErrorAvailable;
    if (questionableEvent_ & questionableEnable_)
        status |= kQuestionableSummary;
    if (operationEvent_ & operationEnable_)
        status |= kOperationSummary;
    if (eventStatus_ & eventEnable_)
        status |= kEventSummary;
    if (status & serviceEnable_)
        status |= kServiceRequest;
    call.answer = std::to_string(status);
}

void Instrument::setServiceEnable(Call& call) {
    if (const auto value = registerValue(call))
        serviceEnable_ = std::uint8_t(*value & ~kServiceRequest);
}

void Instrument::serviceEnable(Call& call) {
    call.answer = std::to_string(serviceEnable_);
}

void Instrument::operationComplete(Call&) {
    if (acquisition_ == Acquisition::Armed)
        operationCompleteArmed_ = true;
    else
        eventStatus_ |= kOperationComplete;
}

void Instrument::operationCompleteQuery(Call& call) {
    call.wait = awaitingBlock();
    if (!call.wait)
        call.answer.push_back('1');
}

void Instrument::wait(Call& call) {
    call.wait = awaitingBlock();
}

void Instrument::selfTest(Call& call) {
    const auto fault = device_.fault();
    if (fault)
        reportError(kHardwareMissing, *fault);
    call.answer.push_back(fault ? '1' : '0');
}

void Instrument::nextError(Call& call) {
    call.answer = errors_.pop();
}

void Instrument::errorCount(Call& call) {
    call.answer = std::to_string(errors_.size());
}

void Instrument::allErrors(Call& call) {
    call.answer = errors_.popAll();
}

void Instrument::version(Call& call) {
    // The SCPI standard the commands follow.
    call.answer = "1999.0";
}

void Instrument::options(Call& call) {
    call.answer.push_back('0');
}

void Instrument::operationEvent(Call& call) {
    call.answer = std::to_string(operationEvent_);
    operationEvent_ = 0;
}

void Instrument::operationCondition(Call& call) {
    call.answer = std::to_string(operationCondition_);
}

void Instrument::setOperationEnable(Call& call) {
    if (const auto value = registerValue(call, kHighestStatusEnable))
        operationEnable_ = std::uint16_t(*value);
}

void Instrument::operationEnable(Call& call) {
    call.answer = std::to_string(operationEnable_);
}

void Instrument::questionableEvent(Call& call) {
    call.answer = std::to_string(questionableEvent_);
    questionableEvent_ = 0;
}

void Instrument::questionableCondition(Call& call) {
    call.answer = std::to_string(questionableCondition_);
}

void Instrument::setQuestionableEnable(Call& call) {
    if (const auto value = registerValue(call, kHighestStatusEnable))
        questionableEnable_ = std::uint16_t(*value);
}

void Instrument::questionableEnable(Call& call) {
    call.answer = std::to_string(questionableEnable_);
}

void Instrument::presetStatus(Call&) {
    operationEnable_ = 0;
    questionableEnable_ = 0;
}

void Instrument::setSource(Call& call) {
    if (const auto index = choice(call, kSources)) {
        source_ = *index;
        if (acquisition_ == Acquisition::Armed && running_)
            arm(true);
    }
}

void Instrument::source(Call& call) {
    call.answer = kSourceAnswers[source_];
}

void Instrument::setSlope(Call& call) {
    if (const auto index = choice(call, kSlopes)) {
        falling_ = *index == 1;
        if (acquisition_ == Acquisition::Armed && running_)
            arm(true);
    }
}

void Instrument::slope(Call& call) {
    call.answer = kSlopeAnswers[falling_ ? 1 : 0];
}

void Instrument::setSweep(Call& call) {
    if (const auto index = choice(call, kSweeps)) {
        automatic_ = *index == 1;
        if (acquisition_ == Acquisition::Armed && running_)
            arm(true);
    }
}

void Instrument::sweep(Call& call) {
    call.answer = kSweepAnswers[automatic_ ? 1 : 0];
}

void Instrument::forceTrigger(Call&) {
    if (acquisition_ != Acquisition::Armed || fetching_) {
        reportError(kTriggerIgnored, acquisition_ != Acquisition::Armed
                                         ? "nothing is armed"
                                         : "the trigger came already");
        return;
    }
    device_.force();
}

void Instrument::setLevel(Call& call) {
    const ScpiNumber volts = ParseScpiNumber(call.unit.arguments[0], "V", kLevelLimits);
    if (volts.error != kNoError) {
        reportError(volts.error, volts.errorText);
        return;
    }
    const double units = std::round(volts.value * device::kCodesPerVolt);
    if (!(units >= kLowestTriggerLevel && units <= kHighestTriggerLevel)) {
        reportError(kDataOutOfRange, "the level is 0.02 V to 5.08 V, in steps of 0.02 V");
        return;
    }
    level_ = std::int32_t(units);
    if (acquisition_ == Acquisition::Armed && running_)
        arm(true);
}

void Instrument::level(Call& call) {
    bool bad = false;
    const auto limit = askedLimit(call, kLevelLimits, bad);
    if (!bad)
        call.answer = FormatNr3(limit.value_or(level_ * kVoltsPerUnit));
}

void Instrument::single(Call&) {
    arm(false);
}

void Instrument::run(Call&) {
    arm(true);
}

void Instrument::stop(Call&) {
    if (acquisition_ == Acquisition::Armed)
        device_.stop();
    acquisition_ = Acquisition::Stop;
    running_ = false;
    fetching_ = false;
    average_.reset();
}

void Instrument::count(Call& call) {
    call.answer = std::to_string(blocks_);
}

void Instrument::state(Call& call) {
    switch (acquisition_) {
    case Acquisition::Stop:
        call.answer = "STOP";
        break;
    case Acquisition::Armed:
        call.answer = "ARMED";
        break;
    case Acquisition::Done:
        call.answer = "DONE";
        break;
    }
}

void Instrument::triggerStatus(Call& call) {
    if (acquisition_ != Acquisition::Armed)
        call.answer = "STOP";
    else
        call.answer = fetching_ ? "TRIGGERED" : "ARMED";
}

void Instrument::setWaveformSource(Call& call) {
    choice(call, kChannels);
}

void Instrument::waveformSource(Call& call) {
    call.answer = "CHAN1";
}

void Instrument::setFormat(Call& call) {
    if (const auto index = choice(call, kFormats))
        format_ = *index;
}

void Instrument::format(Call& call) {
    call.answer = kFormatAnswers[format_];
}

void Instrument::data(Call& call) {
    if (const auto why = noFreshBlock()) {
        reportError(kDataStale, *why);
        return;
    }
    if (kFormats[format_] == "ASCii") {
        for (std::size_t i = 0; i < block_->size(); ++i) {
            if (i > 0)
                call.answer += ',';
            if (averaged_)
                call.answer += ShortNumber((*averaged_)[i] * kVoltsPerUnit, kAverageVoltDecimals);
            else
                call.answer += CodeVolts((*block_)[i]);
        }
        return;
    }
    // An IEEE 488.2 definite-length block: #, the digits of the length, the length, the bytes;
    // in WORD each code as 16 bits, the most significant byte first.
    const bool words = kFormats[format_] == "WORD";
    const std::string length = std::to_string(block_->size() * (words ? 2 : 1));
    call.answer = '#' + std::to_string(length.size()) + length;
    call.answer.reserve(call.answer.size() + block_->size() * 2);
    if (words && averaged_) {
        for (const double code : *averaged_) {
            const auto word = std::uint16_t(std::lround(code * kAverageWordScale));
            call.answer.push_back(char(word >> 8));
            call.answer.push_back(char(word & 0xff));
        }
        return;
    }
    for (const std::uint8_t code : *block_) {
        if (words)
            call.answer.push_back('\0');
        call.answer.push_back(char(code));
    }
}

void Instrument::preamble(Call& call) {
    // Format, type (normal), points, count, then x and y: increment, origin, reference; so a
    // sample's time is (i - x reference) * x increment + x origin, and its volts likewise.
    // The count is the fetches the block averages; type 2 (average) when it is one.
    const bool average = servesAverage();
    call.answer = std::to_string(kFormatNumbers[format_]) + (average ? ",2," : ",0,") +
                  std::to_string(kSampleCount) + ',' + std::to_string(servedCount()) + ',' +
                  FormatNr3(kSamplePeriodSeconds) + ',' + FormatNr3(0) + ",0," +
                  FormatNr3(yStep()) + ',' + FormatNr3(0) + ",0";
}

void Instrument::xIncrement(Call& call) {
    call.answer = FormatNr3(kSamplePeriodSeconds);
}

void Instrument::xOrigin(Call& call) {
    call.answer = FormatNr3(0);
}

void Instrument::xReference(Call& call) {
    call.answer.push_back('0');
}

void Instrument::yIncrement(Call& call) {
    call.answer = FormatNr3(yStep());
}

double Instrument::yStep() const {
    return kFormats[format_] == "WORD" && servesAverage() ? kVoltsPerUnit / kAverageWordScale
                                                          : kVoltsPerUnit;
}

void Instrument::yOrigin(Call& call) {
    call.answer = FormatNr3(0);
}

void Instrument::yReference(Call& call) {
    call.answer.push_back('0');
}

void Instrument::points(Call& call) {
    call.answer = std::to_string(kSampleCount);
}

void Instrument::setAveraging(Call& call) {
    const std::string& argument = call.unit.arguments[0];
    bool on = false;
    if (const auto index = MatchMnemonic(kSwitches, argument)) {
        on = *index == 1;
    } else {
        const ScpiNumber number = ParseScpiNumber(argument, {}, {0, 1, 0});
        if (number.error != kNoError) {
            reportError(number.error, number.errorText);
            return;
        }
        // SCPI's Boolean: any number that does not round to 0 is ON.
        on = std::lround(number.value) != 0;
    }
    averaging_ = on;
    if (acquisition_ == Acquisition::Armed && running_)
        arm(true);
}

void Instrument::averaging(Call& call) {
    call.answer.push_back(averaging_ ? '1' : '0');
}

void Instrument::setAverageCount(Call& call) {
    const ScpiNumber number = ParseScpiNumber(call.unit.arguments[0], {}, kAverageLimits);
    if (number.error != kNoError) {
        reportError(number.error, number.errorText);
        return;
    }
    const double rounded = std::round(number.value);
    if (!(rounded >= kFewestAveraged && rounded <= kMostAveraged)) {
        reportError(kDataOutOfRange, "an average takes " + std::to_string(kFewestAveraged) +
                                         " to " + std::to_string(kMostAveraged) + " fetches");
        return;
    }
    averageCount_ = int(rounded);
    if (acquisition_ == Acquisition::Armed && running_ && averaging_)
        arm(true);
}

void Instrument::averageCount(Call& call) {
    bool bad = false;
    const auto limit = askedLimit(call, kAverageLimits, bad);
    if (!bad)
        call.answer = std::to_string(limit ? int(*limit) : averageCount_);
}

void Instrument::spectrumData(Call& call) {
    if (const auto why = noFreshBlock()) {
        reportError(kDataStale, *why);
        return;
    }
    const AveragedBlock codes = lastCodes();
    SpectrumOptions options;
    options.window = spectrumWindow_;
    const Spectrum spectrum = ComputeSpectrum(codes, options);
    // An IEEE 488.2 definite-length block of float32 dBV, least significant byte first, as
    // binary blocks of floats commonly are.
    const std::string length = std::to_string(spectrum.bins() * sizeof(float));
    call.answer = '#' + std::to_string(length.size()) + length;
    call.answer.reserve(call.answer.size() + spectrum.bins() * sizeof(float));
    for (std::size_t bin = 0; bin < spectrum.bins(); ++bin) {
        const auto bits = std::bit_cast<std::uint32_t>(float(spectrum.dbv(bin)));
        for (int shift = 0; shift < 32; shift += 8)
            call.answer.push_back(char((bits >> shift) & 0xff));
    }
}

void Instrument::setSpectrumWindow(Call& call) {
    if (const auto index = choice(call, kWindows))
        spectrumWindow_ = kWindowFunctions[*index];
}

void Instrument::spectrumWindow(Call& call) {
    const auto found =
        std::find(kWindowFunctions.cbegin(), kWindowFunctions.cend(), spectrumWindow_);
    call.answer = kWindowAnswers[std::size_t(found - kWindowFunctions.cbegin())];
}

void Instrument::spectrumSpacing(Call& call) {
    call.answer = FormatNr3(SpectrumShape().binHz);
}

void Instrument::spectrumPoints(Call& call) {
    call.answer = std::to_string(SpectrumShape().bins());
}
