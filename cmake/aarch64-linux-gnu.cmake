# Cross-compiles for 64-bit ARM Linux with Debian's cross toolchain (crossbuild-essential-arm64)
# against Debian's multiarch arm64 Qt (qt6-base-dev:arm64); pass Debian's own Qt tools through
# QT_HOST_PATH=/usr. Tests and the programs they start run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(VARN_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${VARN_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VARN_CROSS_TRIPLET}-g++)
# Multiarch: the arm64 libraries and their CMake packages live in /usr/lib/aarch64-linux-gnu,
# beside the build machine's own in /usr/lib/x86_64-linux-gnu. Qt's tools (moc, rcc, uic) are
# the build machine's: without their folder given, Qt would read the arm64 package's
# description of them.
set(CMAKE_LIBRARY_ARCHITECTURE ${VARN_CROSS_TRIPLET})
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "The build machine's Qt")

# The arm64 loader and libraries are installed where an arm64 system keeps them
# (/lib/ld-linux-aarch64.so.1, /usr/lib/aarch64-linux-gnu), so qemu needs no -L prefix; without
# binfmt_misc registered, an arm64 program starts only with the emulator in front of it.
# Without qemu (qemu-user-static) the build and its package are made all the same, but the
# tests cannot run.
find_program(VARN_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(VARN_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VARN_QEMU_AARCH64})
endif()
