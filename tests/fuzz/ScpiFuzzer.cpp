// Fuzzes the SCPI parser and the instrument with a client's lines: nothing crashes, *OPC? never
// answers while an armed block is still due, a waiting *OPC? or *WAI goes on once its block
// arrived, and every error queue entry stays one line of the form code,"text".
#include "DeviceControl.h"
#include "Instrument.h"
#include "ScpiParser.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void Fail(const char* what, std::string_view text) {
    std::fprintf(stderr, "%s: \"%.*s\"\n", what, int(text.size()), text.data());
    std::abort();
}

// A device that takes every arm and never goes away; it knows whether an armed block is due.
class QuietDevice : public DeviceControl {
public:
    void arm(std::int32_t mode, std::int32_t level, bool, bool) override {
        if (mode < 0 || mode > 6 || level < kLowestTriggerLevel || level > kHighestTriggerLevel)
            Fail("armed with a trigger the device does not have", {});
        due_ = true;
    }
    void stop() override { due_ = false; }
    void force() override {}
    std::optional<std::string> fault() const override { return std::nullopt; }

    bool due() const { return due_; }
    void delivered() { due_ = false; }

private:
    bool due_ = false;
};

bool IsOperationCompleteQuery(const ScpiUnit& unit) {
    return unit.query && unit.arguments.empty() && unit.header.size() == 4 &&
           unit.header[0] == '*' && (unit.header[1] | 0x20) == 'o' &&
           (unit.header[2] | 0x20) == 'p' && (unit.header[3] | 0x20) == 'c';
}

bool IsErrorEntry(std::string_view entry) {
    const std::size_t comma = entry.find(",\"");
    if (comma == std::string_view::npos || comma == 0 || !entry.ends_with('"'))
        return false;
    for (const char c : entry)
        if (static_cast<unsigned char>(c) < 0x20)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QuietDevice device;
    Instrument instrument(device, "0.0.0", std::chrono::milliseconds{1000});
    SampleBlock block{};
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = std::uint8_t(i * 7);

    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
        const std::size_t end = input.find('\n');
        const std::string_view line = input.substr(0, end);
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);

        const ScpiMessage message = ParseScpiMessage(line);
        for (const ScpiUnit& unit : message.units) {
            std::string answer;
            const bool due = device.due();
            const Instrument::Step step = instrument.execute(unit, answer);
            if (due && step == Instrument::Step::Done && IsOperationCompleteQuery(unit))
                Fail("*OPC? answered while an armed block was due", line);
            if (step == Instrument::Step::Waiting) {
                device.delivered();
                instrument.blockArrived(block);
                answer.clear();
                if (instrument.execute(unit, answer) != Instrument::Step::Done)
                    Fail("still waiting after the block arrived", line);
            }
        }
        if (message.error != kNoError)
            instrument.reportError(message.error, message.errorText);

        std::string entry;
        instrument.execute(ScpiUnit{"SYSTem:ERRor", true, {}}, entry);
        if (!IsErrorEntry(entry))
            Fail("an error entry out of form", entry);
    }
    return 0;
}
