// Fixtures of the converter tests: a scratch working directory, table files
// of the current and of earlier formats, a table component stand-in that
// upgrades by the file rules the real one follows, a company table in
// memory, and a window that records what the model showed it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "converter/UnitConvertVORLEX.h"
#include "engine/format/headers.h"
#include "engine/maintenance/oldformats.h"
#include "engine/platform/osfile.h"

namespace vorlex::test {

// A scratch directory that is the working directory for the length of a
// test. Paths given to its helpers are '/'-separated and relative to it.
class TWorkDir {
 public:
  TWorkDir() : FSaved(std::filesystem::current_path()) { std::filesystem::current_path(FDir.Path()); }
  ~TWorkDir() {
    std::error_code ec;
    std::filesystem::current_path(FSaved, ec);
  }
  TWorkDir(const TWorkDir&) = delete;
  TWorkDir& operator=(const TWorkDir&) = delete;

  std::string Disk(const std::string& rel) const { return FDir.File(rel); }
  void Write(const std::string& rel, const std::string& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(Disk(rel)).parent_path());
    std::ofstream(Disk(rel), std::ios::binary) << bytes;
  }
  std::string Read(const std::string& rel) const {
    std::ifstream in(Disk(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Exists(const std::string& rel) const { return std::filesystem::exists(Disk(rel)); }
  void MakeDir(const std::string& rel) const { std::filesystem::create_directories(Disk(rel)); }
  // The working directory in the product's spelling, with a trailing
  // backslash: what the update run hands over as the installation.
  std::string Base() const { return os::GetCurrentDir(); }

 private:
  TempDir FDir;
  std::filesystem::path FSaved;
};

// ---- table files --------------------------------------------------------------------

// The format version a table's file says it is in.
inline int FileVersion(const TWorkDir& dir, const std::string& rel) {
  std::string bytes = dir.Read(rel);
  return bytes.size() > hdr::kVersionNum ? static_cast<uint8_t>(bytes[hdr::kVersionNum]) : -1;
}

// A table whose data and index files carry a header of the given version
// (the rest of the files is filler); with blob a BLOB file too. The files
// are named in lower case, as the engine creates them.
inline void WriteTableFiles(const TWorkDir& dir, const std::string& relNoExt, uint8_t version,
                            bool blob = false) {
  std::string header(HEADER_SIZE, '\0');
  header[hdr::kVersionNum] = static_cast<char>(version);
  dir.Write(relNoExt + ".dat", header + "records");
  dir.Write(relNoExt + ".idx", header + "pages");
  if (blob) dir.Write(relNoExt + ".blb", header + "blocks");
}

// A data file alone (its index file lost) whose header is a table's: the
// format byte and, for an earlier format, one field and records long enough
// for it.
inline void WriteDataFileOnly(const TWorkDir& dir, const std::string& relNoExt, uint8_t version) {
  std::string header(HEADER_SIZE, '\0');
  header[hdr::kVersionNum] = static_cast<char>(version);
  if (version < VERSION_NUMBER) {
    header[olddata::kFieldCount] = 1;
    header[olddata::kRecordLength] = 16;
  }
  dir.Write(relNoExt + ".dat", header + "records");
}

// ---- the table component ----------------------------------------------------------------

// Upgrades the way the table component does as far as files go: a table of
// an earlier format gets each of its files rewritten with the current
// version, the old file kept beside it under ".dup", ".iup" or ".bup", and
// a new index file when it had none; a current table is left alone. An
// index rebuild makes a new index file. Every upgrade and rebuild is
// recorded with the directory and name it was given; progress is reported
// at 0, 50 and 100.
class TFakeConvertTable : public TConvertTable {
 public:
  struct TCall {
    std::string DatabaseName;
    std::string TableName;
  };
  std::vector<TCall> Upgrades;
  std::vector<TCall> Rebuilds;
  std::vector<std::string> ExistsAsked;
  // Runs before an upgrade or a rebuild; may look at the table or raise.
  std::function<void(TFakeConvertTable&)> BeforeUpgrade;
  // A rebuild that makes no index file.
  bool RebuildMakesNothing = false;

  bool Exists() override {
    ExistsAsked.push_back(DatabaseName + TableName);
    return os::FileExists(DatabaseName + TableName);
  }

  void UpgradeTable() override {
    Upgrades.push_back({DatabaseName, TableName});
    if (BeforeUpgrade) BeforeUpgrade(*this);
    Progress(0);
    const std::string base = DatabaseName + TableName.substr(0, TableName.size() - 4);
    if (Version(base + ".DAT") >= VERSION_NUMBER) return;
    for (auto [ext, old] : {std::pair{".DAT", ".dup"}, {".IDX", ".iup"}, {".BLB", ".bup"}}) {
      if (!os::FileExists(base + ext)) continue;
      Rewrite(base + ext, base + old);
      Progress(50);
    }
    if (!os::FileExists(base + ".IDX")) MakeIndex(base + ".idx");
    Progress(100);
  }

  void RebuildIndex() override {
    Rebuilds.push_back({DatabaseName, TableName});
    if (BeforeUpgrade) BeforeUpgrade(*this);
    Progress(0);
    if (!RebuildMakesNothing) MakeIndex(DatabaseName + TableName.substr(0, TableName.size() - 4) + ".idx");
    Progress(100);
  }

  std::vector<std::string> UpgradedPaths() const {
    std::vector<std::string> out;
    for (const TCall& c : Upgrades) out.push_back(c.DatabaseName + c.TableName);
    return out;
  }

 private:
  void Progress(uint16_t percent) {
    if (OnUpgradeProgress) OnUpgradeProgress(this, "Upgrading " + TableName, percent);
  }
  static int Version(const std::string& path) {
    os::File f;
    if (os::File::OpenExisting(path, os::Access::Read, os::Share::Shared, f)) return -1;
    uint8_t v = 0;
    return f.ReadAt(hdr::kVersionNum, &v, 1) == 1 ? v : -1;
  }
  // A product-style path.
  static void MakeIndex(const std::string& path) {
    std::string header(HEADER_SIZE, '\0');
    header[hdr::kVersionNum] = static_cast<char>(VERSION_NUMBER);
    os::File f;
    ASSERT_EQ(os::File::CreateAlways(path, os::Share::Exclusive, f), 0) << path;
    ASSERT_EQ(f.WriteAt(0, header.data(), header.size()), static_cast<int64_t>(header.size()));
  }
  // Keeps the old file under the upgrade extension and writes the new one.
  static void Rewrite(const std::string& path, const std::string& old) {
    os::DeleteFile(old);
    ASSERT_EQ(os::CopyFile(path, old, true), 0) << path;
    os::File f;
    ASSERT_EQ(os::File::OpenExisting(path, os::Access::ReadWrite, os::Share::Exclusive, f), 0) << path;
    const uint8_t v = VERSION_NUMBER;
    ASSERT_EQ(f.WriteAt(hdr::kVersionNum, &v, 1), 1);
  }
};

// A company table in memory: rows of field values in their default order.
class TFakeMasterTable : public TMasterTable {
 public:
  std::vector<std::map<std::string, std::string>> Rows;
  std::vector<std::string> Opened;  // directory + table of each open
  int Closes = 0;
  bool FailOpen = false;
  // Raise when a row of this number (0-based) is read.
  int FailAtRow = -1;

  void Open() override {
    Opened.push_back(DatabaseName + TableName);
    if (FailOpen) throw std::runtime_error("cannot open " + TableName);
    if (OnRepairProgress) OnRepairProgress(this, "Repairing", 77);
    FActive = true;
    FRow = 0;
  }
  void Close() override {
    ++Closes;
    FActive = false;
  }
  bool Active() const override { return FActive; }
  bool Eof() override { return !FActive || FRow >= Rows.size(); }
  void Next() override { ++FRow; }
  std::string FieldText(const std::string& FieldName) override {
    if (static_cast<int>(FRow) == FailAtRow) throw std::runtime_error("damaged record");
    auto it = Rows.at(FRow).find(FieldName);
    if (it == Rows[FRow].end()) throw std::runtime_error("Field '" + FieldName + "' not found");
    return it->second;
  }

 private:
  bool FActive = false;
  size_t FRow = 0;
};

// ---- the window -------------------------------------------------------------------

// Records the messages shown, and what the window showed each time the pass
// gave the window loop a turn.
class TRecordingView : public TConvertVORLEXView {
 public:
  explicit TRecordingView(TUnitConvertVORLEXForm& form) : FForm(form) { FForm.SetView(this); }
  ~TRecordingView() override { FForm.SetView(nullptr); }

  struct TTurn {
    std::string Label2;
    int Meter1 = 0;
    bool Visible = false;
  };
  std::vector<std::string> Messages;
  std::vector<TTurn> Turns;
  std::vector<int> Meter3;       // kwMeter3 positions as refreshed
  std::vector<std::string> Label1;  // distinct Label1 captions in order
  int WindowShows = 0;

  void Refresh(TConvertRefresh part) override {
    if (part == TConvertRefresh::Window && FForm.Visible) ++WindowShows;
    if (part == TConvertRefresh::Meters && (Meter3.empty() || Meter3.back() != FForm.kwMeter3.Position))
      Meter3.push_back(FForm.kwMeter3.Position);
    if (part == TConvertRefresh::Labels && !FForm.Label1.Caption.empty() &&
        (Label1.empty() || Label1.back() != FForm.Label1.Caption))
      Label1.push_back(FForm.Label1.Caption);
  }
  void ShowInformation(const std::string& message) override { Messages.push_back(message); }
  // The window loop's turn.
  void Turn() { Turns.push_back({FForm.Label2.Caption, FForm.kwMeter1.Position, FForm.Visible}); }

 private:
  TUnitConvertVORLEXForm& FForm;
};

// The converter with the fakes in place; the fakes stay reachable.
struct TConverter {
  TFakeConvertTable* Convet = new TFakeConvertTable;
  TFakeMasterTable* Master = new TFakeMasterTable;
  TUnitConvertVORLEXForm Form{std::unique_ptr<TConvertTable>(Convet), std::unique_ptr<TMasterTable>(Master)};
  TRecordingView View{Form};

  TConverter() { Form.OnProcessMessages = [this] { View.Turn(); }; }
};

inline std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace vorlex::test
