/*
 * Gives the machine's NetBIOS name, or an empty string on failure.
 */
#include "platform/computer_name.h"

#include <windows.h>

std::string ComputerName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  if (!GetComputerNameA(name, &size)) return {};
  return std::string(name, size);
}
