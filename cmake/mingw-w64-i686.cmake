# Cross build for 32-bit Windows with MinGW-w64 (see mingw-w64-common.cmake): the program for
# offices that still run 32-bit Windows; it runs on 64-bit Windows too.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(EA_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
