// The one wait of the Windows layer: a wait the system refuses is a failure with the system's
// reason, never a time-out.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/failure.h"
#include "platform/win32/close_signal.h"

namespace {

TEST(Win32Wait, HandleThatIsNoneFailsWithTheSystemsReason) {
  // Far beyond any handle table a test process fills: no object stands behind it.
  const HANDLE none = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x3FFFFFFC));
  try {
    const WaitOutcome outcome = WaitForHandleOrClose(none, 2000);
    ADD_FAILURE() << "the wait came to " << static_cast<int>(outcome);
  } catch (const PlatformFailure& failure) {
    EXPECT_EQ(failure.SystemCode(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(failure.SystemText(), SystemErrorText(ERROR_INVALID_HANDLE));
    EXPECT_NE(std::string(failure.what()).find("WaitForMultipleObjects"), std::string::npos)
        << failure.what();
  }
}

}  // namespace
