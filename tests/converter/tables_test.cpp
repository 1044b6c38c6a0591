// The stand-ins for the table component the converter uses until the
// component can upgrade tables and read the company lists.
#include <gtest/gtest.h>

#include "access/EDatabaseError.h"
#include "converterfixture.h"
#include "engine/errors.h"

namespace vorlex::test {
namespace {

uint16_t RaisedCode(const std::function<void()>& body) {
  try {
    body();
  } catch (const EVORLEXEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

TEST(ConvertTableStandIn, FindsDataFilesInAnyLetterCase) {
  TWorkDir dir;
  WriteTableFiles(dir, "Data/Clientes", 6);
  dir.Write("Data/Solo.idx", "index only");
  auto table = MakeConvertTable();
  struct TCase {
    const char* Database;
    const char* Table;
    bool Exists;
  } cases[] = {
      {"DATA\\", "CLIENTES.DAT", true}, {"data\\", "Clientes", true}, {"DATA", "clientes.dat", true},
      {"DATA\\", "Solo.DAT", false},    {"OTRO\\", "Clientes.DAT", false}, {"DATA\\", "", false},
  };
  for (const TCase& c : cases) {
    table->DatabaseName = c.Database;
    table->TableName = c.Table;
    EXPECT_EQ(table->Exists(), c.Exists) << c.Database << c.Table;
  }
}

TEST(ConvertTableStandIn, LeavesCurrentTablesAloneAndRefusesEarlierOnes) {
  TWorkDir dir;
  WriteTableFiles(dir, "Actual", 6);
  WriteTableFiles(dir, "Futura", 7);
  WriteTableFiles(dir, "Vieja", 4);
  dir.Write("Corta.dat", "short");
  const std::string actual = dir.Read("Actual.dat");
  auto table = MakeConvertTable();
  struct TCase {
    const char* Table;
    uint16_t Code;
  } cases[] = {{"ACTUAL.DAT", 0}, {"Futura.DAT", 0}, {"Vieja.DAT", 12035}, {"Corta.DAT", 9217},
               {"Falta.DAT", 11010}};
  for (const TCase& c : cases) {
    table->DatabaseName = dir.Base();
    table->TableName = c.Table;
    EXPECT_EQ(RaisedCode([&] { table->UpgradeTable(); }), c.Code) << c.Table;
  }
  EXPECT_EQ(dir.Read("Actual.dat"), actual);
  EXPECT_EQ(FileVersion(dir, "Vieja.dat"), 4);
  for (const char* ext : {".dup", ".iup", ".bup"}) EXPECT_FALSE(dir.Exists(std::string("Actual") + ext));

  // The refusal names the table.
  table->TableName = "Vieja.DAT";
  try {
    table->UpgradeTable();
    FAIL();
  } catch (const EVORLEXEngineError& e) {
    EXPECT_NE(std::string(e.what()).find("Vieja"), std::string::npos) << e.what();
  }
}

TEST(ConvertTableStandIn, PassOverACurrentInstallationSucceeds) {
  TWorkDir dir;
  dir.Write("roZovo.exe", "exe");
  WriteTableFiles(dir, "Rozovo/Cajas", 6);
  dir.Write("Rozovo/Cajas.dup", "left over");
  TUnitConvertVORLEXForm form;
  form.TimerLoadTimer();
  form.LoadFromForm();
  EXPECT_FALSE(dir.Exists("Rozovo/Cajas.dup"));
  EXPECT_EQ(FileVersion(dir, "Rozovo/Cajas.dat"), VERSION_NUMBER);

  // An earlier-format table stops the pass: it is not passed as converted.
  WriteTableFiles(dir, "Kwlocal/Vieja", 3);
  EXPECT_EQ(RaisedCode([&] { form.LoadFromForm(); }), 12035);
  EXPECT_FALSE(form.Visible);
}

TEST(MasterTableStandIn, CannotOpenTheCompanyList) {
  auto master = MakeMasterTable();
  master->DatabaseName = "DATASISTEMA\\";
  master->TableName = "ZAROVIZIS";
  try {
    master->Open();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(),
              "No se puede abrir la tabla : DATASISTEMA\\ZAROVIZIS (el componente de tablas no est\xE1 disponible).");
  }
  EXPECT_FALSE(master->Active());
}

}  // namespace
}  // namespace vorlex::test
