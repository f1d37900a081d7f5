// Starting the build's own programs from a test, behind the emulator of a cross build.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// Starts `program`, an executable of this build, with `arguments` in `process`, as
// QProcess::start does. In a cross build the emulator the build runs its tests under
// (CMAKE_CROSSCOMPILING_EMULATOR) goes in front of it: a foreign executable does not start on
// the build machine by itself. The machine's own programs (Xvfb, xdotool) need no such help.
void StartProgram(QProcess& process, const QString& program, const QStringList& arguments = {});
// The command StartProgram runs, for another program to run it with (a shell, nohup).
QStringList ProgramCommand(const QString& program, const QStringList& arguments = {});
