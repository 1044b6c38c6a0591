// Fuzz target of the update's journal (driver/Diario): a run's unit makes
// changes to a small installation through the operating-system layer, the
// process dies, the journal it leaves may be cut short or damaged, and the
// next run's recovery takes it up. What is checked:
//
// - Nothing crashes, hangs or leaks, and the recovery raises nothing but
//   the tool's own error (ErrorHandles).
// - A journal cut short within the notes of a change that was never made
//   (the process died after writing them, or a power cut lost the journal's
//   end) is recovered: every file of the installation is as it was before
//   the unfinished unit, and the unit finished before it is kept with its
//   state.
// - A journal with damaged bytes either is recovered exactly as above, or is
//   refused with the tool's error before anything is changed: every file,
//   the journal's own included, stays as the dead process left it.
//
// The input describes the unit and the damage:
//   byte 0       number of changes (1..16)
//   3 bytes each a change: its kind, a file, a second file or a number
//   1 byte       the change during which the process dies (its notes are
//                written, the change is not made; past the last change,
//                all of them are made)
//   1 byte       damage: 0 none, 1 the journal cut within the notes of that
//                last change, 2 bytes of the journal replaced (its last line
//                end kept)
//   the rest     the cut point (2 bytes), or (position, byte) triples
//
// Everything happens in a scratch directory made at start; the process
// works inside it. A damaged journal whose notes would name anything outside
// it, or which the damage left with every line still looking intact (a
// forged check), is not handed to the recovery.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "driver/Diario.h"
#include "driver/UnitRovalenti4.h"
#include "engine/platform/osfile.h"
#include "fuzz/scratch.h"

namespace vorlex::fuzz {
namespace {

namespace fs = std::filesystem;

constexpr const char* kIdentity = "fuzz";
constexpr const char* kFirstUnit = "13.1:Primera()";
constexpr const char* kUnit = "13.2:Segunda()";

[[noreturn]] void Finding(const char* what, const std::string& detail) {
  std::fprintf(stderr, "FINDING: %s\n%s\n", what, detail.c_str());
  std::abort();
}

const std::string& Root() {
  static const std::string* root = [] {
    auto* path = new std::string(MakeScratchDirectory("journal"));
    // Relative names, should any reach the system, stay inside.
    if (::chdir(path->c_str()) != 0) std::abort();
    return path;
  }();
  return *root;
}

std::string Installation() { return Root() + "/inst"; }
std::string Elsewhere() { return Root() + "/otro"; }

// ---- the files -------------------------------------------------------------------------------

using TTree = std::map<std::string, std::string>;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every file and directory below dir: its kind, mode and content.
void Walk(const std::string& dir, const std::string& prefix, bool withJournal, TTree& tree) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (!withJournal && prefix == "inst/" && name == kDirectorioDiario) continue;
    const std::string path = entry.path().string();
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    char mode[16];
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
    if (S_ISDIR(st.st_mode)) {
      tree[prefix + name] = std::string("D ") + mode;
      Walk(path, prefix + name + "/", withJournal, tree);
    } else {
      tree[prefix + name] = std::string("F ") + mode + " " + ReadAll(path);
    }
  }
}

TTree Tree(bool withJournal) {
  TTree tree;
  Walk(Installation(), "inst/", withJournal, tree);
  Walk(Elsewhere(), "otro/", withJournal, tree);
  return tree;
}

// Installation files only (what a run's recovery answers for).
TTree InstallationTree() {
  TTree tree;
  Walk(Installation(), "inst/", false, tree);
  return tree;
}

std::string Differences(const TTree& a, const TTree& b) {
  std::string out;
  for (const auto& [k, v] : a) {
    auto it = b.find(k);
    if (it == b.end()) out += "  gone: " + k + "\n";
    else if (it->second != v) out += "  changed: " + k + "\n";
  }
  for (const auto& [k, v] : b)
    if (!a.count(k)) out += "  new: " + k + "\n";
  return out;
}

