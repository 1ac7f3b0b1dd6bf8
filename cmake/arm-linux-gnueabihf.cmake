# Cross-builds for 32-bit ARM Linux (Debian armhf: ARMv7, hard-float, VFPv3-D16
# without NEON as its baseline) with Debian's g++-arm-linux-gnueabihf; the
# binaries run here under qemu-arm (see linux-cross.cmake). The compiler's
# defaults are the baseline: only the NEON kernels' own file is built with
# NEON, and the run takes them only on a CPU that reports NEON.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(QUORVEX_CROSS_TRIPLET arm-linux-gnueabihf)
set(QUORVEX_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
# Every object here is built by the same compiler: GCC's notes that the
# passing of some arguments changed in GCC 7.1 concern none of them.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
