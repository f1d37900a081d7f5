// Where the window and its controls stand: written once here, read by the window, by the tests
// that click it and by scripts/demo (which reads the rectangles' lines as they are written).
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace Layout {

// The window's place on the screen and its outer size, frame included.
inline constexpr QPoint kWindowPosition{16, 104};
inline constexpr QSize kWindowSize{715, 355};

// Each control in client coordinates: left, top, width, height.
inline constexpr QRect kPaintBox1{8, 8, 545, 273};
inline constexpr QRect kMessung{32, 288, 81, 25};
inline constexpr QRect kButton1{144, 288, 81, 25};
inline constexpr QRect kButton2{256, 288, 81, 25};
inline constexpr QRect kSave{480, 288, 73, 25};
inline constexpr QRect kScrollBar1{561, 0, 16, 281};
inline constexpr QRect kScrollBar2{593, 0, 16, 281};
inline constexpr QRect kLabel1{632, 16, 21, 13};
inline constexpr QRect kLabel2{632, 56, 46, 13};
inline constexpr QRect kLabel3{632, 96, 48, 13};
inline constexpr QRect kLabel4{632, 136, 46, 13};
inline constexpr QRect kLabel5{632, 176, 45, 13};
inline constexpr QRect kLabel6{632, 216, 46, 13};
inline constexpr QRect kLabel7{632, 256, 48, 13};
inline constexpr QRect kCOM1{568, 288, 49, 25};
inline constexpr QRect kCOM2{624, 288, 57, 25};

} // namespace Layout
