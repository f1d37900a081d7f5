// Lexing SCPI program messages and matching their headers against patterns.
#include "ScpiParser.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

char Upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

bool IsHeaderCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

bool EqualFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i]))
            return false;
    return true;
}

// Splits `text` at each `separator` outside quotes; false when a quote is left open.
bool Split(std::string_view text, char separator, std::vector<std::string_view>& parts) {
    char quote = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == separator) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(text.substr(start));
    return quote == 0;
}

// The nodes of a header's path: "A:B:C" gives A, B and C.
std::vector<std::string_view> Nodes(std::string_view header) {
    std::vector<std::string_view> nodes;
    Split(header, ':', nodes);
    return nodes;
}

// The multipliers of SCPI's suffixes, longest first where one begins another.
struct Multiplier {
    std::string_view prefix;
    double factor;
};
constexpr std::array<Multiplier, 8> kMultipliers{{{"MA", 1e6},
                                                  {"K", 1e3},
                                                  {"M", 1e-3},
                                                  {"U", 1e-6},
                                                  {"N", 1e-9},
                                                  {"P", 1e-12},
                                                  {"G", 1e9},
                                                  {"T", 1e12}}};

// The factor of `suffix` for `unit`: the unit alone, or a multiplier and the unit. "MV" is
// milli, as SCPI has it; mega needs "MAV".
std::optional<double> SuffixFactor(std::string_view suffix, std::string_view unit) {
    if (EqualFolded(suffix, unit))
        return 1.0;
    if (suffix.size() <= unit.size() ||
        !EqualFolded(suffix.substr(suffix.size() - unit.size()), unit))
        return std::nullopt;
    const std::string_view prefix = suffix.substr(0, suffix.size() - unit.size());
    for (const Multiplier& multiplier : kMultipliers)
        if (EqualFolded(prefix, multiplier.prefix))
            return multiplier.factor;
    return std::nullopt;
}

// 'text' and what is said of it; appended piece by piece, which GCC 12's -Wrestrict also
// takes for what it is.
std::string Quoted(std::string_view text, std::string_view said) {
    std::string quoted;
    quoted.reserve(text.size() + said.size() + 2);
    quoted.push_back('\'');
    quoted.append(text);
    quoted.push_back('\'');
    quoted.append(said);
    return quoted;
}

} // namespace

ScpiMessage ParseScpiMessage(std::string_view line) {
    ScpiMessage message;
    std::vector<std::string_view> parts;
    if (!Split(line, ';', parts)) {
        message.error = kCommandError;
        message.errorText = "a string is not closed";
        return message;
    }
    // The path the next relative header continues; empty at the root.
    std::string path;
    for (const std::string_view part : parts) {
        const std::string_view unit = Trimmed(part);
        if (unit.empty())
            continue;
        std::size_t end = 0;
        while (end < unit.size() && !IsSpace(unit[end]))
            ++end;
        std::string_view header = unit.substr(0, end);
        const std::string_view rest = Trimmed(unit.substr(end));

        ScpiUnit parsed;
        parsed.query = header.ends_with('?');
        if (parsed.query)
            header.remove_suffix(1);
        const bool common = header.starts_with('*');
        const bool absolute = header.starts_with(':');
        const std::string_view body = header.substr(common || absolute ? 1 : 0);
        bool valid = !body.empty();
        for (const std::string_view node : Nodes(body))
            if (node.empty() || (common && body.find(':') != std::string_view::npos))
                valid = false;
            else
                for (const char c : node)
                    valid = valid && IsHeaderCharacter(c);
        if (!valid) {
            message.error = header.empty() ? kCommandError : kInvalidCharacter;
            message.errorText = "the header '" + std::string(header) + "' is malformed";
            return message;
        }
        if (common) {
            parsed.header = std::string(header);
        } else {
            parsed.header =
                (absolute || path.empty()) ? std::string(body) : path + ':' + std::string(body);
            const std::size_t last = parsed.header.rfind(':');
            path = last == std::string::npos ? std::string() : parsed.header.substr(0, last);
        }
        if (!rest.empty()) {
            std::vector<std::string_view> arguments;
            Split(rest, ',', arguments);
            for (const std::string_view argument : arguments) {
                const std::string_view trimmed = Trimmed(argument);
                if (trimmed.empty()) {
                    message.error = kMissingParameter;
                    message.errorText = "an empty argument";
                    return message;
                }
                parsed.arguments.emplace_back(trimmed);
            }
        }
        message.units.push_back(std::move(parsed));
    }
    return message;
}

bool MatchesMnemonic(std::string_view pattern, std::string_view text) {
    // A numeric suffix ("CHANnel1") follows either form, and may be left out when it is 1.
    std::size_t letters = pattern.size();
    while (letters > 0 && std::isdigit(static_cast<unsigned char>(pattern[letters - 1])))
        --letters;
    const std::string_view number = pattern.substr(letters);
    if (!number.empty()) {
        if (text.ends_with(number))
            text.remove_suffix(number.size());
        else if (number != "1")
            return false;
        pattern = pattern.substr(0, letters);
    }
    std::size_t shortLength = 0;
    while (shortLength < pattern.size() &&
           !std::islower(static_cast<unsigned char>(pattern[shortLength])))
        ++shortLength;
    return EqualFolded(text, pattern) || EqualFolded(text, pattern.substr(0, shortLength));
}

