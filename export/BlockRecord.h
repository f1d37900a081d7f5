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
    QDateTime fetched;        // UTC
    QString trigger;          // as --trigger names the mode
    std::optional<int> level; // none for a trigger that sends no level
    std::span<const std::uint8_t, kSampleFileLines> samples;
    // The block's measurements where they were asked for (--measure); none otherwise.
    const Measurements* measurements = nullptr;
};