void Put(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void Reset() {
  std::error_code ec;
  // Read-only files and directories left by the last input give way.
  for (const std::string& dir : {Installation(), Elsewhere()}) {
    if (fs::exists(dir, ec)) {
      for (const auto& entry : fs::recursive_directory_iterator(dir, ec))
        ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    }
    fs::remove_all(dir, ec);
  }
  const std::string inst = Installation();
  Put(inst + "/Datos/T.dat", "table data, a few bytes of it");
  Put(inst + "/Datos/T.idx", "table index");
  Put(inst + "/Datos/T.dup", "an earlier upgrade's leftover");
  Put(inst + "/Formas/FMASTER00.SYS", "linea 1\r\nlinea 2\r\n");
  Put(inst + "/viRerir.kw", std::string(300, 'k'));
  fs::create_directories(inst + "/Vacio");
  fs::create_directories(Elsewhere());
}

// The files a change may name.
std::string FileOf(uint8_t n) {
  static const char* const kFiles[] = {"/Datos/T.dat",  "/Datos/T.idx",         "/Datos/T.dup",
                                       "/Datos/N.dat",  "/Formas/FMASTER00.SYS", "/viRerir.kw",
                                       "/Server/Sub/k.ini", "/Vacio/x"};
  constexpr size_t kCount = sizeof kFiles / sizeof kFiles[0];
  if (n % (kCount + 1) == kCount) return Elsewhere() + "/nuevo.tmp";
  return Installation() + kFiles[n % (kCount + 1)];
}

// ---- the unit --------------------------------------------------------------------------------

int WriteAt(const std::string& path, int64_t offset, const std::string& text) {
  os::File f;
  if (int rc = os::File::OpenExisting(path, os::Access::ReadWrite, os::Share::Exclusive, f)) return rc;
  const int64_t put = f.WriteAt(offset, text.data(), text.size());
  return put < 0 ? static_cast<int>(-put) : 0;
}

int Truncate(const std::string& path, int64_t size) {
  os::File f;
  if (int rc = os::File::OpenExisting(path, os::Access::ReadWrite, os::Share::Exclusive, f)) return rc;
  return f.Truncate(size);
}

int Create(const std::string& path, const std::string& text) {
  os::File f;
  if (int rc = os::File::CreateAlways(path, os::Share::Exclusive, f)) return rc;
  const int64_t put = f.WriteAt(0, text.data(), text.size());
  return put < 0 ? static_cast<int>(-put) : 0;
}

struct TChange {
  uint8_t Kind, A, B;
};

void Make(const TChange& c) {
  const std::string a = FileOf(c.A);
  const std::string b = FileOf(c.B);
  switch (c.Kind % 10) {
    case 0: WriteAt(a, c.B % 40, "XYZ"); break;
    case 1: Truncate(a, c.B % 48); break;
    case 2: Create(a, "new " + std::to_string(c.B)); break;
    case 3: os::DeleteFile(a); break;
    case 4: os::MoveFile(a, b); break;
    case 5: os::CopyFile(a, b, (c.B & 0x80) != 0); break;
    case 6: os::ForceDirectories(fs::path(a).parent_path().string()); break;
    case 7: os::RemoveDirectory(fs::path(a).parent_path().string()); break;
    case 8: os::SetReadOnly(a, (c.B & 1) != 0); break;
    case 9: WriteAt(a, 0, std::string(c.B % 64, 'w')); break;
  }
}

// Refuses every change while set: the process dies with its notes written.
bool gDying = false;
int Refuse(void*, os::Change, const std::string&, const std::string&) { return gDying ? EIO : 0; }

// ---- the damage ------------------------------------------------------------------------------

std::string JournalFile() { return Installation() + "/" + kDirectorioDiario + "/diario.txt"; }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    lines.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\t') {
      fields.push_back(field);
      field.clear();
    } else if (c == '\\' && i + 1 < line.size()) {
      const char n = line[++i];
      field += n == 't' ? '\t' : (n == 'n' ? '\n' : n);
    } else {
      field += c;
    }
  }
  fields.push_back(field);
  return fields;
}

