// The inventory of an installation and the comparison of two.
#include "driver/Inventario.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <istream>
#include <map>
#include <ostream>
#include <set>
#include <span>
#include <sstream>
#include <stdexcept>

#include "access/vorlexfileformats.h"
#include "access/vorlextb.h"
#include "converter/ConvertTables.h"
#include "driver/Respaldo.h"
#include "driver/VexorFileLibrary.h"
#include "engine/platform/osfile.h"

namespace vorlex {

namespace fs = std::filesystem;

namespace {

// Form files are small text files; anything larger is not kept as text.
constexpr uint64_t kTextoMaximo = 1 << 20;

// Folds only ASCII A to Z, and other bytes such as Windows-1252 accented letters stay as they are,
// so comparisons made with it ignore case for plain letters only.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The update's sources, not part of what it updates.
bool IsSource(const std::string& rel) {
  // Takes the first path component, or the whole path when it has no '/': "Rovalenti22/x.dat"
  // gives "rovalenti22".
  const std::string top = Lower(rel.substr(0, rel.find('/')));
  return top == "rovalenti22" || top == "kwfolderservicepack";
}

bool IsTableFile(const std::string& ext) {
  // Data, index and blob files with their backup and update companions; TomarInventario does not
  // hash these in its walk and looks at data files afterwards.
  static const std::set<std::string> exts = {".dat", ".idx", ".blb", ".dbk", ".ibk", ".bbk", ".dup", ".iup", ".bup"};
  return exts.count(Lower(ext)) != 0;
}

uint64_t HashOf(const fs::path& path, uint64_t& size, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  // Each byte is XORed into the hash, which is then multiplied by a fixed constant, so the result
  // depends on byte order. A file that cannot be opened reads as size 0 with the starting value.
  uint64_t h = 1469598103934665603ull;
  size = 0;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      h ^= static_cast<uint8_t>(buffer[i]);
      h *= 1099511628211ull;
    }
    // Text is gathered only while the total stays within kTextoMaximo and is cleared below once
    // the file proves larger, so Text is either the whole file or empty.
    if (text && size + static_cast<uint64_t>(in.gcount()) <= kTextoMaximo) text->append(buffer, static_cast<size_t>(in.gcount()));
    size += static_cast<uint64_t>(in.gcount());
  }
  if (text && size > kTextoMaximo) text->clear();
  return h;
}

// Counts the cost records of type "B". Older matches the old record size, and Newer matches the
// new size with a selector from 1 to 4; a record of any other size counts only as an item.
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

void ReadOld(const std::string& db, const std::string& name, TTablaInventario& state, TCostCount* costs) {
  // With no cost count, no callback is passed. With one, the values arrive in the order of the
  // requested fields, FX_TIPO then FX_COSTOS.
  std::function<void(std::span<const std::string>)> onRecord;
  if (costs) {
    onRecord = [costs](std::span<const std::string> values) {
      costs->Add(values[0], values[1].size(), TBytes(values[1].begin(), values[1].end()));
    };
  }
  const TTableFileOutline outline = OutlineEarlierTable(db, name, {"FX_TIPO", "FX_COSTOS"}, onRecord);
  for (const std::string& f : outline.FieldNames) state.Fields.push_back(os::Cp1252ToUtf8(f));
  // An empty field list for each index keeps IndexFields aligned with Indexes. Field types stay
  // empty, which turns off type comparison in CompareTables.
  for (const std::string& i : outline.IndexNames) {
    state.Indexes.push_back(os::Cp1252ToUtf8(i));
    state.IndexFields.emplace_back();
  }
  state.Records = outline.Records;
}

