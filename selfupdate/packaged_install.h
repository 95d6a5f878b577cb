#pragma once
// A program folder laid out by a system package holds this file (the .deb installs it beside
// the executable). Its presence hands the program's updates to the package manager.
inline constexpr char kPackagedInstallMarker[] = "updates-by-package";
