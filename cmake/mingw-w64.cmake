# Cross-building the Windows programs with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix: the
# POSIX thread model, which std::thread needs). Programs link statically, so they run without
# the compiler's DLLs beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# GCC 12 of this cross compiler reports memcpy overlaps, bounds, overflows and over-reads inside
# the standard library's inlined string, vector and algorithm code (char_traits::copy, std::copy)
# on paths it cannot rule out but that never run: "a" + std::string, a vector of bytes growing,
# copies into arrays of a fixed size. The same
# sources build without these reports natively (gcc 12 and clang, the latter with AddressSanitizer
# and UBSan running every test), so here they are only noise that would hide a real warning.
set(CMAKE_CXX_FLAGS_INIT "-Wno-restrict -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread")
# Tests are run under Wine by scripts/windows.
find_program(T32_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(T32_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${T32_WINE})
endif()