void ReadCurrent(const std::string& db, const std::string& name, TTablaInventario& state, TCostCount* costs) {
  TVORLEXTable table;
  table.SetDatabaseName(db);
  table.SetTableName(name);
  // The table is opened read-only. Each type is the engine's type name, followed by the size in
  // parentheses when the size is positive.
  table.SetReadOnly(true);
  table.Open();
  for (int i = 0; i < table.FieldDefs().Count(); ++i) {
    const TVORLEXFieldDef& f = table.FieldDefs()[i];
    state.Fields.push_back(os::Cp1252ToUtf8(f.Name()));
    std::string type(FieldTypeName(f.DataType()));
    if (f.Size() > 0) type += "(" + std::to_string(f.Size()) + ")";
    state.FieldTypes.push_back(type);
  }
  table.IndexDefs().Update();
  for (int i = 0; i < table.IndexDefs().Count(); ++i) {
    const TVORLEXIndexDef& x = table.IndexDefs()[i];
    if (x.Name().empty()) {
      state.PrimaryFields = os::Cp1252ToUtf8(x.Fields());
      continue;
    }
    state.Indexes.push_back(os::Cp1252ToUtf8(x.Name()));
    state.IndexFields.push_back(os::Cp1252ToUtf8(x.Fields()));
  }
  state.Records = table.RecordCount();
  // Cost records are walked only when both fields exist, so a table without them leaves the count
  // at zero.
  if (costs && table.FindField("FX_TIPO") && table.FindField("FX_COSTOS")) {
    for (table.First(); !table.Eof(); table.Next()) {
      const TBytes bytes = table.FieldByName("FX_COSTOS").AsBytes();
      costs->Add(table.FieldByName("FX_TIPO").AsString(), bytes.size(), bytes);
    }
  }
  table.Close();
}

// A current table whose index file is missing, from its data file alone:
// opening it would make a new index file.
void ReadCurrentWithoutIndex(const fs::path& dat, TTablaInventario& state) {
  const TTableFileOutline outline = OutlineCurrentDataFile(dat.string());
  state.Records = outline.Records;
  for (const std::string& f : outline.FieldNames) state.Fields.push_back(os::Cp1252ToUtf8(f));
}

// A directory the walk does not enter: hidden, or a snapshot folder.
bool SkippedDirectory(const fs::path& dir) {
  const std::string name = dir.filename().string();
  if (!name.empty() && name.front() == '.') return true;
  std::error_code ec;
  // A directory holding a backup manifest is a snapshot; an error while checking counts as no
  // manifest.
  return fs::exists(dir / kManifiestoRespaldo, ec);
}

// Lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string& text) {
  // Only LF ends a line, and a CR just before it is dropped, while a lone CR stays in the text.
  // "a\r\nb" gives {"a","b"} and "a\n\n" gives {"a",""}, because no empty line is added after the
  // last LF.
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The lines that went from a and came into b, by the longest common
// subsequence of the two (form files are short).
void DiffLines(const std::string& a, const std::string& b, std::vector<std::string>& removed,
               std::vector<std::string>& added) {
  const std::vector<std::string> x = Lines(a), y = Lines(b);
  const size_t n = x.size(), m = y.size();
  // common[i][j] is the length of the longest common subsequence of x from i and y from j, filled
  // from the ends backwards, in a table of (n+1)(m+1) entries.
  std::vector<std::vector<uint32_t>> common(n + 1, std::vector<uint32_t>(m + 1, 0));
  for (size_t i = n; i-- > 0;)
    for (size_t j = m; j-- > 0;)
      common[i][j] = x[i] == y[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
  size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && x[i] == y[j]) {
      ++i;
      ++j;
    } else if (j < m && (i == n || common[i][j + 1] >= common[i + 1][j])) {
      added.push_back(os::Cp1252ToUtf8(y[j++]));
    } else {
      removed.push_back(os::Cp1252ToUtf8(x[i++]));
    }
  }
}

}  // namespace

