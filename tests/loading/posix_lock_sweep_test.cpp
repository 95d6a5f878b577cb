// Locks held by another process and symbolic links: the POSIX side of the sweep.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "loading/u2.h"
#include "platform/file_listing.h"
#include "tests/fakes/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The ways the child takes hold of the file. FcntlReadLock opens it read-only, which is enough for
// a shared lock; OpenOnly takes no lock and is the control case that must not stop a deletion.
enum class LockKind { Flock, Fcntl, FcntlReadLock, OpenOnly };

// A child process that locks a file and keeps the lock until told to let go.
class Holder {
 public:
  // Returns only after the child has tried its lock and sent 'y' or 'n' through the ready pipe, so
  // a test needs no sleep before it sweeps. The child then blocks on the release pipe and keeps
  // its lock meanwhile.
  Holder(const std::string& path, LockKind kind) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      // The child must drop its copy of the write end: while it held one, its own read below would
      // not see end of file when the parent closes the other.
      close(release[1]);
      int fd = open(path.c_str(), kind == LockKind::FcntlReadLock ? O_RDONLY : O_RDWR);
      bool locked = fd >= 0;
      if (locked && kind == LockKind::Flock) locked = flock(fd, LOCK_EX) == 0;
      if (locked && (kind == LockKind::Fcntl || kind == LockKind::FcntlReadLock)) {
        struct flock lock {};
        lock.l_type = kind == LockKind::Fcntl ? F_WRLCK : F_RDLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0;
        lock.l_len = 1;  // part of the file is enough
        // F_SETLK fails at once instead of waiting. Such locks belong to a process and do not
        // conflict within it, so a separate process has to be the holder.
        locked = fcntl(fd, F_SETLK, &lock) == 0;
      }
      char c = locked ? 'y' : 'n';
      (void)!write(ready[1], &c, 1);
      (void)!read(release[0], &c, 1);
      // _exit skips the exit handlers and buffered output that fork copied from the test program.
      _exit(0);
    }
    // With this copy closed, a child that dies before it answers makes the read below return 0,
    // and locked_ stays false instead of the parent hanging.
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char c = 0;
    locked_ = read(ready[0], &c, 1) == 1 && c == 'y';
    close(ready[0]);
  }
  ~Holder() { LetGo(); }
  bool Locked() const { return locked_; }
  // Closing the last write end wakes the child, and its exit drops the lock. waitpid makes sure
  // that has happened before the caller sweeps again. Resetting pid_ turns a second call, such as
  // the destructor's, into a no-op.
  void LetGo() {
    if (pid_ <= 0) return;
    close(release_);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

TEST(PosixLockSweep, LockHeldByAnotherProcessIsNotDeleted) {
  struct Case {
    LockKind kind;
    bool held;
  } cases[] = {{LockKind::Flock, true},
               {LockKind::Fcntl, true},
               {LockKind::FcntlReadLock, true},
               {LockKind::OpenOnly, false}};
  for (const Case& c : cases) {
    TempDir dir;
    fs::create_directories(dir.File("db/sub"));
    for (const char* f : {"db/one.lck", "db/sub/held.lck", "db/sub/two.lck"})
      WriteFileBytes(dir.File(f), "l");
    Holder holder(dir.File("db/sub/held.lck"), c.kind);
    ASSERT_TRUE(holder.Locked());
    // One held file makes the sweep report false, yet its neighbours in the same folder and above
    // still have to go.
    EXPECT_EQ(DeleteLockFiles(dir.File("db")), !c.held) << static_cast<int>(c.kind);
    EXPECT_EQ(fs::exists(dir.File("db/sub/held.lck")), c.held) << static_cast<int>(c.kind);
    EXPECT_FALSE(fs::exists(dir.File("db/one.lck")));
    EXPECT_FALSE(fs::exists(dir.File("db/sub/two.lck")));
    holder.LetGo();
    EXPECT_TRUE(DeleteLockFiles(dir.File("db")));
    EXPECT_FALSE(fs::exists(dir.File("db/sub/held.lck")));
  }
}

TEST(PosixLockSweep, LinksToFoldersAreNeverEntered) {
  TempDir dir;
  fs::create_directories(dir.File("db/a"));
  fs::create_directories(dir.File("outside"));
  WriteFileBytes(dir.File("db/a/x.lck"), "l");
  WriteFileBytes(dir.File("outside/keep.lck"), "l");
  WriteFileBytes(dir.File("outside/target.lck"), "l");
  // This link leads back to the root of the sweep, so following it would go round through
  // db/a/loop/a/loop.
  fs::create_directory_symlink(dir.File("db"), dir.File("db/a/loop"));
  fs::create_directory_symlink(dir.File("outside"), dir.File("db/out"));
  fs::create_directory_symlink(dir.File("outside"), dir.File("db/linked.lck"));
  fs::create_symlink(dir.File("outside/target.lck"), dir.File("db/file-link.lck"));

  EXPECT_TRUE(DeleteLockFiles(dir.File("db")));
  EXPECT_FALSE(fs::exists(dir.File("db/a/x.lck")));
  EXPECT_TRUE(fs::exists(dir.File("outside/keep.lck")));
  // A link to a folder is left alone even when its name matches.
  EXPECT_TRUE(fs::is_symlink(dir.File("db/linked.lck")));
  // A link to a file is only a name: it goes, what it leads to stays.
  EXPECT_FALSE(fs::is_symlink(dir.File("db/file-link.lck")));
  EXPECT_TRUE(fs::exists(dir.File("outside/target.lck")));
  EXPECT_TRUE(fs::is_symlink(dir.File("db/a/loop")));
}

TEST(PosixLockSweep, ListingReportsTypesAndLinks) {
  TempDir dir;
  fs::create_directories(dir.File("f/sub"));
  WriteFileBytes(dir.File("f/file"), "x");
  fs::create_directory_symlink(dir.File("f/sub"), dir.File("f/dirlink"));
  fs::create_symlink(dir.File("f/nowhere"), dir.File("f/dangling"));
  std::map<std::string, std::pair<bool, bool>> seen;
  ASSERT_TRUE(ListFolder(dir.File("f/"), [&](const FolderEntry& e) {
    seen[e.name] = {e.isFolder, e.isLink};
  }));
  // Four entries plus the two dot names. The size is checked before the lookups below because
  // operator[] adds a name that is absent.
  EXPECT_EQ(seen.size(), 6u);  // with "." and ".."
  EXPECT_EQ(seen["sub"], std::make_pair(true, false));
  EXPECT_EQ(seen["file"], std::make_pair(false, false));
  EXPECT_EQ(seen["dirlink"], std::make_pair(true, true));
  EXPECT_EQ(seen["dangling"], std::make_pair(false, true));
  EXPECT_FALSE(ListFolder(dir.File("missing/"), [](const FolderEntry&) {}));
}

}  // namespace
