#pragma once
#include <string>

// The running executable's full path as the system reports it (8-bit text).
std::string ProgramPath();
// The folder of a path, including its trailing separator ("C:\\Prog\\" or "/opt/x/").
std::string FolderOf(const std::string& path);
// The separator this system's paths use ("\\" on Windows, "/" elsewhere).
char PathSeparator();
// True when path names a file without reference to a current folder: on POSIX a path that
// starts with "/"; on Windows one that starts with a drive letter and a colon ("C:\\x", also
// the drive-relative "C:x", which no folder can be put in front of), or with a separator
// ("\\\\server\\share", "\\x" on the current drive, either separator).
bool IsAbsolutePath(const std::string& path);