std::optional<std::size_t> MatchMnemonic(std::span<const std::string_view> patterns,
                                         std::string_view text) {
    for (std::size_t i = 0; i < patterns.size(); ++i)
        if (MatchesMnemonic(patterns[i], text))
            return i;
    return std::nullopt;
}

bool MatchesPattern(std::string_view pattern, std::string_view header) {
    return ScpiPattern(pattern).matches(header, HeaderNodes(header));
}

std::vector<std::string_view> HeaderNodes(std::string_view header) {
    return Nodes(header);
}

ScpiPattern::ScpiPattern(std::string_view pattern)
    : pattern_(pattern) {
    if (pattern.starts_with('*'))
        return;
    // The pattern's nodes, each marked optional when it stands in [].
    std::vector<Node>& nodes = nodes_;
    while (!pattern.empty()) {
        bool optional = false;
        if (pattern.front() == '[') {
            optional = true;
            pattern.remove_prefix(1);
        }
        if (pattern.starts_with(':'))
            pattern.remove_prefix(1);
        std::size_t end = 0;
        while (end < pattern.size() && pattern[end] != ':' && pattern[end] != '[' &&
               pattern[end] != ']')
            ++end;
        nodes.push_back({pattern.substr(0, end), optional});
        pattern.remove_prefix(end);
        // An optional node ends with ']' or, leading its path as in [SENSe:]AVERage, with ":]".
        if (pattern.starts_with(":]"))
            pattern.remove_prefix(2);
        else if (pattern.starts_with(']'))
            pattern.remove_prefix(1);
    }
}

bool ScpiPattern::matches(std::string_view header, std::span<const std::string_view> given) const {
    if (pattern_.starts_with('*'))
        return EqualFolded(pattern_, header);
    const std::vector<Node>& nodes = nodes_;
    // Nodes are few: a plain walk that tries each optional node both ways.
    const auto match = [&](const auto& self, std::size_t p, std::size_t g) -> bool {
        if (p == nodes.size())
            return g == given.size();
        if (nodes[p].optional && self(self, p + 1, g))
            return true;
        return g < given.size() && MatchesMnemonic(nodes[p].name, given[g]) &&
               self(self, p + 1, g + 1);
    };
    return match(match, 0, 0);
}

std::optional<double> ScpiLimit(std::string_view text, const ScpiLimits& limits) {
    if (MatchesMnemonic("MINimum", text))
        return limits.minimum;
    if (MatchesMnemonic("MAXimum", text))
        return limits.maximum;
    if (MatchesMnemonic("DEFault", text))
        return limits.byDefault;
    return std::nullopt;
}

ScpiNumber ParseScpiNumber(std::string_view text, std::string_view unit, const ScpiLimits& limits) {
    if (text.empty())
        return {0, kMissingParameter, "no number"};
    if (const auto limit = ScpiLimit(text, limits))
        return {*limit, kNoError, {}};
    // The mantissa and exponent of NR1, NR2 and NR3, checked here and then converted.
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        return i - from;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    std::size_t mantissaDigits = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissaDigits += digits();
    }
    if (mantissaDigits == 0)
        return {0, kDataTypeError, Quoted(text, " is not a number")};
    const std::size_t mantissaEnd = i;
    while (i < text.size() && IsSpace(text[i]))
        ++i;
    std::size_t exponentStart = i;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (digits() == 0)
            i = exponentStart = mantissaEnd; // an E without digits begins a suffix, as in 2E
    } else {
        i = exponentStart = mantissaEnd;
    }
    // The mantissa and the exponent without the white space between them, for from_chars.
    const std::size_t sign = text.front() == '+' ? 1 : 0;
    std::string number(text.substr(sign, mantissaEnd - sign));
    number.append(text.substr(exponentStart, i - exponentStart));
    double value = 0;
    const auto [end, problem] =
        std::from_chars(number.data(), number.data() + number.size(), value);
    if (problem != std::errc() || end != number.data() + number.size() || !std::isfinite(value))
        return {0, kDataOutOfRange, Quoted(text, " is out of range")};
    const std::string_view suffix = Trimmed(text.substr(i));
    if (!suffix.empty()) {
        if (unit.empty())
            return {0, kSuffixNotAllowed, Quoted(suffix, " is a suffix where none is taken")};
        const auto factor = SuffixFactor(suffix, unit);
        if (!factor)
            return {0, kInvalidSuffix, Quoted(suffix, " is no suffix of ").append(unit)};
        value *= *factor;
    }
    return {value, kNoError, {}};
}

std::string FormatNr3(double value) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.6E", value);
    return text.data();
}
