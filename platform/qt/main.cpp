/*
 * Hands the untouched command line to RunExchangeAgent, whose result becomes the process's exit
 * status.
 */
#include "platform/qt/application.h"

int main(int argc, char** argv) { return RunExchangeAgent(argc, argv); }
