// One line of the simulated device's byte log.
#pragma once

#include <QString>

#include <cstdint>

struct ByteLogEntry {
    enum class Direction { FromHost, ToHost };
    // Why a received byte had no ordinary effect, or what a sent byte was.
    enum class Note { None, Ignored, EndsTransfer, Unanswered, Stray, Lost };

    Direction direction = Direction::FromHost;
    std::uint8_t byte = 0;
    Note note = Note::None;

    friend bool operator==(const ByteLogEntry&, const ByteLogEntry&) = default;

    // "rx 65" for a byte from the host, "tx 1" for one sent to it, then the note if any,
    // e.g. "rx 7 ignored".
    QString toText() const;
};
