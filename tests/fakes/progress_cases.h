#pragma once
// What each front end's progress bar must read back and draw for the values a download sets:
// the same table for the Qt and the Windows window.

#include <gtest/gtest.h>

#include "platform/window.h"

struct ProgressCase {
  const char* what;
  int max, position;            // set after Position 0 and Min 0, as a download does
  int readMax, readPosition;    // what the core reads back
  int drawnMax, drawnPosition;  // what the control is given (its minimum stays 0)
};

inline constexpr ProgressCase kProgressCases[] = {
    {"size refused or under 1 KiB", 0, 0, 0, 0, 1, 0},
    {"received without a size", 0, 7, 0, 0, 1, 0},
    {"a sized download", 5000, 2500, 5000, 2500, 5000, 2500},
    {"grown past its size", 5000, 9000, 5000, 5000, 5000, 5000},
    {"sized again after none", 40, 40, 40, 40, 40, 40},
};

// Sets the case's values in the order a download does and checks what the core reads back.
inline void SetAsADownloadDoes(IProgressBar& bar, const ProgressCase& c) {
  bar.SetPosition(0);
  bar.SetMin(0);
  bar.SetMax(c.max);
  bar.SetPosition(c.position);
  EXPECT_EQ(bar.Min(), 0);
  EXPECT_EQ(bar.Max(), c.readMax);
  EXPECT_EQ(bar.Position(), c.readPosition);
}
