// Starting the build's own programs from a test, behind the emulator of a cross build.
#include "Launch.h"

void StartProgram(QProcess& process, const QString& program, const QStringList& arguments) {
    // The emulator and its options as a CMake list; empty in a native build.
    const QStringList emulator = QStringLiteral(VARN_TEST_EMULATOR).split(u';', Qt::SkipEmptyParts);
    if (emulator.isEmpty())
        process.start(program, arguments);
    else
        process.start(emulator.first(), emulator.mid(1) + QStringList{program} + arguments);
}
