/*
 * Measures what log lines and mouse moves cost in time and resident memory, on whichever front end
 * fills in the LogBenchWindow. RunLogBench reaches the window only through that struct, in a fixed
 * order: add the lines, move the mouse over an unchanged log, then add one line before each move.
 * The order matters because each phase works on the log the previous one left, and the growth
 * figures are taken from samples between the phases.
 */
#include "bench/log/log_bench.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/main_window.h"

namespace {

constexpr int kLineBytes = 90;
constexpr int kEventsEvery = 100;
constexpr int kTail = 1000;
constexpr int kMouseMoves = 200;

using Clock = std::chrono::steady_clock;

double UsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// A download entry padded to the same length each time, numbered so that no two are alike.
std::string Line(int i) {
  char number[16];
  std::snprintf(number, sizeof number, "%06d", i % 1000000);
  std::string text = std::string("12.03.2024 14:05:09 Downloading Shop ") + number +
                     "  /var/lib/exchange-agent/shop.zip";
  // The text is 77 characters long before this, so 13 dots bring it to 90.
  text.resize(kLineBytes, '.');
  return text;
}

}  // namespace

int LinesArgument(int argc, char** argv) {
  const int lines = argc > 1 ? std::atoi(argv[1]) : 10000;
  if (lines <= 0) std::fprintf(stderr, "usage: log_bench LINES\n");
  return lines > 0 ? lines : 0;
}

void RunLogBench(LogBenchWindow& w, int lines) {
  w.processEvents();
  const int64_t rssStart = w.residentBytes();

  const int tailFrom = lines > kTail ? lines - kTail : 0;
  const int half = lines / 2;
  int64_t rssHalf = rssStart;
  double tailUs = 0;
  const Clock::time_point start = Clock::now();
  Clock::time_point tailStart = start;
  for (int i = 0; i < lines; ++i) {
    if (i == tailFrom) tailStart = Clock::now();
    if (i == half) rssHalf = w.residentBytes();
    w.main.AddLog(Line(i));
    if ((i + 1) % kEventsEvery == 0) w.processEvents();
  }
  // Handles what is left after the last full hundred, so that its cost counts in both times and
  // precedes the memory sample.
  w.processEvents();
  tailUs = UsSince(tailStart);
  const double addUs = UsSince(start);
  const int64_t rssLog = w.residentBytes();

  // Mouse moves with nothing new, then each after one more line.
  Clock::time_point moves = Clock::now();
  for (int i = 0; i < kMouseMoves; ++i) {
    w.mouseMove(i);
    w.processEvents();
  }
  const double moveUs = UsSince(moves) / kMouseMoves;
  moves = Clock::now();
  for (int i = 0; i < kMouseMoves; ++i) {
    w.main.AddLog(Line(lines + i));
    w.mouseMove(i);
    w.processEvents();
  }
  const double lineMoveUs = UsSince(moves) / kMouseMoves;
  const int64_t rssMoves = w.residentBytes();

  const double perLine = static_cast<double>(rssLog - rssStart) / lines;
  // The second half alone: what one more line costs, without what the first lines brought
  // in once (fonts, caches, the first paint).
  const double perLineLate = static_cast<double>(rssLog - rssHalf) / (lines - half);
  // The second mouse loop added one line per move, so the divisor grows by kMouseMoves.
  const double perLineMoved = static_cast<double>(rssMoves - rssStart) / (lines + kMouseMoves);
  std::printf(
      "log_bench in-process %s: lines %d of %d bytes | add %.2f us/line (last %d: %.2f us/line) | "
      "mouse move %.1f us, line + mouse move %.1f us | RSS growth %.0f B/line (%.2fx the line), "
      "second half %.0f B/line (%.2fx), after the mouse moves %.0f B/line (%.2fx)\n",
      w.name, lines, kLineBytes, addUs / lines, lines - tailFrom, tailUs / (lines - tailFrom),
      moveUs, lineMoveUs, perLine, perLine / kLineBytes, perLineLate, perLineLate / kLineBytes,
      perLineMoved, perLineMoved / kLineBytes);
  std::fflush(stdout);
}
