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
                            unsigned long processId) {
  // The new executable gets the permissions the old one has now (its replacement arrives with
  // whatever the download left it).
  struct stat info {};
  const unsigned mode = stat(exePath.c_str(), &info) == 0 ? info.st_mode : 0755u;

  const std::string text =
      "#!/bin/sh\n"
      "# Installs the downloaded executable once the running one has exited.\n"
      "exe=" +
      ShellWord(exePath) +
      "\n"
      "new=" +
      ShellWord(exePath + ".updated") +
      "\n"
      "script=" +
      ShellWord(scriptPath) +
      "\n"
      "while kill -0 " +
      std::to_string(processId) +
      " 2>/dev/null; do sleep 1; done\n"
      "if ! mv -f -- \"$exe\" \"$exe.old\"; then rm -f -- \"$script\"; exit 1; fi\n"
      "if cp -- \"$new\" \"$exe\" && chmod " +
      Octal(mode) +
      " -- \"$exe\"; then\n"
      "  rm -f -- \"$exe.old\"\n"
      "else\n"
      "  rm -f -- \"$exe\"\n"
      "  mv -f -- \"$exe.old\" \"$exe\"\n"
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

unsigned long CurrentProcessId() { return static_cast<unsigned long>(getpid()); }
