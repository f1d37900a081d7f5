// SCPI program messages as instruments read them: units separated by ';', headers in short or
// long form matched against a table of patterns, and the arguments' numbers and mnemonics.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// SCPI's error codes, as :SYSTem:ERRor? gives them.
enum ScpiError : int {
    kNoError = 0,
    kCommandError = -100,
    kInvalidCharacter = -101,
    kDataTypeError = -104,
    kParameterNotAllowed = -108,
    kMissingParameter = -109,
    kUndefinedHeader = -113,
    kInvalidSuffix = -131,
    kSuffixNotAllowed = -138,
    kExecutionError = -200,
    kTriggerIgnored = -211,
    kIllegalParameterValue = -224,
    kDataOutOfRange = -222,
    kDataStale = -230,
    kDataQuestionable = -231,
    kHardwareMissing = -241,
    kDeviceError = -300,
    kQueueOverflow = -350,
    kInputBufferOverrun = -363,
    kQueryInterrupted = -410,
};

// One message unit: its header made absolute (the nodes of the path it was given under, then
// its own, joined by ':'; a common command as written), whether it is a query, and its
// arguments as written, without the white space around them.
struct ScpiUnit {
    std::string header;
    bool query = false;
    std::vector<std::string> arguments;
};

// A line's units, or the first error that stopped it there (the units before it are kept).
struct ScpiMessage {
    std::vector<ScpiUnit> units;
    ScpiError error = kNoError;
    std::string errorText;
};

// Splits a program message (a line without its LF or CR LF) into units. A header that does not
// begin with ':' continues the path of the unit before it (`:TRIG:SOUR A;LEV 1.5`); common
// commands leave the path as it is. Strings in quotes may hold ';' and ','.
ScpiMessage ParseScpiMessage(std::string_view line);

// Whether `header` (an absolute header of ScpiUnit, without its '?') is what `pattern` names:
// each node in its short form (the upper-case letters of the pattern's node) or its long form
// (all of it), in any case; nodes in [] may be left out. Common commands ("*IDN") match as they
// are, in any case. `pattern` has no '?'.
bool MatchesPattern(std::string_view pattern, std::string_view header);

// A pattern split into its nodes once, for matching many headers.
class ScpiPattern {
public:
    // `pattern` as MatchesPattern takes it; it must outlive this.
    explicit ScpiPattern(std::string_view pattern);
    // Whether the header whose nodes are `given` (HeaderNodes) is what the pattern names.
    bool matches(std::string_view header, std::span<const std::string_view> given) const;

private:
    struct Node {
        std::string_view name;
        bool optional;
    };
    std::string_view pattern_;
    std::vector<Node> nodes_;
};

// The nodes of an absolute header ("TRIG:LEV": TRIG and LEV), which point into it.
std::vector<std::string_view> HeaderNodes(std::string_view header);

// Whether `text` is a mnemonic of `pattern`'s form ("POSitive": POS or POSITIVE, any case;
// "CHANnel1": CHAN1, CHANNEL1, or CHAN and CHANNEL for the suffix 1).
bool MatchesMnemonic(std::string_view pattern, std::string_view text);
// The index of the first of `patterns` that `text` matches.
std::optional<std::size_t> MatchMnemonic(std::span<const std::string_view> patterns,
                                         std::string_view text);

// A decimal numeric argument: NR1, NR2 or NR3 (white space may stand before the exponent, as in
// 2.5 E0), optionally followed by a suffix of `unit` with a multiplier (2.5, 2.5V, 2500mV,
// 2.5e0 V); MINimum, MAXimum and DEFault give `limits`' values. A suffix where `unit` is empty
// is -138. The error and its text when it is none of those.
struct ScpiNumber {
    double value = 0;
    ScpiError error = kNoError;
    std::string errorText;
};
struct ScpiLimits {
    double minimum = 0;
    double maximum = 0;
    double byDefault = 0;
};
ScpiNumber ParseScpiNumber(std::string_view text, std::string_view unit, const ScpiLimits& limits);
// Which of MINimum, MAXimum and DEFault `text` names, as a query's argument asks for one.
std::optional<double> ScpiLimit(std::string_view text, const ScpiLimits& limits);

// A number as SCPI's NR3 gives it: 2.500000E+00.
std::string FormatNr3(double value);