void TomarInventario(const std::string& dir, TInventario& into, const std::string& prefix) {
  // Adds to into rather than replacing it, puts prefix before every path, and sorts the merged
  // lists at the end, so inventories of several directories can be joined. A missing directory
  // leaves into unchanged.
  const fs::path root = fs::absolute(dir).lexically_normal();
  std::map<std::string, fs::path> dats;  // relative path without extension -> data file
  std::set<std::string> idxs;
  std::vector<TArchivoInventario> files;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::directory_entry& e = *it;
    if (e.is_directory()) {
      const std::string rel = fs::relative(e.path(), root).generic_string();
      // Hidden, snapshot and source directories are not entered, and disabling recursion here
      // skips their whole subtree.
      if (SkippedDirectory(e.path()) || IsSource(rel)) it.disable_recursion_pending();
      continue;
    }
    if (!e.is_regular_file()) continue;
    const std::string rel = fs::relative(e.path(), root).generic_string();
    const std::string name = e.path().filename().string();
    if (IsSource(rel) || name.front() == '.' || name == std::string(os::kLockFileName)) continue;
    const std::string ext = Lower(e.path().extension().string());
    // stem keeps the path's case as the data map key, while index stems are lowered and looked up
    // lowered, so a data file finds its index file whatever the letter case of either.
    const std::string stem = rel.substr(0, rel.size() - ext.size());
    if (ext == ".dat") dats[stem] = e.path();
    if (ext == ".idx") idxs.insert(Lower(stem));
    if (IsTableFile(ext)) continue;
    TArchivoInventario f{prefix + rel};
    // Only .sys files keep their text, for the line comparison in Comparar.
    f.Hash = HashOf(e.path(), f.Size, ext == ".sys" ? &f.Text : nullptr);
    files.push_back(std::move(f));
  }
  for (const auto& [stem, dat] : dats) {
    // A data file without an index file is a plain file (the reconversion
    // marker "kwConversion.Dat"), unless its header is a table's.
    const bool sinIndice = !idxs.count(Lower(stem));
    // Data files that have an index file are taken as tables without reading their header; only
    // the others are checked.
    const TFormatoDatos formato =
        sinIndice ? FormatoDeDatos(os::Utf8ToCp1252(dat.string())) : TFormatoDatos::Actual;
    if (formato == TFormatoDatos::NoTabla) {
      TArchivoInventario f{prefix + fs::relative(dat, root).generic_string()};
      f.Hash = HashOf(dat, f.Size, nullptr);
      files.push_back(std::move(f));
      continue;
    }
    TTablaInventario state;
    state.Path = prefix + stem;
    state.Version = ReadFormatVersion(dat.string());
    state.SinIndice = sinIndice;
    const std::string db = os::IncludeTrailingBackslash(os::Utf8ToCp1252(dat.parent_path().string()));
    const std::string name = os::Utf8ToCp1252(dat.stem().string());
    TCostCount costs;
    // Cost counts are taken only for the table named SFixed, matched without regard to case.
    const bool items = Lower(dat.stem().string()) == "sfixed";
    // The format version chooses the reader before the index file does, so an earlier-format table
    // is outlined even when it has no index file.
    if (IsEarlierFormatVersion(state.Version))
      ReadOld(db, name, state, items ? &costs : nullptr);
    else if (sinIndice)
      ReadCurrentWithoutIndex(dat, state);
    else
      ReadCurrent(db, name, state, items ? &costs : nullptr);
    if (items) {
      into.CostItems += costs.Items;
      into.OlderCostRecords += costs.Older;
      into.NewCostRecords += costs.Newer;
    }
    into.Tables.push_back(std::move(state));
  }
  for (TArchivoInventario& f : files) into.Files.push_back(std::move(f));
  std::sort(into.Tables.begin(), into.Tables.end(),
            [](const TTablaInventario& a, const TTablaInventario& b) { return a.Path < b.Path; });
  std::sort(into.Files.begin(), into.Files.end(),
            [](const TArchivoInventario& a, const TArchivoInventario& b) { return a.Path < b.Path; });
}

TInventario TomarInventario(const std::string& dir) {
  TInventario inventario;
  TomarInventario(dir, inventario);
  return inventario;
}

// "T path|version|records|field,field|index,index|type,type|fields;of,index|primary[|sin-indice]",
// "F path|size|hash", "C items|older|newer". The index field lists use ';'
// inside and ',' between indexes.
void EscribirInventario(const TInventario& s, std::ostream& out) {
  // Joins with commas. An empty list writes nothing, which LeerInventario reads back as an empty
  // list.
  auto list = [](const std::vector<std::string>& v) {
    std::string text;
    for (const std::string& x : v) text += (text.empty() ? "" : ",") + x;
    return text;
  };
  // The ninth part appears only for tables without an index file, and LeerInventario reads its
  // absence as false.
  for (const TTablaInventario& t : s.Tables)
    out << "T " << t.Path << "|" << t.Version << "|" << t.Records << "|" << list(t.Fields) << "|" << list(t.Indexes)
        << "|" << list(t.FieldTypes) << "|" << list(t.IndexFields) << "|" << t.PrimaryFields
        << (t.SinIndice ? "|sin-indice" : "") << "\n";
  for (const TArchivoInventario& f : s.Files) out << "F " << f.Path << "|" << f.Size << "|" << f.Hash << "\n";
  out << "C " << s.CostItems << "|" << s.OlderCostRecords << "|" << s.NewCostRecords << "\n";
}

