/*
 * Checks what POSIX adds to file writing: modes, groups, symbolic links and pipes, both for
 * WriteNewFile directly and for TIniFile, which saves a change by creating a new file and putting
 * it in the old one's place. WatchCreation records each new file at the moment it appears, and
 * NoWiderThan judges that record against the final mode and group, so a file that is too open for
 * only an instant is still caught. The creation hook and the umask belong to the whole process, so
 * these tests cannot share it with other threads that create files.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/profile_file.h"
#include "tests/fakes/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Follows links. The mask drops the file type but keeps the set-user-ID, set-group-ID and sticky
// bits, so a lost 02000 shows as a difference.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Uses lstat, so for a link it describes the link itself and not the file it leads to.
struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Sorted, because a directory is listed in no particular order; links and folders are included.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// What anyone but the file's final owner could do with a file at some moment, compared with
// what the final owner, group and mode allow: nothing more, and no group rights at all while
// the file still belongs to another group.
bool NoWiderThan(const struct stat& seen, mode_t finalMode, gid_t finalGroup) {
  // With a final mode of 0640, a file seen as 0644 fails: 0644 & ~0640 leaves 04, read for others.
  if ((seen.st_mode & 07777 & ~finalMode) != 0) return false;
  // A file still in another group passes as 0600 and fails as 0640, even if 0640 is its final
  // mode, because the wrong group could read it.
  return seen.st_gid == finalGroup || (seen.st_mode & 070) == 0;
}

// Runs write with the umask cleared, so that only the code decides the modes, and records
// every file WriteNewFile creates as it was at its creation.
struct Created {
  std::string path;
  struct stat st;
};
// The state is taken inside the hook, while the writer waits, since a look after the write would
// show only the final mode. The hook refers to the local vector and must be removed before this
// returns.
std::vector<Created> WatchCreation(const std::function<void()>& write) {
  std::vector<Created> seen;
  SetNewFileCreatedHook([&](const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) ADD_FAILURE() << "not there when created: " << path;
    seen.push_back({path, st});
  });
  // Under a common umask of 022, a file requested as 0666 would appear as 0644, and the too wide
  // request would go unseen.
  const mode_t oldMask = umask(0);
  write();
  umask(oldMask);
  SetNewFileCreatedHook(nullptr);
  return seen;
}

TEST(PosixFiles, ARewrittenProfileKeepsTheModeOfTheOldOne) {
  TempDir dir;
  const std::string path = dir.File("config.ini");
  for (mode_t mode : std::initializer_list<mode_t>{0600, 0640, 0644}) {
    WriteFileBytes(path, "[General]\r\nTop=1\r\n");
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    TIniFile ini(path, RegionalForms());
    // The change puts a new file in place of the old one, so the mode survives only if it is
    // carried over.
    ini.WriteInteger("General", "Top", 2);
    EXPECT_EQ(ReadFileBytes(path), "[General]\r\nTop=2\r\n");
    EXPECT_EQ(ModeOf(path), mode) << std::oct << mode;
  }
}

TEST(PosixFiles, WriteNewFileTakesTheModeOfItsModelAndIsNeverWiderOnTheWay) {
  TempDir dir;
  WriteFileBytes(dir.File("model"), "m");
  // 0400 and 0440 deny writing even to the owner, yet the bytes must get in, which works through a
  // descriptor that is already open. 02750 has the set-group-ID bit, which Linux clears when an
  // unprivileged process writes to a group-executable file, so there the mode has to be set after
  // the last byte.
  for (mode_t mode : std::initializer_list<mode_t>{0604, 0400, 0440, 0600, 0660, 0666, 02750}) {
    // The trace shows the mode in decimal: 0604 appears as 388.
    SCOPED_TRACE(std::to_string(mode));
    ASSERT_EQ(chmod(dir.File("model").c_str(), mode), 0);
    // WriteNewFile refuses an existing name, so the copy from the round before has to go first.
    fs::remove(dir.File("copy"));
    const std::vector<Created> seen = WatchCreation(
        [&] { ASSERT_TRUE(WriteNewFile(dir.File("copy"), "secret", dir.File("model"))); });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, dir.File("copy"));
    EXPECT_TRUE(NoWiderThan(seen[0].st, mode, StatOf(dir.File("model")).st_gid))
        << std::oct << (seen[0].st.st_mode & 07777);
    EXPECT_EQ(seen[0].st.st_size, 0);  // nothing written yet
    EXPECT_EQ(ModeOf(dir.File("copy")), mode);
    EXPECT_EQ(ReadFileBytes(dir.File("copy")), "secret");
  }
  // Without a model the umask decides, as for any new file.
  const mode_t oldMask = umask(027);
  ASSERT_TRUE(WriteNewFile(dir.File("plain"), "p", ""));
  umask(oldMask);
  // 0666 & ~027 = 0640.
  EXPECT_EQ(ModeOf(dir.File("plain")), 0640u);
}

// A group that the config may be given and that is not the one new files get: any group for
// root, else one of the user's other groups. False when there is none.
bool OtherGroup(gid_t& group) {
  // Root may give a file to any group number, whether or not a group of that number is defined.
  if (geteuid() == 0) {
    group = getegid() + 4242;
    return true;
  }
  // The first call only asks for the count. The second fills the list and returns how many it
  // stored, to which the vector is then cut.
  std::vector<gid_t> groups(static_cast<size_t>(getgroups(0, nullptr)));
  groups.resize(static_cast<size_t>(getgroups(static_cast<int>(groups.size()), groups.data())));
  for (gid_t g : groups) {
    // The list may or may not contain the effective group, so that one is passed over by value.
    if (g != getegid()) {
      group = g;
      return true;
    }
  }
  return false;
}

// Takes a config of the given mode and group through one change and checks the new file twice: at
// its creation, when it may be no wider than the config, and at the end, when mode and group must
// match exactly. A failed ASSERT leaves only this function, so the caller's remaining modes still
// run.
void ExpectTemporaryCopyNoWider(const std::string& path, mode_t mode, gid_t group) {
  SCOPED_TRACE(std::to_string(mode) + " group " + std::to_string(group));
  WriteFileBytes(path, "[Shop]\r\nSystemPassword=secret\r\n");
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
  ASSERT_EQ(chown(path.c_str(), geteuid(), group), 0);
  const std::vector<Created> seen =
      WatchCreation([&] { TIniFile(path, RegionalForms()).WriteBool("Shop", "NeedLoad", true); });
  ASSERT_EQ(seen.size(), 1u);
  // The new file has to be in the config's own folder, because a rename can replace a file only
  // within one file system.
  EXPECT_EQ(fs::path(seen[0].path).parent_path(), fs::path(path).parent_path());
  EXPECT_TRUE(NoWiderThan(seen[0].st, mode, group))
      << std::oct << (seen[0].st.st_mode & 07777) << " group " << std::dec << seen[0].st.st_gid;
  EXPECT_EQ(ModeOf(path), mode);
  EXPECT_EQ(StatOf(path).st_gid, group);
  EXPECT_EQ(ReadFileBytes(path), "[Shop]\r\nSystemPassword=secret\r\nNeedLoad=1\r\n");
}

TEST(PosixFiles, TheTemporaryCopyOfAConfigIsNeverOpenToMoreThanTheConfig) {
  TempDir dir;
  // In 0606 the group has fewer rights than everyone else, so a new file that opened with group
  // rights would be caught.
  for (mode_t mode : std::initializer_list<mode_t>{0600, 0640, 0644, 0660, 0606}) {
    ExpectTemporaryCopyNoWider(dir.File("config.ini"), mode, getegid());
  }
}

TEST(PosixFiles, TheTemporaryCopyOfAConfigOfAnotherGroupIsShutToTheProgramsGroup) {
  gid_t other = 0;
  if (!OtherGroup(other)) GTEST_SKIP() << "not root and in no second group";
  TempDir dir;
  for (mode_t mode : std::initializer_list<mode_t>{0640, 0664, 0600})
    ExpectTemporaryCopyNoWider(dir.File("config.ini"), mode, other);
}

TEST(PosixFiles, AConfigThatIsALinkStaysOneAndItsTargetIsWritten) {
  TempDir dir;
  fs::create_directory(dir.File("real"));
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link, what it holds
    std::string target;                                      // the file written
  };
  // A relative link is resolved from the folder the link is in, not from the working folder or the
  // first link's: real/up.ini holds ../end.ini, which leads to end.ini beside config.ini.
  const Case cases[] = {
      {"relative link into another folder", {{"config.ini", "real/agent.ini"}}, "real/agent.ini"},
      {"absolute link", {{"config.ini", dir.File("real/agent.ini")}}, "real/agent.ini"},
      {"chain of two links",
       {{"config.ini", "middle.ini"}, {"middle.ini", "real/agent.ini"}},
       "real/agent.ini"},
      {"relative to the link's own folder",
       {{"config.ini", "real/up.ini"}, {"real/up.ini", "../end.ini"}},
       "end.ini"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Links from the case before are removed first, as create_symlink fails on a name in use.
    // Removing a link leaves its target alone.
    for (const auto& [link, to] : c.links) fs::remove(dir.File(link));
    WriteFileBytes(dir.File(c.target), "[General]\r\nTop=1\r\n");
    for (const auto& [link, to] : c.links) fs::create_symlink(to, dir.File(link));
    TIniFile ini(dir.File("config.ini"), RegionalForms());
    ini.WriteInteger("General", "Top", 2);
    // The second write goes through the links again, so it would miss the target if the first had
    // put a plain file in a link's place.
    ini.WriteInteger("General", "Left", 3);
    for (const auto& [link, to] : c.links) {
      EXPECT_TRUE(fs::is_symlink(dir.File(link))) << link;
      EXPECT_EQ(fs::read_symlink(dir.File(link)), to) << link;
    }
    EXPECT_EQ(ReadFileBytes(dir.File(c.target)), "[General]\r\nTop=2\r\nLeft=3\r\n");
    // Edited by hand later, the real file is what the program reads.
    WriteFileBytes(dir.File(c.target), "[General]\r\nTop=9\r\n");
    EXPECT_EQ(ini.ReadInteger("General", "Top", 0), 9);
    // With each target removed, a regular file found after the loop can only be a temporary one
    // left behind.
    fs::remove(dir.File(c.target));
  }
  for (const auto& e : fs::directory_iterator(dir.Path())) {
    if (!e.is_symlink() && e.is_regular_file()) ADD_FAILURE() << "left behind: " << e.path();
  }
  // up.ini is the link of the last case; no temporary file stayed in the target folder either.
  EXPECT_EQ(NamesIn(dir.File("real")), std::vector<std::string>{"up.ini"});
}

TEST(PosixFiles, ALinkToNoFileGetsItsTargetCreatedALoopIsRefused) {
  TempDir dir;
  // A link may be made before its target exists, or even the folder the target is to be in.
  fs::create_symlink("new/agent.ini", dir.File("config.ini"));
  fs::create_directory(dir.File("new"));
  TIniFile(dir.File("config.ini"), RegionalForms()).WriteInteger("General", "Top", 5);
  EXPECT_TRUE(fs::is_symlink(dir.File("config.ini")));
  EXPECT_EQ(ReadFileBytes(dir.File("new/agent.ini")), "[General]\r\nTop=5\r\n");

  fs::create_symlink("b.ini", dir.File("a.ini"));
  fs::create_symlink("a.ini", dir.File("b.ini"));
  // a.ini and b.ini lead to each other, so following them never reaches a file. The write must
  // give up, name the path it was given and leave both links as they are.
  TIniFile loop(dir.File("a.ini"), RegionalForms());
  try {
    loop.WriteInteger("General", "Top", 5);
    ADD_FAILURE() << "a loop of links was written";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + dir.File("a.ini"));
  }
  EXPECT_EQ(fs::read_symlink(dir.File("a.ini")), "b.ini");
  EXPECT_EQ(fs::read_symlink(dir.File("b.ini")), "a.ini");
  EXPECT_EQ(NamesIn(dir.Path()), (std::vector<std::string>{"a.ini", "b.ini", "config.ini", "new"}));
}

TEST(PosixFiles, LeftoversAreLookedForBesideTheFileALinkLeadsTo) {
  TempDir dir;
  fs::create_directory(dir.File("real"));
  WriteFileBytes(dir.File("real/agent.ini"), "[General]\r\n");
  fs::create_symlink("real/agent.ini", dir.File("config.ini"));
  const std::string leftover = dir.File("real/~agent.ini.0123abcd.tmp");
  const std::string besideLink = dir.File("~agent.ini.0123abcd.tmp");  // not where it writes
  WriteFileBytes(leftover, "SystemPassword=secret\r\n");
  WriteFileBytes(besideLink, "SystemPassword=secret\r\n");
  // The search must resolve the link just as writing does: both leftovers have the same name, and
  // only the one in the target's folder may go.
  TIniFile(dir.File("config.ini"), RegionalForms()).RemoveLeftoverTempFiles();
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(besideLink));
  EXPECT_TRUE(fs::exists(dir.File("real/agent.ini")));
}

TEST(PosixFiles, AnUnchangedValueLeavesTheFileItself) {
  TempDir dir;
  const std::string path = dir.File("config.ini");
  WriteFileBytes(path, "[General]\nTop=7\nLeft=8\n");
  TIniFile ini(path, RegionalForms());
  const struct stat before = StatOf(path);
  ini.WriteInteger("General", "Top", 7);
  ini.WriteInteger("General", "Left", 8);
  const struct stat unchanged = StatOf(path);
  // The same inode shows the file was not replaced, and the same write time, to the nanosecond,
  // that it was not rewritten in place.
  EXPECT_EQ(unchanged.st_ino, before.st_ino);
  EXPECT_EQ(unchanged.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(unchanged.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  ini.WriteInteger("General", "Left", 9);  // a real change replaces the file
  // The old file still exists while the new one is created, so its inode number cannot be reused
  // and the two must differ.
  EXPECT_NE(StatOf(path).st_ino, before.st_ino);
  EXPECT_EQ(ReadFileBytes(path), "[General]\nTop=7\nLeft=9\n");
}

TEST(PosixFiles, StampsKeepTheNanosecondsAndFollowLinksAndAPipeNeverBlocks) {
  TempDir dir;
  const std::string path = dir.File("config.ini");
  WriteFileBytes(path, "[S]\nk=1\n");
  // The first entry is the access time, the second the write time. Their nanoseconds differ, so a
  // stamp taken from the wrong one would show.
  const struct timespec times[2] = {{1709622000, 123456789}, {1709622000, 987654321}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  FileState stamp;
  ASSERT_TRUE(QueryFileState(path, stamp));
  EXPECT_EQ(stamp.modified, 1709622000987654321LL);
  const struct stat st = StatOf(path);
  // The change time cannot be set by utimensat, so it is compared with what the system reports.
  EXPECT_EQ(stamp.changed, st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec);
  EXPECT_EQ(stamp.file, st.st_ino);

  // A link is stamped as the file it leads to.
  ASSERT_EQ(symlink(path.c_str(), dir.File("link.ini").c_str()), 0);
  FileState linked;
  ASSERT_TRUE(QueryFileState(dir.File("link.ini"), linked));
  EXPECT_EQ(linked, stamp);

  // A pipe in a file's place is no file to read, and waits for no writer.
  ASSERT_EQ(mkfifo(dir.File("pipe.ini").c_str(), 0600), 0);
  std::string bytes;
  EXPECT_FALSE(QueryFileState(dir.File("pipe.ini"), stamp));
  EXPECT_EQ(ReadWholeFile(dir.File("pipe.ini"), bytes, stamp), WholeFileRead::Unreadable);
  EXPECT_EQ(TIniFile(dir.File("pipe.ini"), RegionalForms()).ReadString("S", "k", "none"), "none");
}

TEST(PosixFiles, RenameRefusesToReplaceAFolderOrAFile) {
  TempDir dir;
  WriteFileBytes(dir.File("a"), "a");
  ASSERT_EQ(mkdir(dir.File("d").c_str(), 0700), 0);
  EXPECT_FALSE(RenameFile(dir.File("a"), dir.File("d")));
  // Even ReplaceFile, which does take a file's place, must refuse a folder, empty as this one is,
  // and leave the source under its old name.
  EXPECT_FALSE(ReplaceFile(dir.File("a"), dir.File("d")));
  EXPECT_EQ(ReadFileBytes(dir.File("a")), "a");
}

}  // namespace
