// A scratch directory for a fuzz target that works on files: made at start
// in /dev/shm (or the system's temporary directory), removed when the
// fuzzer ends normally; after a finding it stays as the input left it.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vorlex::fuzz {

// A new directory "vorlex-fuzz-<target>-XXXXXX"; its path without a
// trailing separator.
inline std::string MakeScratchDirectory(const std::string& target) {
  const char* shm = "/dev/shm";
  const std::filesystem::path base =
      std::filesystem::is_directory(shm) ? std::filesystem::path(shm) : std::filesystem::temp_directory_path();
  std::string pattern = (base / ("vorlex-fuzz-" + target + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) std::abort();
  static std::string* made = nullptr;
  if (!made) {
    made = new std::string(pattern);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(*made, ec);
    });
  }
  return pattern;
}

}  // namespace vorlex::fuzz
