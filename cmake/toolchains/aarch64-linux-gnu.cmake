# Cross-building for 64-bit Arm Linux on an x86-64 Debian machine with Debian's multiarch
# packages (scripts/deps-cross installs them).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The cross toolchain's own folder alone misses libraries that multiarch installs under /usr
# (pugixml's CMake and pkg-config files, for one).
set(CMAKE_FIND_ROOT_PATH "/usr/aarch64-linux-gnu;/")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The host's pkg-config would hand amd64 libraries to the arm64 link.
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config for arm64")

# Lets ctest and custom commands run arm64 programs here. No -L: qemu would mix two C libraries.
find_program(QM6_QEMU_AARCH64 qemu-aarch64-static)
if(QM6_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QM6_QEMU_AARCH64})
endif()
