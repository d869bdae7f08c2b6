# Cross build for 32-bit Windows with Debian's mingw-w64 toolchain.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(triple i686-w64-mingw32)
# The win32 thread model: the posix one links winpthread into every program (26 KB of the
# stub). GoogleTest gets the one class it would take from std::mutex from the tests' support.
set(CMAKE_C_COMPILER ${triple}-gcc-win32)
set(CMAKE_CXX_COMPILER ${triple}-g++-win32)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# No MinGW run-time DLL travels with the programs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Static libraries only: nothing may pull in a DLL of the toolchain.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
# Reproducible programs: the linker takes the time stamp from SOURCE_DATE_EPOCH, which the
# launcher sets to 0 when the build does not.
set(CMAKE_C_LINKER_LAUNCHER sh ${CMAKE_CURRENT_LIST_DIR}/link-stamp.sh)
set(CMAKE_CXX_LINKER_LAUNCHER sh ${CMAKE_CURRENT_LIST_DIR}/link-stamp.sh)
