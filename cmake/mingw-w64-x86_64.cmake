# Cross build for 64-bit Windows with MinGW-w64 (posix thread model, so std::thread and
# std::mutex work), statically linked so ExchangeAgent.exe needs no DLL beyond Windows' own.
# Programs built here run on this machine through Wine (cmake/wine-run.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(EA_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${EA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${EA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${EA_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${EA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The GCC runtime, libstdc++ and winpthread are linked in; only system DLLs are imported.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Every test and tool built here is started through Wine, with a prefix and a virtual X
# display of this build folder's own (created on first use).
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;${CMAKE_BINARY_DIR}/wine")