TInventario LeerInventario(std::istream& in) {
  auto split = [](const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream s(text);
    while (std::getline(s, part, sep)) parts.push_back(part);
    // getline drops a trailing empty part, so it is added back: "a|" gives {"a",""}, which keeps
    // eight parts when the primary fields are empty. An empty text still gives no parts.
    if (!text.empty() && text.back() == sep) parts.push_back("");
    return parts;
  };
  TInventario s;
  for (std::string line; std::getline(in, line);) {
    // Lines too short for a tag and its space are skipped, and the parts start after the tag
    // letter and the space.
    if (line.size() < 2) continue;
    const std::vector<std::string> p = split(line.substr(2), '|');
    // std::stoi and std::stoll throw on a part that is not a number, and a line with an unknown
    // tag or the wrong number of parts throws runtime_error.
    if (line[0] == 'T' && p.size() >= 8) {
      TTablaInventario t;
      t.Path = p[0];
      t.Version = std::stoi(p[1]);
      t.Records = std::stoll(p[2]);
      t.Fields = split(p[3], ',');
      t.Indexes = split(p[4], ',');
      t.FieldTypes = split(p[5], ',');
      t.IndexFields = split(p[6], ',');
      t.PrimaryFields = p[7];
      t.SinIndice = p.size() > 8 && p[8] == "sin-indice";
      s.Tables.push_back(std::move(t));
    } else if (line[0] == 'F' && p.size() == 3) {
      s.Files.push_back({p[0], std::stoull(p[1]), std::stoull(p[2])});
    } else if (line[0] == 'C' && p.size() == 3) {
      s.CostItems = std::stoi(p[0]);
      s.OlderCostRecords = std::stoi(p[1]);
      s.NewCostRecords = std::stoi(p[2]);
    } else {
      throw std::runtime_error("not an inventory line: " + line);
    }
  }
  return s;
}

// ---- comparing ---------------------------------------------------------------------------------

