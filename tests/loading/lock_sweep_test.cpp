/*
 * Checks DeleteLockFiles against real files in a temporary folder. The fixture builds one tree of
 * lock files and near misses before each test, and the tests then sweep it and look at what is
 * left on disk. The sweep's return value is checked along with the files, since it tells a
 * read-only leftover from a clean or empty run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "loading/u2.h"
#include "platform/program_path.h"
#include "tests/fakes/temp_dir.h"

namespace fs = std::filesystem;

namespace {

class LockSweep : public ::testing::Test {
 protected:
  // db/ with lock files at several depths and files that only resemble them.
  void SetUp() override {
    db = fs::path(dir.Path()) / "db";
    for (const char* folder : {"db/1Cv8Log", "db/a/b/c", "db/empty", "db/x.lck"}) {
      fs::create_directories(fs::path(dir.Path()) / folder);
    }
    // Covers mixed case, nesting, a bare ".lck" name and a file inside a folder that itself
    // matches the mask.
    for (const char* file : {"db/1Cv8.lck", "db/BASE.LCK", "db/1Cv8Log/log.Lck",
                             "db/a/b/c/deep.lck", "db/.lck", "db/x.lck/inside.lck"}) {
      WriteFileBytes(dir.File(file), "lock");
    }
    // Near misses: a further suffix after .lck, another extension, no dot before lck, and one
    // letter short.
    for (const char* file :
         {"db/x.lck.bak", "db/1Cv8.1CD", "db/a/lck", "db/a/b/notlck", "db/a/b/.lc"}) {
      WriteFileBytes(dir.File(file), "keep");
      kept.push_back(fs::path(dir.File(file)));
    }
  }

  bool Exists(const char* file) const { return fs::exists(fs::path(dir.File(file))); }
  void ExpectOthersKept() const {
    for (const fs::path& p : kept) EXPECT_TRUE(fs::exists(p)) << p.string();
  }

  TempDir dir;
  fs::path db;
  std::vector<fs::path> kept;
};

TEST_F(LockSweep, DeletesEveryLockFileBelowTheFolderAndNothingElse) {
  for (bool trailingSeparator : {false, true}) {
    // The framework has already run SetUp once; running it again restores the files that the
    // previous pass deleted. It also appends the same paths to kept again, which only repeats
    // checks.
    SetUp();
    std::string path = db.string();
    if (trailingSeparator) path += PathSeparator();
    EXPECT_TRUE(DeleteLockFiles(path)) << path;
    for (const char* file : {"db/1Cv8.lck", "db/BASE.LCK", "db/1Cv8Log/log.Lck",
                             "db/a/b/c/deep.lck", "db/.lck", "db/x.lck/inside.lck"}) {
      EXPECT_FALSE(Exists(file)) << file << " via " << path;
    }
    // Folders are never deleted, not even one whose name matches the mask.
    EXPECT_TRUE(fs::is_directory(db / "x.lck"));
    EXPECT_TRUE(fs::is_directory(db / "empty"));
    ExpectOthersKept();
  }
}

TEST_F(LockSweep, NoLockFilesGivesTrueAndChangesNothing) {
  EXPECT_TRUE(DeleteLockFiles(db.string()));
  // The first call removed the six lock files, so this one finds none and must still return true.
  EXPECT_TRUE(DeleteLockFiles(db.string()));
  ExpectOthersKept();
  EXPECT_TRUE(DeleteLockFiles((db / "missing").string()));
}

TEST_F(LockSweep, ReadOnlyLockFileStaysAndTheRestIsStillSwept) {
  fs::path readOnly = db / "a" / "ro.lck";
  WriteFileBytes(readOnly.string(), "lock");
  fs::permissions(readOnly,
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  fs::perms before = fs::status(readOnly).permissions();

  EXPECT_FALSE(DeleteLockFiles(db.string()));
  EXPECT_TRUE(fs::exists(readOnly));
  EXPECT_EQ(fs::status(readOnly).permissions(), before);  // the attribute is not cleared
  // Entries listed after the failure are deleted all the same.
  EXPECT_FALSE(Exists("db/a/b/c/deep.lck"));
  EXPECT_FALSE(Exists("db/1Cv8.lck"));
  EXPECT_FALSE(Exists("db/BASE.LCK"));
  ExpectOthersKept();

  // With write permission back, the same file goes, so the permission alone caused the failure
  // above.
  fs::permissions(readOnly, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_TRUE(DeleteLockFiles(db.string()));
  EXPECT_FALSE(fs::exists(readOnly));
}

TEST_F(LockSweep, EmptyPathSweepsNothing) {
  // Run from inside the tree: an empty path must not become the current folder nor the root.
  fs::path previous = fs::current_path();
  fs::current_path(db);
  bool result = DeleteLockFiles("");
  // The working folder belongs to the whole process, so it is restored before anything is checked.
  fs::current_path(previous);
  EXPECT_TRUE(result);
  EXPECT_TRUE(Exists("db/1Cv8.lck"));
  EXPECT_TRUE(Exists("db/a/b/c/deep.lck"));
}

}  // namespace
