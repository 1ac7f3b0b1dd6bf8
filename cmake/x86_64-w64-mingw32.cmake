# Cross-builds the worker for 64-bit Windows with Debian's MinGW-w64 compiler
# (g++-mingw-w64-x86-64); the binary runs here under Wine. Linked statically,
# C and C++ runtimes included, so that quorvex.exe is the one file a host
# needs.
#
# QUORVEX_WINDOWS_BOINC names the folder that scripts/build-boinc-mingw fills
# with BOINC's libraries built from source for this target (include/boinc,
# lib).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUORVEX_WINDOWS_BOINC "$ENV{QUORVEX_WINDOWS_BOINC}" CACHE PATH "BOINC's libraries built for Windows")
if(NOT QUORVEX_WINDOWS_BOINC)
  message(FATAL_ERROR "Set QUORVEX_WINDOWS_BOINC to the folder scripts/build-boinc-mingw fills")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORVEX_WINDOWS_BOINC)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH "${QUORVEX_WINDOWS_BOINC}" /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(QUORVEX_WINE wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(QUORVEX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${QUORVEX_WINE}")
endif()
