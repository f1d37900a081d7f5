// The capture's picture formats, drawn by a module it loads only when it writes one, so that it
// starts on QtCore alone for every other format.
#pragma once

#include <QString>

#include <memory>
#include <optional>

class QCoreApplication;

// The module's path, from the executable's own folder only: neither the working folder nor
// PATH nor the environment can put another library in its place.
QString PictureModulePath();

// Loads the module, hands its drawers to the format table and replaces `application` with the
// GUI application they draw in, made on `argc` and `argv` (main's own, which outlive it). On
// failure the reason, naming the module's file, with `application` left as it was.
std::optional<QString> LoadPictures(int& argc, char** argv,
                                    std::unique_ptr<QCoreApplication>& application);
