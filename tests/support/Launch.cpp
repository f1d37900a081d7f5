// Starting the build's own programs from a test, behind the emulator of a cross build.
#include "Launch.h"

QStringList ProgramCommand(const QString& program, const QStringList& arguments) {
    // The emulator and its options as a CMake list; empty in a native build.
    const QStringList emulator = QStringLiteral(VARN_TEST_EMULATOR).split(u';', Qt::SkipEmptyParts);
    return emulator + QStringList{program} + arguments;
}

void StartProgram(QProcess& process, const QString& program, const QStringList& arguments) {
    const QStringList command = ProgramCommand(program, arguments);
    process.start(command.first(), command.mid(1));
}
