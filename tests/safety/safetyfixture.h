// Fixtures of the safety net's tests: a directory tree as a comparable
// value, byte for byte, a restructure that loses a field, damage written
// into a table and what the JSON log says of the tables.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "access/vorlextb.h"
#include "engine/format/fielddefs.h"
#include "engine/format/headers.h"
#include "engine/maintenance/oldformats.h"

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

// ---- damaged tables and what the JSON log says of them -------------------------------------------

inline std::string Leer(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline int Formato(const std::string& dat) {
  const std::string bytes = Leer(dat);
  return bytes.size() > hdr::kVersionNum ? static_cast<uint8_t>(bytes[hdr::kVersionNum]) : -1;
}

// Writes up to 4 KB of random bytes (the same for the same seed) over the
// record slots of a table's data file, from a quarter of the way in; the
// file keeps its size.
inline void Danar(const std::string& dat, unsigned seed) {
  const std::string bytes = Leer(dat);
  ASSERT_GT(bytes.size(), HEADER_SIZE);
  const auto* raw = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t records = 0;
  if (raw[hdr::kVersionNum] == VERSION_NUMBER) {
    TDataHeader h;
    DecodeDataHeader(raw, h);
    records = HEADER_SIZE + h.FieldCount * FIELD_DEFINITION_SIZE;
  } else {
    const TOldDataHeader h = DecodeOldDataHeader(raw);
    records = OLD_DATA_HEADER_SIZE + h.FieldCount * (h.VersionNum < 3 ? OLD_V1_FIELD_DEFINITION_SIZE
                                                                        : OLD_V123_FIELD_DEFINITION_SIZE);
  }
  ASSERT_LT(records, bytes.size());
  const size_t from = records + (bytes.size() - records) / 4;
  const size_t count = std::min<size_t>(4096, bytes.size() - from);
  std::mt19937 random(seed);
  std::string noise(count, '\0');
  for (char& c : noise) c = static_cast<char>(random() & 0xFF);
  std::fstream f(dat, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(from));
  f.write(noise.data(), static_cast<std::streamsize>(noise.size()));
}

// The strings of the array member name of a JSON line.
inline std::vector<std::string> Textos(const std::string& line, const std::string& name) {
  std::vector<std::string> out;
  size_t at = line.find("\"" + name + "\":[");
  if (at == std::string::npos) return out;
  at += name.size() + 4;
  while (at < line.size() && line[at] == '"') {
    std::string text;
    for (++at; at < line.size() && line[at] != '"'; ++at) {
      if (line[at] == '\\') ++at;
      text += line[at];
    }
    out.push_back(text);
    at += line[at + 1] == ',' ? 2 : 1;
  }
  return out;
}

// Per table of the JSON log (its "tabla" lines), the texts of a member.
inline std::map<std::string, std::vector<std::string>> PorTabla(const std::string& log, const std::string& name) {
  std::map<std::string, std::vector<std::string>> out;
  std::istringstream in(Leer(log));
  for (std::string line; std::getline(in, line);) {
    if (line.find("\"evento\":\"tabla\"") == std::string::npos) continue;
    const std::vector<std::string> texts = Textos(line, name);
    if (texts.empty()) continue;
    const size_t at = line.find("\"tabla\":\"") + 9;
    std::vector<std::string>& all = out[line.substr(at, line.find('"', at) - at)];
    all.insert(all.end(), texts.begin(), texts.end());
  }
  return out;
}

}  // namespace vorlex::test
