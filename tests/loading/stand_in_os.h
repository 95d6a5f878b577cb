#pragma once
// The little the stand-in 1C needs of the system it runs on.

#include <string>

// The parameter string the program was started with, as one text: on Windows the command line
// after the program's own name, elsewhere the arguments joined, each after one blank.
std::string CommandTail(int argc, char** argv);
// Opens path (created when missing) and keeps it held until the process ends: locked with
// flock and fcntl on POSIX, open without delete sharing on Windows. False on failure.
bool HoldFile(const std::string& path);
