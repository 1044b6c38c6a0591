// Fixtures of the safety net's tests: a directory tree as a comparable
// value, byte for byte, and a restructure that loses a field.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "access/vorlextb.h"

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

// The restructure the forms of these tests put in place of the run's own:
// the company's table "T" in the data directory loses its field "B", so the
// alteration reports the values it drops.
inline void QuitarCampoB(TVORLEXTable& t, const std::string& datos) {
  t.SetDatabaseName(datos);
  t.SetTableName("T");
  t.FieldDefs().Update();
  t.IndexDefs().Update();
  t.FieldDefs().Delete(1);
  t.AlterTable(0, 1, 0, false, "", "", 4096, 512, -1, "", std::nullopt, "", "", false);
}

}  // namespace vorlex::test
