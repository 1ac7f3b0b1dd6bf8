# The part of a cross build for Linux on ARM that every target shares. The
# toolchain file of a target sets QUORVEX_CROSS_TRIPLET (the GNU triplet of
# Debian's cross compiler and of its runtime folder /usr/<triplet>),
# QUORVEX_CROSS_QEMU (the qemu-user program that runs its binaries here) and
# CMAKE_SYSTEM_PROCESSOR, then includes this file.
#
# QUORVEX_ARM_SYSROOT names a folder into which the target's packages the
# build links against (the BOINC application library and GoogleTest) are
# unpacked; scripts/run-arm-tests fills it. The C and C++
# runtimes come from the cross toolchain's own tree.
#
# Programs built here run on the host under qemu: CMake and ctest use it as
# the emulator for tests and test discovery, and the end-to-end tests find it
# through QUORVEX_EMULATOR when they start the worker.

set(CMAKE_SYSTEM_NAME Linux)

set(QUORVEX_ARM_SYSROOT "$ENV{QUORVEX_ARM_SYSROOT}" CACHE PATH "Unpacked packages of the target")
if(NOT QUORVEX_ARM_SYSROOT)
  message(FATAL_ERROR "Set QUORVEX_ARM_SYSROOT to the folder of the target's unpacked packages")
endif()
# try_compile projects read the toolchain file again; hand the value on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORVEX_ARM_SYSROOT)

set(QUORVEX_ARM_RUNTIME /usr/${QUORVEX_CROSS_TRIPLET})
set(QUORVEX_ARM_LIBDIR "${QUORVEX_ARM_SYSROOT}/usr/lib/${QUORVEX_CROSS_TRIPLET}")

set(CMAKE_C_COMPILER ${QUORVEX_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QUORVEX_CROSS_TRIPLET}-g++)

# Headers, libraries and package files from the unpacked packages and the
# cross runtime only; build tools from the host.
set(CMAKE_FIND_ROOT_PATH "${QUORVEX_ARM_SYSROOT}" "${QUORVEX_ARM_RUNTIME}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_LIBRARY_ARCHITECTURE ${QUORVEX_CROSS_TRIPLET})

# The BOINC libraries depend on each other: let the linker find them. The
# binaries get no run path into this machine's build folder; under qemu the
# emulator's environment finds the libraries, on a device its loader does.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${QUORVEX_ARM_LIBDIR}")
set(CMAKE_SKIP_BUILD_RPATH ON)

# Where the guest's loader looks first: the cross toolchain's C and C++
# runtimes, then the BOINC libraries. Its default folders (/lib/<triplet>
# and the like, which qemu takes from the host when the -L tree lacks them)
# may hold Debian's own libraries for the target, installed beside the cross
# toolchain through multiarch; a C library from there does not fit the
# toolchain's loader, so the path keeps them out.
set(QUORVEX_GUEST_LIBRARY_PATH "${QUORVEX_ARM_RUNTIME}/lib:${QUORVEX_ARM_LIBDIR}")

find_program(QUORVEX_QEMU ${QUORVEX_CROSS_QEMU})
if(QUORVEX_QEMU)
  # -L: the guest's loader; -E: its environment, the library path and the
  # command by which test programs start the worker (which inherits the
  # path). qemu splits -E values at commas, so none may hold one. The CPU to
  # emulate comes from QEMU_CPU in the environment, which the worker's own
  # qemu inherits.
  set(CMAKE_CROSSCOMPILING_EMULATOR
      "${QUORVEX_QEMU}" -L "${QUORVEX_ARM_RUNTIME}"
      -E "LD_LIBRARY_PATH=${QUORVEX_GUEST_LIBRARY_PATH}"
      -E "QUORVEX_EMULATOR=${QUORVEX_QEMU} -L ${QUORVEX_ARM_RUNTIME}")
endif()
