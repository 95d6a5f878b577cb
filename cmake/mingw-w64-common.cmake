# The part of the MinGW-w64 cross builds that both Windows architectures share; the toolchain
# files name the processor and the compiler triplet (EA_MINGW_TRIPLET) and include this.
# posix thread model, so std::thread and std::mutex work; statically linked, so
# ExchangeAgent.exe needs no DLL beyond Windows' own. Programs built here run on this machine
# through Wine (cmake/wine-run.sh).
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${EA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${EA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${EA_MINGW_TRIPLET}-windres)
# Named here: CMake's own search does not take the "-posix" compiler names apart.
set(CMAKE_STRIP ${EA_MINGW_TRIPLET}-strip CACHE FILEPATH "Strip for the cross build")
set(CMAKE_OBJDUMP ${EA_MINGW_TRIPLET}-objdump CACHE FILEPATH "objdump for the cross build")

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
