// A whole installation of tables written by earlier engines, converted by
// one pass of the update run.
#include <gtest/gtest.h>

#include "common/testfields.h"
#include "converterfixture.h"
#include "engine/errors/errors.h"
#include "engine/format/fielddefs.h"
#include "engine/format/indexdefs.h"
#include "engine/maintenance/oldformats.h"

namespace vorlex {

void PrintTo(const TOldValue& value, std::ostream* os) { *os << OldValueToString(value); }

namespace test {
namespace {

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

struct TOldTable {
  std::string Directory;  // '/'-separated, relative to the installation
  std::string Name;
  uint8_t Version;
  bool Memo;
};

// Records of a table: a code, a name and, with memo, a note that spans
// several BLOB blocks in every other record.
std::vector<TOldRecord> Records(const TOldTable& t) {
  std::vector<TOldRecord> records;
  for (int i = 1; i <= 12; ++i) {
    TOldRecord r;
    r.Values = {TOldValue::Integer(i * 10 + t.Version), TOldValue::String(t.Name + " " + std::to_string(i))};
    if (t.Memo) r.Values.push_back(i % 2 ? TOldValue::String(std::string(700 + i, 'a' + i)) : TOldValue::Null());
    records.push_back(r);
  }
  records[4].Deleted = true;
  return records;
}

TOldTableSchema Schema(bool memo) {
  TOldTableSchema s;
  s.Fields = {PlainField("Codigo", TYPE_INT32), PlainField("Nombre", TYPE_ZSTRING, 30)};
  if (memo) s.Fields.push_back(PlainField("Nota", TYPE_BLOB, 0, SUBTYPE_MEMO));
  TIndexDefinition primary;
  primary.IndexName = "";
  primary.KeyUnique = true;
  primary.KeyFieldCount = 1;
  primary.KeyFields[0] = 1;
  s.PrimaryIndex = primary;
  return s;
}

// The table component stands in for the upgrade here: before it rewrites a
// table it reads the whole old table back through the checked reader of the
// earlier formats and compares it with what was written.
TEST(ConvertInstallation, EveryEarlierFormatTableComesOutCurrent) {
  const std::vector<TOldTable> tables = {
      {"", "Empresas", 0, false},
      {"Empre001/FileConfig", "SClientesConfig", 1, false},
      {"Empre001/Data", "Clientes", 2, true},
      {"Empre001/Data", "Articulos", 3, false},
      {"Empre001/Data/Anulaciones", "Facturas", 4, true},
      {"Empre001/Data/Sucursales/Envios", "Envios", 5, true},
      {"Empre001/Historia/2019/01", "Ventas", 3, true},
      {"Empre001/Historia/2019/02", "Ventas", 5, false},
      {"Empre001/Historia/2020/12/Cierre", "Saldos", 1, false},
      {"Kwlocal", "Local", 4, false},
      {"Rozovo", "Cajas", 2, false},
  };
  TWorkDir dir;
  dir.Write("viRerir.exe", "exe");
  struct TWritten {
    bool Memo;
    std::vector<TOldRecord> Records;
  };
  std::map<std::string, TWritten> written;
  for (const TOldTable& t : tables) {
    SCOPED_TRACE(t.Name);
    dir.MakeDir(t.Directory);
    std::vector<TOldRecord> records = Records(t);
    WriteOldTable(dir.Disk(t.Directory), t.Name,
                  BuildOldTable(t.Name, Schema(t.Memo), records, {.Version = t.Version, .BlobBlockSize = 256}));
    std::string product = t.Directory;
    std::replace(product.begin(), product.end(), '/', '\\');
    written[Upper(product.empty() ? "" : product + "\\") + Upper(t.Name)] = {t.Memo, records};
  }
  // Not tables: a stray index file, a directory of other files.
  dir.Write("Empre001/Data/Perdido.idx", "no data file");
  dir.Write("Empre001/Data/Reports/Informe.txt", "text");

  TConverter conv;
  conv.Form.TimerLoadTimer();
  std::set<std::string> checked;
  conv.Convet->BeforeUpgrade = [&](TFakeConvertTable& table) {
    const std::string name = table.TableName.substr(0, table.TableName.size() - 4);
    std::string database = table.DatabaseName;
    if (database.rfind(dir.Base(), 0) == 0) database = database.substr(dir.Base().size());
    const std::string key = Upper(database) + Upper(name);
    SCOPED_TRACE(key);
    ASSERT_TRUE(written.count(key));
    auto reader = TOldTableReader::Open(table.DatabaseName, name);
    const std::vector<TOldRecord>& expected = written[key].Records;
    ASSERT_EQ(reader->SlotCount(), static_cast<int32_t>(expected.size()));
    for (int32_t slot = 1; slot <= reader->SlotCount(); ++slot) {
      TOldRecordSlot s = reader->ReadSlot(slot);
      EXPECT_EQ(s.Deleted(), expected[slot - 1].Deleted);
      if (s.Deleted()) continue;
      // The memo is written as text and read back as bytes.
      std::vector<TOldValue> values = expected[slot - 1].Values;
      if (written[key].Memo && !values[2].IsNull()) values[2].Kind = TOldValue::TKind::Bytes;
      EXPECT_EQ(reader->GetValues(s), values) << "slot " << slot;
    }
    checked.insert(key);
  };
  conv.Form.UpdateTables(dir.Base(), [] {});

  EXPECT_EQ(checked.size(), tables.size());
  EXPECT_EQ(conv.Convet->Upgrades.size(), tables.size());
  for (const TOldTable& t : tables) {
    SCOPED_TRACE(t.Name);
    const std::string base = (t.Directory.empty() ? "" : t.Directory + "/") + t.Name;
    EXPECT_EQ(FileVersion(dir, base + ".dat"), VERSION_NUMBER);
    EXPECT_EQ(FileVersion(dir, base + ".idx"), VERSION_NUMBER);
    if (t.Memo) {
      EXPECT_EQ(FileVersion(dir, base + ".blb"), VERSION_NUMBER);
    }
    for (const char* ext : {".dup", ".iup", ".bup"}) EXPECT_FALSE(dir.Exists(base + ext));
  }
  EXPECT_TRUE(dir.Exists("Empre001/Data/Perdido.idx"));
}

}  // namespace
}  // namespace test
}  // namespace vorlex
