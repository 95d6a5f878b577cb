// Files are owned from the moment they are open: a call that ends by an exception, a hook's or
// a failed allocation of its own, leaves no descriptor or handle behind. The process's open
// descriptors or handles are counted before and after.

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "platform/download_sink.h"
#include "platform/files.h"
#include "tests/fakes/failing_allocation.h"
#include "tests/fakes/open_handles.h"
#include "tests/fakes/temp_dir.h"

namespace {

// Once through and one exception first: a system may keep what it opened for its first
// exception (Wine does).
void WarmUp(const TempDir& dir) {
  ASSERT_TRUE(WriteNewFile(dir.File("warm-up"), "w", ""));
  try {
    throw std::bad_alloc();
  } catch (const std::bad_alloc&) {
  }
}

TEST(FileOwnership, AThrowingCreationHookLeavesTheNewFileClosed) {
  TempDir dir;
  WarmUp(dir);
  const int before = OpenHandles();
  ASSERT_GT(before, 0);
  SetNewFileCreatedHook([](const std::string&) { throw std::runtime_error("hook"); });
  EXPECT_THROW(WriteNewFile(dir.File("config.ini"), "[General]\r\n", ""), std::runtime_error);
  SetNewFileCreatedHook(nullptr);
  EXPECT_EQ(OpenHandles(), before);
}

TEST(FileOwnership, AFailedAllocationLeavesNoFileOpen) {
  TempDir dir;
  WarmUp(dir);
  // Larger than a string holds in itself, so that reading it allocates.
  const std::string package = dir.File("package.zip");
  WriteFileBytes(package, std::string(100000, 'p'));

  FailEachAllocation("read", [&] {
    std::string bytes;
    FileState stamp;
    ReadWholeFile(package, bytes, stamp);
  });
  FailEachAllocation("download sink", [&] { CreateDownloadSink(dir.File("incoming.zip")); });
}

}  // namespace
