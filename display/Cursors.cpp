// Two time and two level cursors over the plot.
#include "Cursors.h"

#include "DeviceFacts.h"
#include "ScopePlot.h"
#include "WindowFont.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kTopCode = device::kTopCode;
// How near a line the pointer must be to take it.
constexpr int kGrabDistance = 3;
// Green for time, dark red for level: apart from the black curve, the blue reference and the
// silver grid.
const QColor kTimeColour(0x00, 0x80, 0x40);
const QColor kLevelColour(0xb0, 0x00, 0x30);
const QColor kReadoutBox(0xff, 0xff, 0xff, 0xd8);
constexpr int kReadoutLeft = ScopePlot::kFirstX + 3;
constexpr int kReadoutTop = 2;

int XOf(int sample) {
    return ScopePlot::kFirstX + sample;
}

int YOf(int code) {
    return ScopePlot::kZeroY - code;
}

QString Number(double value, int decimals) {
    return QString::number(value, 'f', decimals);
}

} // namespace

// The last sample, one past the drawn curve, belongs in a span too: a cursor stops at 100.0 ms.
const int Cursors::kLastTime = int(device::kSamplesPerBlock) - 1;

QColor Cursors::Colour(Kind kind) {
    return kind == Kind::Time ? kTimeColour : kLevelColour;
}

void Cursors::Move(Id id, int steps) {
    const int last = id.kind == Kind::Time ? kLastTime : kTopCode;
    (*this)[id] = std::clamp((*this)[id] + steps, 0, last);
}

void Cursors::MoveTo(Id id, QPoint point) {
    const int at =
        id.kind == Kind::Time ? point.x() - ScopePlot::kFirstX : ScopePlot::kZeroY - point.y();
    (*this)[id] = 0;
    Move(id, at);
}

std::pair<int, int> Cursors::Span() const {
    return std::minmax(times[0], times[1]);
}

std::optional<Cursors::Id> Cursors::At(QPoint point) const {
    for (int i = 0; i < 2; ++i)
        if (std::abs(point.x() - XOf(times[i])) <= kGrabDistance)
            return Id{Kind::Time, i};
    for (int i = 0; i < 2; ++i)
        if (std::abs(point.y() - YOf(levels[i])) <= kGrabDistance)
            return Id{Kind::Level, i};
    return std::nullopt;
}

QString Cursors::TimeReadout() const {
    const double t1 = times[0] * ScopePlot::kMsPerSample;
    const double t2 = times[1] * ScopePlot::kMsPerSample;
    const double dt = std::abs(t2 - t1);
    QString text = QStringLiteral("t1 %1 ms  t2 %2 ms  Δt %3 ms")
                       .arg(Number(t1, 1), Number(t2, 1), Number(dt, 1));
    // 1/Δt of no time is no number.
    if (dt > 0)
        text += QStringLiteral("  1/Δt %1 Hz").arg(Number(1000.0 / dt, 2));
    return text;
}

QString Cursors::LevelReadout() const {
    const double v1 = levels[0] / ScopePlot::kCodesPerVolt;
    const double v2 = levels[1] / ScopePlot::kCodesPerVolt;
    return QStringLiteral("V1 %1 V  V2 %2 V  ΔV %3 V")
        .arg(Number(v1, 2), Number(v2, 2), Number(std::abs(v2 - v1), 2));
}

std::array<Cursors::Line, 4> Cursors::Lines(std::span<const Id> selected) const {
    const auto bold = [&](Id id) {
        return std::find(selected.begin(), selected.end(), id) != selected.end();
    };
    std::array<Line, 4> lines;
    for (int i = 0; i < 2; ++i) {
        lines[std::size_t(2 * i)] = {QPoint(XOf(times[i]), 0),
                                     QPoint(XOf(times[i]), ScopePlot::kZeroY), kTimeColour,
                                     bold({Kind::Time, i})};
        lines[std::size_t(2 * i + 1)] = {QPoint(ScopePlot::kFirstX - 1, YOf(levels[i])),
                                         QPoint(ScopePlot::kFirstX + 499, YOf(levels[i])),
                                         kLevelColour, bold({Kind::Level, i})};
    }
    return lines;
}

std::array<Cursors::Readout, 2> Cursors::Readouts() const {
    const QFontMetrics metrics(WindowFont());
    const QString lines[] = {TimeReadout(), LevelReadout()};
    const QColor colours[] = {kTimeColour, kLevelColour};
    std::array<Readout, 2> readouts;
    int top = kReadoutTop;
    for (std::size_t i = 0; i < readouts.size(); ++i) {
        readouts[i] = {QRect(kReadoutLeft, top,
                             metrics.horizontalAdvance(lines[i]) + 2 * kReadoutIndent,
                             metrics.height()),
                       lines[i], colours[i]};
        top += metrics.height();
    }
    return readouts;
}

QColor Cursors::ReadoutFill() {
    return kReadoutBox;
}

void Cursors::Draw(QPainter& painter, std::span<const Id> selected) const {
    painter.save();
    for (const Line& line : Lines(selected)) {
        painter.setPen(
            QPen(line.colour, line.bold ? 2 : 1, line.bold ? Qt::SolidLine : Qt::DashLine));
        painter.drawLine(line.from, line.to);
    }
    painter.setFont(WindowFont());
    for (const Readout& readout : Readouts()) {
        painter.fillRect(readout.box, kReadoutBox);
        painter.setPen(readout.colour);
        painter.drawText(readout.box.adjusted(kReadoutIndent, 0, 0, 0),
                         Qt::AlignLeft | Qt::AlignVCenter, readout.text);
    }
    painter.restore();
}

QString PointerTip(QPoint point, std::span<const std::uint8_t> samples) {
    const int sample = point.x() - ScopePlot::kFirstX;
    const int code = ScopePlot::kZeroY - point.y();
    if (sample < 0 || sample > Cursors::kLastTime || code < 0 || code > kTopCode)
        return {};
    const double volts = code / ScopePlot::kCodesPerVolt;
    QString tip = QStringLiteral("%1 ms, %2 V")
                      .arg(Number(sample * ScopePlot::kMsPerSample, 1), Number(volts, 2));
    if (sample >= 0 && sample < int(samples.size()))
        tip += QStringLiteral(" (curve %1 V)")
                   .arg(Number(samples[sample] / ScopePlot::kCodesPerVolt, 2));
    return tip;
}
