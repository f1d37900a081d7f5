// The instrument's error queue: first in, first out, bounded, as :SYSTem:ERRor? reads it.
#pragma once

#include "ScpiParser.h"

#include <cstddef>
#include <deque>
#include <string>

class ErrorQueue {
public:
    // Errors kept; an error that finds the queue full turns its newest entry into "Queue
    // overflow" and is itself lost.
    static constexpr std::size_t kCapacity = 16;

    // Adds `code` with its standard text, and `detail` after a ';' when there is one.
    void push(ScpiError code, const std::string& detail = {});
    // The oldest error as :SYSTem:ERRor? answers it, taken off the queue: -113,"Undefined
    // header;..." or 0,"No error".
    std::string pop();
    // Every error, oldest first, separated by ',', all taken off; 0,"No error" when none.
    std::string popAll();
    std::size_t size() const { return entries_.size(); }
    void clear() { entries_.clear(); }
    bool empty() const { return entries_.empty(); }

private:
    std::deque<std::string> entries_;
};

// The standard text of an error code, "Undefined header" for -113.
std::string ErrorText(ScpiError code);
