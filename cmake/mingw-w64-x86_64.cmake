# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the posix thread
# model, for std::thread and std::mutex):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DwxWidgets_CONFIG_EXECUTABLE=<wx prefix>/bin/wx-config -DHIDAPI_ROOT=<hidapi prefix>
# scripts/build-windows does all of it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(kvd_mingw x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${kvd_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${kvd_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${kvd_mingw}-windres)

# After any root given (-DCMAKE_FIND_ROOT_PATH, vcpkg).
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${kvd_mingw})
# Programs (wx-config) from the build machine; libraries and headers only from
# the target's root or from folders named explicitly.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A program that needs no MinGW DLL beside it: the C and C++ runtimes and
# winpthread linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine.
find_program(KVD_WINE NAMES wine wine64)
if(KVD_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KVD_WINE})
endif()
