// Two time and two level cursors over the plot: where they stand, how they are drawn, what they
// read.
#pragma once

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <span>

class QPainter;

struct Cursors {
    enum class Kind { Time, Level };
    struct Id {
        Kind kind;
        int index; // 0 or 1
        bool operator==(const Id&) const = default;
    };

    // Sample indices 0..kLastTime, the whole block, and codes 0..255.
    static const int kLastTime;
    // Time and level each in a colour of its own, apart from the curves and the grid.
    static QColor Colour(Kind kind);

    std::array<int, 2> times{125, 375};
    std::array<int, 2> levels{50, 200};

    int& operator[](Id id) { return id.kind == Kind::Time ? times[id.index] : levels[id.index]; }
    int operator[](Id id) const {
        return id.kind == Kind::Time ? times[id.index] : levels[id.index];
    }
    // Moves a cursor by `steps` samples or codes, kept on the plot.
    void Move(Id id, int steps);
    // Puts a cursor where the plot pixel `point` is, kept on the plot.
    void MoveTo(Id id, QPoint point);
    // The first and the last sample between the time cursors, in order.
    std::pair<int, int> Span() const;
    // The cursor whose line passes within a few pixels of `point`; a time cursor before a
    // level one where they cross.
    std::optional<Id> At(QPoint point) const;

    // "t1 25.0 ms  t2 75.0 ms  Δt 50.0 ms  1/Δt 20.0 Hz" and "V1 1.00 V  V2 4.00 V  ΔV 3.00 V".
    QString TimeReadout() const;
    QString LevelReadout() const;

    // What is drawn over the plot, in plot pixels, for a painter and a vector picture alike.
    struct Line {
        QPoint from;
        QPoint to;
        QColor colour;
        bool bold; // selected: solid and two pixels wide; otherwise dashed and one
    };
    struct Readout {
        QRect box; // filled with ReadoutFill()
        QString text;
        QColor colour;
    };
    std::array<Line, 4> Lines(std::span<const Id> selected) const;
    std::array<Readout, 2> Readouts() const;
    // The readouts' boxes: white, a little see-through.
    static QColor ReadoutFill();
    // Text starts this far right of its readout's box.
    static constexpr int kReadoutIndent = 2;

    // Draws the four lines over the plot, `selected` ones bolder, and the two readouts across
    // its top; `painter` paints in plot pixels.
    void Draw(QPainter& painter, std::span<const Id> selected) const;
};

// "37.4 ms, 2.36 V": the time and the level under a plot pixel, with the curve's value there
// when `samples` reach it; empty off the plot's times and levels (over the axis labels).
QString PointerTip(QPoint point, std::span<const std::uint8_t> samples);
