// What the fuzz targets of the table tool share: a scratch directory made at
// start (the process works inside it, and so do the tool's temporary
// tables), the tool run in-process, and tables kept as the bytes of their
// files so that each input starts from the same ones.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/scratch.h"
#include "vorlex/command.h"

namespace vorlex::fuzz {

struct TToolRun {
  int Code = 0;
  std::string Out;
  std::string Err;
};

inline TToolRun Vorlex(const std::vector<std::string>& args, const std::string& input = {}) {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  TToolRun run;
  run.Code = tool::RunTool(args, in, out, err);
  run.Out = out.str();
  run.Err = err.str();
  return run;
}

[[noreturn]] inline void ToolFinding(const char* what, const std::string& detail) {
  std::fprintf(stderr, "FINDING: %s\n%s\n", what, detail.c_str());
  std::abort();
}

inline std::string Describe(const std::vector<std::string>& args, const TToolRun& run) {
  std::string text = "vorlex";
  for (const std::string& arg : args) text += " " + arg;
  return text + "\nexit " + std::to_string(run.Code) + "\nout:\n" + run.Out + "\nerr:\n" + run.Err;
}

// A scratch directory for one target, made once; the working directory and
// the temporary directory of the process from then on.
inline const std::string& ScratchDirectory(const char* target) {
  static const std::string* dir = [target] {
    const std::string path = MakeScratchDirectory(target);
    if (::chdir(path.c_str()) != 0) std::abort();
    ::setenv("TMPDIR", path.c_str(), 1);
    return new std::string(path + "/");
  }();
  return *dir;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The files of a table (a path without extension), as bytes.
struct TTableBytes {
  std::string Data, Index, Blob;
  bool operator==(const TTableBytes&) const = default;
};

inline TTableBytes ReadTableBytes(const std::string& table) {
  return {ReadBytes(table + ".dat"), ReadBytes(table + ".idx"), ReadBytes(table + ".blb")};
}

inline void WriteTableBytes(const std::string& table, const TTableBytes& bytes) {
  WriteBytes(table + ".dat", bytes.Data);
  WriteBytes(table + ".idx", bytes.Index);
  std::error_code ec;
  if (bytes.Blob.empty()) std::filesystem::remove(table + ".blb", ec);
  else WriteBytes(table + ".blb", bytes.Blob);
}

// The names in a directory.
inline std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) names.insert(entry.path().filename());
  return names;
}

inline std::string Joined(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
  return text;
}

}  // namespace vorlex::fuzz
