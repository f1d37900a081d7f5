// The window's modal message boxes, titled with the application's name.
#pragma once

#include <QString>

// A port error message: no icon, one OK button for Enter and Esc, centred on the screen.
void ShowMessage(const QString& text);
// A failed save: a stop icon and one OK button.
void ShowError(const QString& text);
