// Fixtures of the safety net's tests: a directory tree as a comparable
// value, byte for byte.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace vorlex::test {

// Every entry below root: directories with their permissions, files with
// their permissions and content, links with their target. Entries whose
// first component is in skip are left out.
inline std::map<std::string, std::string> Arbol(const std::string& root, const std::set<std::string>& skip = {}) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> tree;
  std::error_code ec;
  if (!fs::exists(root, ec)) return tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path rel = fs::relative(it->path(), root);
    if (skip.count(rel.begin()->string())) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st;
    ::lstat(it->path().c_str(), &st);
    const std::string mode = std::to_string(st.st_mode & 07777);
    if (it->is_symlink()) {
      tree[rel.string()] = "L " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      tree[rel.string()] = "D " + mode;
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      tree[rel.string()] = "F " + mode + " " + std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return tree;
}

// The entries that differ between two trees, for a readable failure.
inline std::string Diferencias(const std::map<std::string, std::string>& a,
                               const std::map<std::string, std::string>& b) {
  std::string out;
  for (const auto& [path, value] : a) {
    auto it = b.find(path);
    if (it == b.end()) out += "  only before: " + path + "\n";
    else if (it->second != value) out += "  changed: " + path + "\n";
  }
  for (const auto& [path, value] : b)
    if (!a.count(path)) out += "  only after: " + path + "\n";
  return out;
}

}  // namespace vorlex::test
