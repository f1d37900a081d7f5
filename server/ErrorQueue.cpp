// The error queue and SCPI's texts of its codes.
#include "ErrorQueue.h"

namespace {

// An error's entry as it is read: the code, the text in quotes; quotes within doubled.
std::string Entry(ScpiError code, const std::string& detail) {
    std::string text = ErrorText(code);
    if (!detail.empty())
        text += ';' + detail;
    std::string quoted;
    for (const char c : text) {
        // Control characters from a client's input stay out of the answer's one line, and bytes
        // beyond ASCII out of an answer that clients decode as ASCII.
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            quoted += ' ';
        else if (c == '"')
            quoted += "\"\"";
        else
            quoted += c;
    }
    return std::to_string(int(code)) + ",\"" + quoted + '"';
}

} // namespace

std::string ErrorText(ScpiError code) {
    switch (code) {
    case kNoError:
        return "No error";
    case kCommandError:
        return "Command error";
    case kInvalidCharacter:
        return "Invalid character";
    case kDataTypeError:
        return "Data type error";
    case kParameterNotAllowed:
        return "Parameter not allowed";
    case kMissingParameter:
        return "Missing parameter";
    case kUndefinedHeader:
        return "Undefined header";
    case kInvalidSuffix:
        return "Invalid suffix";
    case kSuffixNotAllowed:
        return "Suffix not allowed";
    case kExecutionError:
        return "Execution error";
    case kTriggerIgnored:
        return "Trigger ignored";
    case kIllegalParameterValue:
        return "Illegal parameter value";
    case kDataOutOfRange:
        return "Data out of range";
    case kDataStale:
        return "Data corrupt or stale";
    case kDataQuestionable:
        return "Data questionable";
    case kHardwareMissing:
        return "Hardware missing";
    case kDeviceError:
        return "Device-specific error";
    case kQueueOverflow:
        return "Queue overflow";
    case kInputBufferOverrun:
        return "Input buffer overrun";
    case kQueryInterrupted:
        return "Query INTERRUPTED";
    }
    return "Error";
}

void ErrorQueue::push(ScpiError code, const std::string& detail) {
    // A full queue keeps its oldest errors; the newest says that some were lost.
    if (entries_.size() >= kCapacity) {
        entries_.back() = Entry(kQueueOverflow, {});
        return;
    }
    // Long details (a client's 4 KiB header quoted back) are cut, so an entry stays one line.
    constexpr std::size_t kLongestDetail = 200;
    entries_.push_back(Entry(code, detail.substr(0, kLongestDetail)));
}

std::string ErrorQueue::popAll() {
    if (entries_.empty())
        return Entry(kNoError, {});
    std::string all;
    for (const std::string& entry : entries_) {
        if (!all.empty())
            all += ',';
        all += entry;
    }
    entries_.clear();
    return all;
}

std::string ErrorQueue::pop() {
    if (entries_.empty())
        return Entry(kNoError, {});
    std::string entry = std::move(entries_.front());
    entries_.pop_front();
    return entry;
}
