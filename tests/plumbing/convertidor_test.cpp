// The engine-format converter with its default tables, over real tables: the
// company lists of payroll and accounting, and the pass that upgrades every
// table of an earlier format in an installation.
#include <gtest/gtest.h>

#include "converter/converterfixture.h"
#include "engine/errors/errors.h"
#include "engine/maintenance/oldformats.h"
#include "plumbingfixture.h"

namespace vorlex::test {
namespace {

// Length and SubType default to 0 for field types that need neither, such as the integer code.
TFieldDefinition OldField(const std::string& name, uint8_t type, uint16_t length = 0, uint8_t subType = 0) {
  TFieldDefinition d;
  d.FieldName = name;
  d.DataType = type;
  d.Length = length;
  d.SubType = subType;
  return d;
}

// An earlier-format table: a code, a text field named as given and, with
// memo, a note spanning several BLOB blocks in every other record; the fifth
// record deleted.
void WriteOld(const TWorkDir& dir, const std::string& directory, const std::string& name, uint8_t version,
              const std::string& textField, const std::vector<std::string>& texts, bool memo,
              bool encrypted = false) {
  TOldTableSchema schema;
  schema.Fields = {OldField("Codigo", TYPE_INT32), OldField(textField, TYPE_ZSTRING, 30)};
  if (memo) schema.Fields.push_back(OldField("Nota", TYPE_BLOB, 0, SUBTYPE_MEMO));
  TIndexDefinition primary;
  primary.KeyUnique = true;
  primary.KeyFieldCount = 1;
  // The primary key is a single unique key on field number 1.
  primary.KeyFields[0] = 1;
  schema.PrimaryIndex = primary;
  std::vector<TOldRecord> records;
  for (size_t i = 0; i < texts.size(); ++i) {
    TOldRecord r;
    r.Values = {TOldValue::Integer(static_cast<int64_t>(i + 1)), TOldValue::String(texts[i])};
    // Records at even indexes get a note of 700 + i characters and odd ones a null note; the
    // record with code 3 (i = 2) gets 702 characters, which spans three 256-byte BLOB blocks.
    if (memo) r.Values.push_back(i % 2 ? TOldValue::Null() : TOldValue::String(std::string(700 + i, 'n')));
    records.push_back(r);
  }
  // The fifth record is the one with code 5, which the expected contents of the upgrade test leave
  // out.
  if (records.size() >= 5) records[4].Deleted = true;
  dir.MakeDir(directory);
  WriteOldTable(dir.Disk(directory), name,
                BuildOldTable(name, schema, records,
                              {.Version = version, .BlobBlockSize = 256, .Encrypted = encrypted}));
}

// Texts("x", 3) yields "x 1", "x 2" and "x 3", so each text differs from the next.
std::vector<std::string> Texts(const std::string& prefix, int n) {
  std::vector<std::string> texts;
  for (int i = 1; i <= n; ++i) texts.push_back(prefix + " " + std::to_string(i));
  return texts;
}

// The codes and texts of a table as the component reads it now.
std::vector<std::string> Contents(const std::string& database, const std::string& name,
                                  const std::string& textField) {
  std::vector<std::string> out;
  for (const TRow& row : ReadRows(database, name)) {
    // Each line is the code, a space and the text, plus " +" and the note's length when the row
    // has a note; for example, "3 Clientes 3 +702".
    std::string line = std::to_string(std::get<int32_t>(row.at("Codigo"))) + " " +
                       std::get<std::string>(row.at(textField));
    // Null notes give no suffix, which the expected lines of the upgrade test rely on for records
    // with odd indexes.
    if (row.count("Nota")) line += " +" + std::to_string(std::get<std::string>(row.at("Nota")).size());
    out.push_back(line);
  }
  return out;
}

class ConvertidorTest : public PlumbingTest {
 protected:
  TWorkDir dir;
};

// Payroll and accounting list their companies' directories from their
// company tables, which are themselves converted first.
TEST_F(ConvertidorTest, TheCompanyListsAreReadAfterTheirTablesAreConverted) {
  struct TCase {
    const char* Executable;
    const char* Table;
    const char* Field;
    std::vector<std::string> Values;
    std::vector<std::string> Directories;
  } cases[] = {
      {"zaRovizi.exe", "ZAROVIZIS", "FNO_CODIGO", {"001", "", "002"}, {"001\\DATA\\", "002\\DATA\\"}},
      {"ziZizududuruzo.exe",
       "kwCEmpresas",
       "UBICACION",
       {"EMPRESAS\\UNO\\", "DOS\\"},
       {"EMPRESAS\\UNO\\DATA\\", "EMPRESAS\\UNO\\CONSOLIDAR\\", "EMPRESAS\\UNO\\HISTORIA\\*", "DOS\\DATA\\",
        "DOS\\CONSOLIDAR\\", "DOS\\HISTORIA\\*"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Table);
    // Each case gets its own directory and form, and the session is closed at the end of each
    // case, so no table stays open into the next case.
    TWorkDir work;
    work.Write(c.Executable, "exe");
    WriteOld(work, "DataSistema", c.Table, 3, c.Field, c.Values, false);
    TUnitConvertVORLEXForm form;
    // The form's load timer runs before the lists are read, in the same order as in the other
    // tests.
    form.TimerLoadTimer();
    form.LoadListaFiles();
    EXPECT_EQ(form.ListaDirectorios, c.Directories);
    // The master table is left closed once the directories have been read.
    EXPECT_FALSE(form.SMaster->Active());
    // The company table opens now: it is in the current format.
    EXPECT_EQ(ReadRows(work.Base() + "DataSistema\\", c.Table).size(), c.Values.size());
    Session().Close();
  }
}

TEST_F(ConvertidorTest, ThePassUpgradesEveryEarlierFormatTableOfTheInstallation) {
  struct TOld {
    const char* Directory;
    const char* Name;
    uint8_t Version;
    bool Memo;
  } tables[] = {
      {"", "Empresas", 0, false},
      {"Empre001/Data", "Clientes", 2, true},
      {"Empre001/Data", "Articulos", 3, false},
      {"Empre001/Data/Anulaciones", "Facturas", 4, true},
      {"Empre001/Historia/2019/01", "Ventas", 5, true},
      {"Kwlocal", "Local", 1, false},
  };
  dir.Write("viRerir.exe", "exe");
  dir.Write("viRerir.kw", "personalizacion");
  for (const TOld& t : tables)
    WriteOld(dir, t.Directory, t.Name, t.Version, "Nombre", Texts(t.Name, 9), t.Memo);
  dir.MakeDir("Rozovo");
  CreateTable(dir.Base() + "Rozovo\\", "Cajas", {{"Codigo", ftInteger}}, "Codigo");
  // A table already in the current format is written first and its bytes are kept, so the pass can
  // be shown to leave it untouched.
  const std::string current = dir.Read("Rozovo/cajas.dat");

  TUnitConvertVORLEXForm form;
  TRecordingView view(form);
  form.TimerLoadTimer();
  int turns = 0;
  // The callback counts the turns the pass gives back while it works; at least one is expected.
  form.UpdateTables(dir.Base(), [&] { ++turns; });
  EXPECT_FALSE(form.Visible);
  EXPECT_GT(turns, 0);
  // Each table's upgrade moved the table meter up to its end.
  EXPECT_NE(std::find(view.Meter3.begin(), view.Meter3.end(), 100), view.Meter3.end());

  for (const TOld& t : tables) {
    SCOPED_TRACE(t.Name);
    // A table at the root gives an empty rel, so no leading separator is added.
    const std::string rel = std::string(t.Directory) + (*t.Directory ? "/" : "");
    std::string database = dir.Base() + rel;
    std::replace(database.begin(), database.end(), '/', '\\');
    std::vector<std::string> expected;
    for (int i = 1; i <= 9; ++i) {
      if (i == 5) continue;
      std::string line = std::to_string(i) + " " + t.Name + " " + std::to_string(i);
      if (t.Memo && i % 2) line += " +" + std::to_string(700 + i - 1);
      expected.push_back(line);
    }
    EXPECT_EQ(Contents(database, t.Name, "Nombre"), expected);
    // No backup file of the upgrade may remain, whatever the letter case of its extension.
    for (const char* ext : {".dup", ".iup", ".bup", ".DUP", ".IUP", ".BUP"})
      EXPECT_FALSE(dir.Exists(rel + t.Name + ext)) << ext;
  }
  EXPECT_EQ(dir.Read("Rozovo/cajas.dat"), current);
  // The pass also removes the installation's .kw file that was written beside the executable.
  EXPECT_FALSE(dir.Exists("viRerir.kw"));
}

TEST_F(ConvertidorTest, ATableThatCannotBeUpgradedStopsThePassAndStaysAsItWas) {
  dir.Write("roZovo.exe", "exe");
  // An encrypted version-4 table is expected to stop the pass with error 10498; the test then
  // checks that its data file is byte for byte as it was.
  WriteOld(dir, "Rozovo", "Cifrada", 4, "Nombre", Texts("x", 3), false, true);
  const std::string before = dir.Read("Rozovo/cifrada.dat");
  TUnitConvertVORLEXForm form;
  form.TimerLoadTimer();
  try {
    form.LoadFromForm();
    FAIL() << "no error";
  } catch (const EVORLEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), 10498);
  }
  EXPECT_FALSE(form.Visible);
  EXPECT_EQ(dir.Read("Rozovo/cifrada.dat"), before);
}

}  // namespace
}  // namespace vorlex::test
