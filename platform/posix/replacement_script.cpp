#include "platform/replacement_script.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/posix/unique_fd.h"

namespace {

// One word for the shell, whatever the path holds: single quotes, and each single quote as
// '\'' (close, escaped quote, reopen).
std::string ShellWord(const std::string& text) {
  std::string word = "'";
  for (char c : text) {
    if (c == '\'')
      word += "'\\''";
    else
      word += c;
  }
  return word + "'";
}

std::string Octal(unsigned mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", mode & 07777u);
  return text;
}

[[noreturn]] void Fail(const std::string& path) {
  throw std::runtime_error("Cannot write \"" + path + "\": " + std::strerror(errno));
}

}  // namespace

std::string ReplacementScriptPath(const std::string& exePath) { return exePath + ".update.sh"; }

void WriteReplacementScript(const std::string& scriptPath, const std::string& exePath,
                            int patienceSeconds) {
  // The new executable gets the permissions the old one has now (its replacement arrives with
  // whatever the download left it).
  struct stat info {};
  const unsigned mode = stat(exePath.c_str(), &info) == 0 ? info.st_mode : 0755u;
  const std::string patience = std::to_string(patienceSeconds > 0 ? patienceSeconds : 1);

  // A running program's file may be replaced here at any time: the program goes on with the
  // file it was started from (and took its own path at start). So nothing waits for its exit.
  // The new file is completed under another name and renamed over the old one in one step:
  // the program's path holds the whole old executable until it holds the whole new one, and a
  // failed or timed-out copy leaves the old one untouched.
  const std::string text =
      "#!/bin/sh\n"
      "# Installs the downloaded executable; a later start of the program runs it.\n"
      "exe=" +
      ShellWord(exePath) +
      "\n"
      "script=" +
      ShellWord(scriptPath) +
      "\n"
      "part=\"$exe.installing\"\n"
      "rm -f -- \"$part\"\n"
      "if ! { timeout " +
      patience + " cp -- \"$exe.updated\" \"$part\" && chmod " + Octal(mode) +
      " -- \"$part\" && mv -f -- \"$part\" \"$exe\"; }; then\n"
      "  rm -f -- \"$part\"\n"
      "fi\n"
      "rm -f -- \"$script\"\n";

  UniqueFd fd(open(scriptPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700));
  if (!fd) Fail(scriptPath);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      Fail(scriptPath);
    }
    done += static_cast<size_t>(n);
  }
  // A close that fails may have lost what was written.
  if (!fd.close()) Fail(scriptPath);
}
