#pragma once
// The Linux program entry: the Qt application, the main window, the core and its message loop.

// Runs the program to its end and returns its exit code (0). argv[1], when given, names the
// configuration file relative to the program folder.
int RunExchangeAgent(int argc, char** argv);

// Whether the log is echoed to standard output: EA_ECHO_LOG=1 turns it on, EA_ECHO_LOG=0 off;
// otherwise it is on exactly when there is no screen (the "offscreen" platform).
bool EchoLogWanted(const char* echoSetting, const char* platformName);
