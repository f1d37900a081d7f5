// Sample blocks as JSON Lines: one object per block on a line of its own.
#pragma once

#include "SampleFile.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>

struct JsonBlock {
    int number = 0;
    QDateTime fetched; // UTC
    QString trigger;
    std::optional<int> level; // none for a trigger that sends no level
    std::span<const std::uint8_t, kSampleFileLines> samples;
};

// {"block":1,"fetched":"2026-12-22T07:50:01.123Z","trigger":"rise-a","level":128,
// "samples":[...]} and a line feed; "level" is null when the trigger has none.
QByteArray JsonLine(const JsonBlock& block);
