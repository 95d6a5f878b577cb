#pragma once
// The log window measured in process: lines added through AddLog and mouse moves over the log
// (each runs the core's logMouseMove), on the real window of one front end.

#include <cstdint>
#include <functional>

class TfMain;

struct LogBenchWindow {
  const char* name;                         // printed with the figures
  TfMain& main;                             // on the real window, not yet created (no LogFile)
  std::function<void(int step)> mouseMove;  // one real mouse move over the log
  std::function<void()> processEvents;      // handles every waiting window message
  std::function<int64_t()> residentBytes;
};

// The one argument, LINES; 0 (after a usage line on standard error) when it is not a count.
int LinesArgument(int argc, char** argv);

// Adds `lines` lines of 90 bytes, handling the window's messages after every 100 of them as a
// running program does, then moves the mouse over the log; prints one line of figures.
void RunLogBench(LogBenchWindow& w, int lines);
