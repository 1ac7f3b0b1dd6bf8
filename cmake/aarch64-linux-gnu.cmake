# Cross-builds for aarch64 Linux with Debian's g++-aarch64-linux-gnu; the
# binaries run here under qemu-aarch64 (see linux-cross.cmake).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QUORVEX_CROSS_TRIPLET aarch64-linux-gnu)
set(QUORVEX_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
