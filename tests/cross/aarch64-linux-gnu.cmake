# The core and its tests built for 64-bit Arm with Debian's cross compiler
# (g++-aarch64-linux-gnu); CTest runs each test under qemu's user-mode
# emulator (qemu-user). `make test-core-aarch64` uses it: that is how the
# NEON scan is tested on an x86-64 machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu)