bool Hex(const std::string& s) {
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// A damaged journal that may go to the recovery: every field that could be
// a path lies inside the scratch directory.
bool Confined(const std::string& text) {
  const std::string root = Root() + "/";
  for (const std::string& line : Lines(text)) {
    const std::vector<std::string> fields = Fields(line);
    for (size_t i = 1; i < fields.size(); ++i) {
      const std::string& f = fields[i];
      if (f.empty() || Hex(f)) continue;
      if (f.rfind(root, 0) != 0 || f.find("/..") != std::string::npos) {
        // Texts of the header lines (start time, identity, a finished
        // unit's state) name nothing.
        if (fields[0] == "inicio" || fields[0] == "identidad" || fields[0] == "hecho" || fields[0] == "unidad" ||
            fields[0] == "respaldo")
          continue;
        return false;
      }
    }
  }
  return true;
}

// A line that the damage changed but whose check still holds: the fuzzer
// forged the check, and the journal says something else as if undamaged.
bool Forged(const std::string& original, const std::string& damaged) {
  const std::vector<std::string> before = Lines(original);
  const std::set<std::string> intact(before.begin(), before.end());
  for (const std::string& line : Lines(damaged)) {
    if (intact.count(line)) continue;
    const size_t tab = line.rfind('\t');
    if (tab == std::string::npos || line.size() - tab - 1 != 8) continue;
    const std::string payload = line.substr(0, tab);
    char check[16];
    std::snprintf(check, sizeof check, "%08lx",
                  crc32(0L, reinterpret_cast<const Bytef*>(payload.data()), static_cast<uInt>(payload.size())));
    if (line.compare(tab + 1, 8, check) == 0) return true;
  }
  return false;
}

void WriteJournal(const std::string& text) {
  std::ofstream(JournalFile(), std::ios::binary | std::ios::trunc) << text;
}

}  // namespace
}  // namespace vorlex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorlex;
  using namespace vorlex::fuzz;
  if (size < 1) return 0;
  size_t at = 0;
  auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  const size_t count = next() % 16 + 1;
  std::vector<TChange> changes;
  for (size_t i = 0; i < count; ++i) changes.push_back({next(), next(), next()});
  const size_t dies = next() % (count + 1);  // count: all are made
  const uint8_t damage = next() % 3;

  Reset();
  const std::string inst = Installation();
  TTree before;
  size_t keep = 0;
  {
    TDiario diario(inst, false);
    diario.Recuperar(kIdentity);
    diario.Empezar(kIdentity, "");
    diario.Comenzar(kFirstUnit);
    Create(inst + "/Datos/Primera.dat", "made by the first unit");
    diario.Terminar(kFirstUnit, {{"ConfigAnterior", "1"}, {"resultado", "0"}});
    before = InstallationTree();

    const size_t beforeUnit = ReadAll(JournalFile()).size();
    diario.Comenzar(kUnit);
    if (os::AddChangeWatcher({&Refuse, nullptr}) != 0) std::abort();
    for (size_t i = 0; i < count; ++i) {
      if (i == dies) {
        // Dying in the first change, the process may as well have died
        // while noting the unit's start.
        keep = i == 0 ? beforeUnit : ReadAll(JournalFile()).size();
        gDying = true;
      }
      Make(changes[i]);
      if (gDying) break;
    }
    if (!gDying) keep = ReadAll(JournalFile()).size();
    os::RemoveChangeWatcher({&Refuse, nullptr});
    gDying = false;
    // The process dies: the unit is never recorded as finished.
  }

  const std::string original = ReadAll(JournalFile());
  std::string journal = original;
  if (damage == 1) {
    const size_t cut = static_cast<size_t>(next()) << 8 | next();
    journal.resize(keep + cut % (original.size() - keep + 1));
  } else if (damage == 2) {
    // The journal's last line end is kept: without it the journal reads as
    // cut short there, which the cut above covers.
    const size_t span = journal.size() - 1;
    while (at + 3 <= size && span > 0) {
      const size_t position = (static_cast<size_t>(next()) << 8 | next()) % span;
      journal[position] = static_cast<char>(next());
    }
    if (journal == original) return 0;
    if (!Confined(journal) || Forged(original, journal)) return 0;
  }
  WriteJournal(journal);
  const TTree dead = Tree(true);

  TDiario siguiente(inst, false);
  TDiario::TPendiente pendiente;
  bool refused = false;
  std::string why;
  try {
    pendiente = siguiente.Recuperar(kIdentity);
  } catch (const ErrorHandles& e) {
    refused = true;
    why = e.what();
  }
  const std::string cases = "journal before the damage:\n" + original + "\njournal given:\n" + journal;
  if (refused) {
    if (damage != 2) Finding("the recovery refused a journal that was only cut short", why + "\n" + cases);
    const TTree now = Tree(true);
    if (now != dead) Finding("a refused recovery changed files", why + "\n" + Differences(dead, now) + cases);
    return 0;
  }
  const TTree after = InstallationTree();
  if (after != before) {
    Finding("the recovery did not give back the files as they were before the unit",
            Differences(before, after) + cases);
  }
  const TDiario::TEstado* first = siguiente.Hecha(kFirstUnit);
  const TDiario::TEstado kept = {{"ConfigAnterior", "1"}, {"resultado", "0"}};
  if (!pendiente.Habia || !pendiente.Reanuda || pendiente.Hechas != 1 || !first || *first != kept) {
    Finding("the recovery lost the finished unit or its state", cases);
  }
  return 0;
}
