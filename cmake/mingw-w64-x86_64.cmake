# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix): the
# posix thread model, whose std::thread and std::mutex the program's C++ run time expects.
# Give the MinGW Qt through CMAKE_PREFIX_PATH and Debian's own Qt tools through QT_HOST_PATH=/usr.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VARN_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VARN_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VARN_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VARN_MINGW_TRIPLET}-windres)

# Libraries and headers come from the MinGW sysroot and the prefixes given; programs (moc, rcc)
# from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VARN_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
