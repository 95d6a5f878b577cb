#!/bin/sh
# check_imports.sh OBJDUMP EXE: fails when EXE imports a DLL that Windows itself does not ship
# (a compiler runtime, a C++ library...), so that the program runs from a bare folder.
set -eu
objdump=$1 exe=$2
dlls=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
[ -n "$dlls" ] || { echo "no imports found in $exe" >&2; exit 1; }
status=0
for dll in $dlls; do
  case "$dll" in
    kernel32.dll | user32.dll | gdi32.dll | shell32.dll | comctl32.dll | advapi32.dll | \
      ws2_32.dll | wsock32.dll | iphlpapi.dll | msvcrt.dll | ole32.dll | shlwapi.dll | \
      bcrypt.dll | crypt32.dll | secur32.dll | ntdll.dll | api-ms-win-*.dll)
      echo "system: $dll" ;;
    *)
      echo "NOT A SYSTEM DLL: $dll" >&2
      status=1 ;;
  esac
done
exit $status
