# Cross-compiling korta.exe for 64-bit Windows with MinGW-w64:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The compiler prefix can be changed with -DKORTA_MINGW_PREFIX=... (for
# instance i686-w64-mingw32 for a 32-bit program).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KORTA_MINGW_PREFIX x86_64-w64-mingw32 CACHE STRING "Target triple of the MinGW-w64 tools")
# The compilers of the POSIX thread model where both models are installed
# (Debian): GoogleTest, built for the Windows tests, needs std::mutex.
find_program(KORTA_MINGW_CXX NAMES ${KORTA_MINGW_PREFIX}-g++-posix ${KORTA_MINGW_PREFIX}-g++)
find_program(KORTA_MINGW_CC NAMES ${KORTA_MINGW_PREFIX}-gcc-posix ${KORTA_MINGW_PREFIX}-gcc)
set(CMAKE_C_COMPILER ${KORTA_MINGW_CC})
set(CMAKE_CXX_COMPILER ${KORTA_MINGW_CXX})
set(CMAKE_RC_COMPILER ${KORTA_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KORTA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One program with no DLLs beyond Windows' own: the C and C++ runtimes and
# the threads library are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
