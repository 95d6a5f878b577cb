#pragma once
// What the fuzz targets share: a scratch folder for the code that works on files, and a check
// that stops the run with a message when a property breaks (libFuzzer then keeps the input).

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "fuzz property broken at %s:%d: %s\n", file, line, what);
  std::abort();
}

#define FUZZ_CHECK(condition) ((condition) ? void(0) : ::fuzz::Fail(#condition, __FILE__, __LINE__))

// A folder of this process, on a memory file system where there is one: the profile writer
// flushes every file to the disk, which would otherwise set the pace of the whole run.
inline const std::string& ScratchFolder() {
  // Never destroyed: the clean-up at exit still needs it.
  static const std::string* const folder = [] {
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    if (const char* tmp = std::getenv("EA_FUZZ_SCRATCH")) base = tmp;
    auto* pattern = new std::string(base + "/ea-fuzz-XXXXXX");
    if (mkdtemp(pattern->data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(ScratchFolder(), ignored);
    });
    return pattern;
  }();
  return *folder;
}

// Writes bytes to a file of the scratch folder and returns its path.
inline std::string WriteScratchFile(const std::string& name, const std::string& bytes) {
  const std::string path = ScratchFolder() + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
      std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::abort();
  }
  return path;
}

}  // namespace fuzz
