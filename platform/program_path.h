#pragma once
#include <string>

// The running executable's full path as the system reports it (8-bit text).
std::string ProgramPath();
// The folder of a path, including its trailing separator ("C:\\Prog\\" or "/opt/x/").
std::string FolderOf(const std::string& path);
// The separator this system's paths use ("\\" on Windows, "/" elsewhere).
char PathSeparator();
