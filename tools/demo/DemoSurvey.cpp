#include "demo/DemoSurvey.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <istream>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "access/vorlextb.h"
#include "driver/VexorFileLibrary.h"
#include "engine/headers.h"
#include "engine/maintenance/oldformats.h"
#include "engine/platform/osfile.h"

namespace vorlex::demo {

namespace fs = std::filesystem;

namespace {

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The update's sources, not part of what it updates.
bool IsSource(const std::string& rel) {
  const std::string top = Lower(rel.substr(0, rel.find('/')));
  return top == "rovalenti22" || top == "kwfolderservicepack";
}

bool IsTableFile(const std::string& ext) {
  static const std::set<std::string> exts = {".dat", ".idx", ".blb", ".dbk", ".ibk", ".bbk", ".dup", ".iup", ".bup"};
  return exts.count(Lower(ext)) != 0;
}

uint64_t HashOf(const fs::path& path, uint64_t& size) {
  std::ifstream in(path, std::ios::binary);
  uint64_t h = 1469598103934665603ull;
  size = 0;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      h ^= static_cast<uint8_t>(buffer[i]);
      h *= 1099511628211ull;
    }
    size += static_cast<uint64_t>(in.gcount());
  }
  return h;
}

int VersionOf(const fs::path& dat) {
  std::ifstream in(dat, std::ios::binary);
  char header[16] = {};
  in.read(header, sizeof header);
  return in.gcount() > static_cast<std::streamsize>(hdr::kVersionNum) ? static_cast<uint8_t>(header[hdr::kVersionNum])
                                                                      : -1;
}

struct TCostCount {
  int Items = 0, Older = 0, Newer = 0;
  void Add(const std::string& tipo, size_t size, const TBytes& bytes) {
    if (tipo != "B") return;
    ++Items;
    if (size == OldRegCostos::kSize) ++Older;
    if (size == RegCostos::kSize) {
      const int k = DecodeRegCostos(bytes).Selector();
      if (k >= 1 && k <= 4) ++Newer;
    }
  }
};

void ReadOld(const std::string& db, const std::string& name, TTableState& state, TCostCount* costs) {
  std::unique_ptr<TOldTableReader> reader = TOldTableReader::Open(db, name, os::Share::Shared);
  const std::vector<TOldFieldDefinition>& fields = reader->Fields();
  for (const TOldFieldDefinition& f : fields) state.Fields.push_back(os::Cp1252ToUtf8(f.FieldName));
  if (reader->HasIndexFile()) {
    const TOldIndexHeader& ih = reader->IndexHeader();
    for (int i = 1; i <= ih.IndexCount; ++i) state.Indexes.push_back(os::Cp1252ToUtf8(ih.Indexes[i].IndexName));
  }
  int tipo = -1, costos = -1;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].FieldName == "FX_TIPO") tipo = static_cast<int>(i);
    if (fields[i].FieldName == "FX_COSTOS") costos = static_cast<int>(i);
  }
  for (int32_t slot = 1; slot <= reader->SlotCount(); ++slot) {
    const TOldRecordSlot s = reader->ReadSlot(slot);
    if (s.Deleted()) continue;
    ++state.Records;
    if (costs && tipo >= 0 && costos >= 0) {
      const TOldValue t = reader->GetValue(s, static_cast<size_t>(tipo));
      const TOldValue c = reader->GetValue(s, static_cast<size_t>(costos));
      costs->Add(t.Data, c.Data.size(), TBytes(c.Data.begin(), c.Data.end()));
    }
  }
}

void ReadCurrent(const std::string& db, const std::string& name, TTableState& state, TCostCount* costs) {
  TVORLEXTable table;
  table.SetDatabaseName(db);
  table.SetTableName(name);
  table.SetReadOnly(true);
  table.Open();
  for (int i = 0; i < table.FieldDefs().Count(); ++i)
    state.Fields.push_back(os::Cp1252ToUtf8(table.FieldDefs()[i].Name()));
  table.IndexDefs().Update();
  for (int i = 0; i < table.IndexDefs().Count(); ++i)
    if (!table.IndexDefs()[i].Name().empty()) state.Indexes.push_back(os::Cp1252ToUtf8(table.IndexDefs()[i].Name()));
  state.Records = table.RecordCount();
  if (costs && table.FindField("FX_TIPO") && table.FindField("FX_COSTOS")) {
    for (table.First(); !table.Eof(); table.Next()) {
      const TBytes bytes = table.FieldByName("FX_COSTOS").AsBytes();
      costs->Add(table.FieldByName("FX_TIPO").AsString(), bytes.size(), bytes);
    }
  }
  table.Close();
}

}  // namespace