namespace {

bool Has(const std::vector<std::string>& v, const std::string& x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// b is the table's earlier state, null when the table is new; a new table records only its after
// values and is marked Added.
TCambioTabla CompareTables(const TTablaInventario* b, const TTablaInventario& t) {
  TCambioTabla c;
  c.Path = t.Path;
  c.VersionAfter = t.Version;
  c.RecordsAfter = t.Records;
  if (!b) {
    c.Added = true;
    return c;
  }
  c.VersionBefore = b->Version;
  c.RecordsBefore = b->Records;
  // Types are compared only when both states have one type per field, which tables read from
  // earlier formats or without an index file do not.
  const bool types = !b->FieldTypes.empty() && b->FieldTypes.size() == b->Fields.size() &&
                     t.FieldTypes.size() == t.Fields.size();
  for (size_t i = 0; i < t.Fields.size(); ++i) {
    const auto was = std::find(b->Fields.begin(), b->Fields.end(), t.Fields[i]);
    if (was == b->Fields.end()) {
      c.FieldsAdded.push_back(t.Fields[i]);
    } else if (types && b->FieldTypes[static_cast<size_t>(was - b->Fields.begin())] != t.FieldTypes[i]) {
      c.FieldsChanged.push_back(t.Fields[i]);
    }
  }
  for (const std::string& f : b->Fields)
    if (!Has(t.Fields, f)) c.FieldsRemoved.push_back(f);
  // A field rebuilt with another type keeps its name but moves to the end.
  c.FieldRebuilt = c.FieldsAdded.empty() && b->Fields != t.Fields && b->Fields.size() == t.Fields.size();
  for (size_t i = 0; i < t.Indexes.size(); ++i) {
    const auto was = std::find(b->Indexes.begin(), b->Indexes.end(), t.Indexes[i]);
    if (was == b->Indexes.end()) {
      c.IndexesAdded.push_back(t.Indexes[i]);
      continue;
    }
    const size_t k = static_cast<size_t>(was - b->Indexes.begin());
    const std::string before = k < b->IndexFields.size() ? b->IndexFields[k] : std::string();
    const std::string after = i < t.IndexFields.size() ? t.IndexFields[i] : std::string();
    // Index fields count only when they are known on both sides. An index read from an earlier
    // format has none, so it is never marked changed.
    if (!before.empty() && !after.empty() && before != after) c.IndexesChanged.push_back(t.Indexes[i]);
  }
  for (const std::string& x : b->Indexes)
    if (!Has(t.Indexes, x)) c.IndexesRemoved.push_back(x);
  // A change of the primary fields goes first in IndexesChanged under the name "(primario)".
  if (!b->PrimaryFields.empty() && !t.PrimaryFields.empty() && b->PrimaryFields != t.PrimaryFields)
    c.IndexesChanged.insert(c.IndexesChanged.begin(), "(primario)");
  return c;
}

}  // namespace

TCambios Comparar(const TInventario& before, const TInventario& after) {
  TCambios r;
  std::map<std::string, const TTablaInventario*> old;
  // Tables are matched by path without regard to case, while files below are matched by their
  // exact path.
  for (const TTablaInventario& t : before.Tables) old[Lower(t.Path)] = &t;
  std::set<std::string> seen;
  for (const TTablaInventario& t : after.Tables) {
    // Every table still in an earlier format after the update is listed, whether or not it
    // changed.
    if (IsEarlierFormatVersion(t.Version)) r.EarlierFormat.push_back(t.Path);
    auto it = old.find(Lower(t.Path));
    const TTablaInventario* b = it == old.end() ? nullptr : it->second;
    seen.insert(Lower(t.Path));
    TCambioTabla c = CompareTables(b, t);
    // A table with no change of structure, version or record count is left out of the result.
    if (c.Added || c.Restructured() || c.VersionBefore != c.VersionAfter || c.RecordsBefore != c.RecordsAfter)
      r.Tables.push_back(std::move(c));
  }
  for (const TTablaInventario& t : before.Tables) {
    if (seen.count(Lower(t.Path))) continue;
    TCambioTabla c;
    c.Path = t.Path;
    c.Removed = true;
    c.VersionBefore = t.Version;
    c.RecordsBefore = t.Records;
    r.Tables.push_back(std::move(c));
  }
  std::sort(r.Tables.begin(), r.Tables.end(),
            [](const TCambioTabla& a, const TCambioTabla& b) { return a.Path < b.Path; });
  r.CostItems = after.CostItems;
  r.CostRecordsBefore = before.OlderCostRecords;
  r.CostRecordsConverted = after.NewCostRecords;

  std::map<std::string, const TArchivoInventario*> files;
  for (const TArchivoInventario& f : before.Files) files[f.Path] = &f;
  std::set<std::string> present;
  for (const TArchivoInventario& f : after.Files) {
    present.insert(f.Path);
    auto it = files.find(f.Path);
    if (it == files.end()) {
      r.Files.push_back({f.Path, TCambioArchivo::Added});
    } else if (it->second->Hash != f.Hash || it->second->Size != f.Size) {
      TCambioArchivo c{f.Path, TCambioArchivo::Changed};
      if (!it->second->Text.empty() || !f.Text.empty()) DiffLines(it->second->Text, f.Text, c.LinesRemoved, c.LinesAdded);
      r.Files.push_back(std::move(c));
    }
  }
  for (const TArchivoInventario& f : before.Files)
    if (!present.count(f.Path)) r.Files.push_back({f.Path, TCambioArchivo::Removed});
  std::sort(r.Files.begin(), r.Files.end(),
            [](const TCambioArchivo& a, const TCambioArchivo& b) { return a.Path < b.Path; });
  return r;
}

}  // namespace vorlex
