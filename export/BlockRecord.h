// One fetched block with what is known of it, as every output format receives it.
#pragma once

#include "SampleFile.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>

struct Measurements;

struct BlockRecord {
    int number = 0;           // counted from 1
    QDateTime fetched;        // UTC; invalid where it is not known
    QString trigger;          // as --trigger names the mode; empty where it is not known
    std::optional<int> level; // none for a trigger that sends no level, or one not known
    std::span<const std::uint8_t, kSampleFileLines> samples;
    // The block's measurements where they were asked for (--measure); none otherwise.
    const Measurements* measurements = nullptr;
    // An average of `averaged` fetches, sample by sample in fractional codes, which the formats
    // that hold fractions write in place of `samples` (the last of those fetches); empty for a
    // block as it was fetched.
    std::span<const double> average{};
    int averaged = 0;

    bool isAverage() const { return !average.empty(); }
};