TSnapshot TakeSnapshot(const std::string& dir) {
  const fs::path root = fs::absolute(dir).lexically_normal();
  TSnapshot snapshot;
  std::map<std::string, fs::path> dats;  // relative path without extension -> data file
  std::set<std::string> idxs;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = fs::relative(e.path(), root).generic_string();
    if (IsSource(rel) || e.path().filename() == std::string(os::kLockFileName)) continue;
    const std::string ext = Lower(e.path().extension().string());
    const std::string stem = rel.substr(0, rel.size() - ext.size());
    if (ext == ".dat") dats[stem] = e.path();
    if (ext == ".idx") idxs.insert(Lower(stem));
    if (IsTableFile(ext)) continue;
    TFileState f{rel, 0, 0};
    f.Hash = HashOf(e.path(), f.Size);
    snapshot.Files.push_back(f);
  }
  for (const auto& [stem, dat] : dats) {
    // A data file without an index file is a plain file (the reconversion
    // marker "kwConversion.Dat").
    if (!idxs.count(Lower(stem))) {
      TFileState f{fs::relative(dat, root).generic_string(), 0, 0};
      f.Hash = HashOf(dat, f.Size);
      snapshot.Files.push_back(f);
      continue;
    }
    TTableState state;
    state.Path = stem;
    state.Version = VersionOf(dat);
    const std::string db = os::IncludeTrailingBackslash(os::Utf8ToCp1252(dat.parent_path().string()));
    const std::string name = os::Utf8ToCp1252(dat.stem().string());
    TCostCount costs;
    const bool items = Lower(dat.stem().string()) == "sfixed" && Lower(dat.parent_path().filename().string()) == "data";
    if (state.Version >= 0 && state.Version <= LAST_OLD_VERSION)
      ReadOld(db, name, state, items ? &costs : nullptr);
    else
      ReadCurrent(db, name, state, items ? &costs : nullptr);
    if (items) {
      snapshot.CostItems = costs.Items;
      snapshot.OlderCostRecords = costs.Older;
      snapshot.NewCostRecords = costs.Newer;
    }
    snapshot.Tables.push_back(std::move(state));
  }
  std::sort(snapshot.Files.begin(), snapshot.Files.end(),
            [](const TFileState& a, const TFileState& b) { return a.Path < b.Path; });
  return snapshot;
}

// One item per line: "T path|version|records|field,field|index,index",
// "F path|size|hash", "C items|older|newer". Names hold neither '|' nor ','.
void WriteSnapshot(const TSnapshot& s, std::ostream& out) {
  auto list = [](const std::vector<std::string>& v) {
    std::string text;
    for (const std::string& x : v) text += (text.empty() ? "" : ",") + x;
    return text;
  };
  for (const TTableState& t : s.Tables)
    out << "T " << t.Path << "|" << t.Version << "|" << t.Records << "|" << list(t.Fields) << "|" << list(t.Indexes)
        << "\n";
  for (const TFileState& f : s.Files) out << "F " << f.Path << "|" << f.Size << "|" << f.Hash << "\n";
  out << "C " << s.CostItems << "|" << s.OlderCostRecords << "|" << s.NewCostRecords << "\n";
}

TSnapshot ReadSnapshot(std::istream& in) {
  auto split = [](const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream s(text);
    while (std::getline(s, part, sep)) parts.push_back(part);
    if (!text.empty() && text.back() == sep) parts.push_back("");
    return parts;
  };
  TSnapshot s;
  for (std::string line; std::getline(in, line);) {
    if (line.size() < 2) continue;
    const std::vector<std::string> p = split(line.substr(2), '|');
    if (line[0] == 'T' && p.size() >= 4) {
      TTableState t{p[0], std::stoi(p[1]), split(p[3], ','), {}, std::stoll(p[2])};
      if (p.size() > 4) t.Indexes = split(p[4], ',');
      s.Tables.push_back(t);
    } else if (line[0] == 'F' && p.size() == 3) {
      s.Files.push_back({p[0], std::stoull(p[1]), std::stoull(p[2])});
    } else if (line[0] == 'C' && p.size() == 3) {
      s.CostItems = std::stoi(p[0]);
      s.OlderCostRecords = std::stoi(p[1]);
      s.NewCostRecords = std::stoi(p[2]);
    } else {
      throw std::runtime_error("not a snapshot line: " + line);
    }
  }
  return s;
}

