// Code above the serial library that reaches for one of its own headers: it must not compile,
// so that the layers inside the library stay its own.
#include "NativePort.h"
