#pragma once
// The FileState of a file from what fstat gave for it, for every read here that stamps a file.

#include <sys/stat.h>

#include "platform/files.h"

FileState FileStateOf(const struct stat& st);