TUpdateReport Compare(const TSnapshot& before, const TSnapshot& after) {
  TUpdateReport r;
  std::map<std::string, const TTableState*> old;
  for (const TTableState& t : before.Tables) old[Lower(t.Path)] = &t;
  for (const TTableState& t : after.Tables) {
    if (t.Version >= 0 && t.Version <= LAST_OLD_VERSION) r.StillOld.push_back(t.Path);
    auto it = old.find(Lower(t.Path));
    if (it == old.end()) {
      r.Added.push_back(t.Path);
      continue;
    }
    const TTableState& b = *it->second;
    if (b.Version >= 0 && b.Version <= LAST_OLD_VERSION && t.Version == VERSION_NUMBER) ++r.UpgradedFrom[b.Version];
    auto added = [](const std::vector<std::string>& was, const std::vector<std::string>& now) {
      int n = 0;
      for (const std::string& x : now)
        if (std::find(was.begin(), was.end(), x) == was.end()) ++n;
      return n;
    };
    const int fields = added(b.Fields, t.Fields);
    const int indexes = added(b.Indexes, t.Indexes);
    // A field rebuilt with another type keeps its name but moves to the end.
    const bool moved = fields == 0 && b.Fields != t.Fields && b.Fields.size() == t.Fields.size();
    if (fields || indexes || moved) {
      std::string what;
      if (fields) what += "+" + std::to_string(fields) + (fields == 1 ? " field" : " fields");
      if (indexes) what += std::string(what.empty() ? "" : ", ") + "+" + std::to_string(indexes) + (indexes == 1 ? " index" : " indexes");
      if (moved) what += std::string(what.empty() ? "" : ", ") + "a field rebuilt";
      r.Restructured.push_back(t.Path + " (" + what + ")");
    }
  }
  r.CostItems = after.CostItems;
  r.CostRecordsBefore = before.OlderCostRecords;
  r.CostRecordsConverted = after.NewCostRecords;

  auto dirOf = [](const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("(installation)") : path.substr(0, slash);
  };
  std::map<std::string, const TFileState*> files;
  for (const TFileState& f : before.Files) files[f.Path] = &f;
  std::set<std::string> seen;
  for (const TFileState& f : after.Files) {
    seen.insert(f.Path);
    auto it = files.find(f.Path);
    if (it == files.end() || it->second->Hash != f.Hash || it->second->Size != f.Size) ++r.FilesDeployed[dirOf(f.Path)];
  }
  for (const TFileState& f : before.Files)
    if (!seen.count(f.Path)) ++r.FilesRemoved[dirOf(f.Path)];
  return r;
}

std::string ReportText(const TUpdateReport& r) {
  std::ostringstream out;
  auto byDir = [](const std::map<std::string, int>& m) {
    int total = 0;
    std::string parts;
    for (const auto& [dir, n] : m) {
      total += n;
      parts += (parts.empty() ? "" : ", ") + dir + ": " + std::to_string(n);
    }
    return std::to_string(total) + (parts.empty() ? "" : " (" + parts + ")");
  };
  int upgraded = 0;
  std::string versions;
  for (const auto& [v, n] : r.UpgradedFrom) {
    upgraded += n;
    versions += (versions.empty() ? "" : ", ") + std::string("format ") + std::to_string(v) + ": " + std::to_string(n);
  }
  out << "  tables upgraded from an earlier engine format: " << upgraded
      << (versions.empty() ? "" : " (" + versions + ")") << "\n";
  if (!r.StillOld.empty()) {
    out << "  tables still in an earlier format: " << r.StillOld.size() << "\n";
    for (const std::string& t : r.StillOld) out << "    " << t << "\n";
  }
  out << "  tables restructured to the new version's layout: " << r.Restructured.size() << "\n";
  for (const std::string& t : r.Restructured) out << "    " << t << "\n";
  out << "  tables added: " << r.Added.size() << "\n";
  for (const std::string& t : r.Added) out << "    " << t << "\n";
  out << "  cost records converted to the new layout: " << r.CostRecordsConverted << " of " << r.CostItems
      << " items of type B (" << r.CostRecordsBefore << " old records before the run)\n";
  out << "  files installed or updated: " << byDir(r.FilesDeployed) << "\n";
  out << "  files removed: " << byDir(r.FilesRemoved) << "\n";
  return out.str();
}

}  // namespace vorlex::demo
