/*
 * Makes uniquely named scratch folders that live as long as their TempDir object, and reads and
 * writes whole files; making a folder or writing a file throws on failure, while clean-up and
 * reading stay silent.
 */
#include "tests/fakes/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/program_path.h"

namespace fs = std::filesystem;

namespace {

// Ends in the path separator.
std::string FreshFolderUnder(const fs::path& parent) {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = parent / ("ea-test-" + std::to_string(rd()));
    std::error_code ec;
    // False for a name already taken as well as for an error, so either just draws another number.
    if (fs::create_directory(candidate, ec)) return candidate.string() + PathSeparator();
  }
  throw std::runtime_error("cannot create a temporary folder");
}

}  // namespace

TempDir::TempDir() : path_(FreshFolderUnder(fs::temp_directory_path())) {}

TempDir::TempDir(const std::string& parent) : path_(FreshFolderUnder(fs::path(parent))) {}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken away write access to the folder, which would stop its entries being
  // removed.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // A file that cannot be opened reads as empty.
  out << in.rdbuf();
  return out.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Also catches a failed open, after which the write does nothing.
  if (!out) throw std::runtime_error("cannot write " + path);
}
