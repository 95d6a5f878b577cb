#pragma once
// The FileState of an open file (opened with at least FILE_READ_ATTRIBUTES), for every read here
// that stamps a file. False for a folder or when the system cannot tell.

#include <windows.h>

#include "platform/files.h"

bool FileStateOf(HANDLE h, FileState& stamp);
