// The font of the window and of the plot's labels.
#pragma once

#include <QFont>

// "MS Sans Serif" 8 points (11 pixels), the system's own face on Windows; where it is missing,
// a face of the same narrow build (Arial's metrics) before the system's sans-serif, so that the
// captions fit their places.
QFont WindowFont();
