// The converter's default tables over the engine's table component: the data
// file check, the upgrade with its progress, and the company list.
#include <gtest/gtest.h>

#include <filesystem>

#include "converterfixture.h"
#include "engine/errors/errors.h"
#include "engine/maintenance/oldformats.h"
#include "plumbing/plumbingfixture.h"

namespace vorlex::test {
namespace {

// Each test runs in a fresh scratch working directory on top of the plumbing fixture; tables are
// created under dir.Base(), which ends with a backslash, so the engine sees product-style paths.
class ConvertTablesTest : public PlumbingTest {
 protected:
  TWorkDir dir;
};

TEST_F(ConvertTablesTest, FindsDataFilesInAnyLetterCase) {
  dir.MakeDir("Data");
  CreateTable(dir.Base() + "Data\\", "Clientes", {{"Codigo", ftInteger}}, "Codigo");
  dir.Write("Data/Solo.idx", "index only");
  // The same table object is reused across cases: only DatabaseName and TableName change between
  // checks.
  auto table = MakeConvertTable();
  struct TCase {
    const char* Database;
    const char* Table;
    bool Exists;
  } cases[] = {
      {"DATA\\", "CLIENTES.DAT", true}, {"data\\", "Clientes", true},     {"DATA", "clientes.dat", true},
      {"DATA\\", "Solo.DAT", false},    {"OTRO\\", "Clientes.DAT", false}, {"DATA\\", "", false},
  };
  // The cases cover several spellings. Letter case is ignored in both parts. "Clientes" without
  // ".DAT" and "DATA" without its trailing backslash are still found. An index file with no data
  // file does not count, and an empty table name finds nothing.
  for (const TCase& c : cases) {
    table->DatabaseName = c.Database;
    table->TableName = c.Table;
    EXPECT_EQ(table->Exists(), c.Exists) << c.Database << c.Table;
  }
}

TEST_F(ConvertTablesTest, UpgradesEarlierTablesAndLeavesCurrentOnesAlone) {
  dir.MakeDir("Data");
  CreateTable(dir.Base() + "Data\\", "Actual", {{"Codigo", ftInteger}}, "Codigo");
  // The current table's data file is read before the upgrade so its bytes can be compared after,
  // proving that upgrading a current table rewrites nothing.
  const std::string actual = dir.Read("Data/actual.dat");
  TFieldDefinition codigo;
  codigo.FieldName = "Codigo";
  codigo.DataType = TYPE_INT32;
  TOldTableSchema schema;
  schema.Fields = {codigo};
  std::vector<TOldRecord> records(3);
  for (int i = 0; i < 3; ++i) records[i].Values = {TOldValue::Integer(i + 1)};
  // An earlier-format table of version 4 holding three integer records, built by the old-format
  // writer rather than by the engine.
  WriteOldTable(dir.Disk("Data"), "Vieja", BuildOldTable("Vieja", schema, records, {.Version = 4}));

  auto table = MakeConvertTable();
  std::vector<uint16_t> percents;
  table->OnUpgradeProgress = [&](TConverterTable* sender, const std::string& step, uint16_t percent) {
    EXPECT_EQ(sender, table.get());
    EXPECT_FALSE(step.empty());
    percents.push_back(percent);
  };
  table->DatabaseName = "DATA\\";
  table->TableName = "Actual.DAT";
  table->UpgradeTable();
  // Identical bytes and the absence of a ".dup" copy together show the current table was left
  // alone.
  EXPECT_EQ(dir.Read("Data/actual.dat"), actual);
  EXPECT_FALSE(dir.Exists("Data/actual.dup"));

  table->TableName = "Vieja.DAT";
  table->UpgradeTable();
  // The list collects progress from both upgrades, so at least one report is required, not a
  // particular sequence.
  EXPECT_FALSE(percents.empty());
  EXPECT_EQ(FileVersion(dir, "Data/Vieja.dat"), VERSION_NUMBER);
  EXPECT_EQ(ReadRows(dir.Base() + "Data\\", "Vieja").size(), 3u);

  // A table that is not there is reported, and names itself.
  table->TableName = "Falta.DAT";
  // Upgrading a table that does not exist must raise engine error 11010, and its message must
  // contain the table name.
  try {
    table->UpgradeTable();
    FAIL() << "no error";
  } catch (const EVORLEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), 11010);
    EXPECT_NE(std::string(e.what()).find("Falta"), std::string::npos) << e.what();
  }
}

// A table whose index file is gone: the header tells what its data file
// holds; one of an earlier format is upgraded without it and one of the
// current format gets a new one, each with its records and the primary
// index on the record number.
TEST_F(ConvertTablesTest, ATableThatLostItsIndexFileIsUpgradedOrGetsANewOne) {
  dir.MakeDir("Data");
  CreateTable(dir.Base() + "Data\\", "Actual", {{"Codigo", ftInteger}}, "Codigo");
  AppendRows(dir.Base() + "Data\\", "Actual", {{{"Codigo", int32_t{7}}}, {{"Codigo", int32_t{8}}}});
  TFieldDefinition codigo;
  codigo.FieldName = "Codigo";
  codigo.DataType = TYPE_INT32;
  TOldTableSchema schema;
  schema.Fields = {codigo};
  std::vector<TOldRecord> records(3);
  for (int i = 0; i < 3; ++i) records[i].Values = {TOldValue::Integer(i + 1)};
  WriteOldTable(dir.Disk("Data"), "Vieja", BuildOldTable("Vieja", schema, records, {.Version = 0}));
  Session().Close();
  // Both index files are removed after the tables are written, leaving only data (and for Vieja
  // old-format) files behind.
  ASSERT_TRUE(std::filesystem::remove(os::ResolvePath(dir.Base() + "Data\\Actual.IDX")));
  ASSERT_TRUE(std::filesystem::remove(os::ResolvePath(dir.Base() + "Data\\Vieja.IDX")));
  // Three data files that are not tables: the conversion marker with a text header, 600 zero
  // bytes, and 20 bytes of 0x06, shorter than a header. Together with the missing Falta.dat, all
  // four are classed NoTabla.
  dir.Write("Data/kwConversion.Dat", "\n20/08/2017" + std::string(200, '\0'));
  dir.Write("Data/Ceros.dat", std::string(600, '\0'));
  dir.Write("Data/Corta.dat", std::string(20, '\x06'));

  struct TCase {
    const char* File;
    TFormatoDatos Formato;
  } cases[] = {{"DATA\\Actual.DAT", TFormatoDatos::Actual},       {"DATA\\Vieja.DAT", TFormatoDatos::Anterior},
               {"DATA\\kwConversion.Dat", TFormatoDatos::NoTabla}, {"DATA\\Ceros.dat", TFormatoDatos::NoTabla},
               {"DATA\\Corta.dat", TFormatoDatos::NoTabla},        {"DATA\\Falta.dat", TFormatoDatos::NoTabla}};
  for (const TCase& c : cases) EXPECT_EQ(FormatoDeDatos(c.File), c.Formato) << c.File;

  auto table = MakeConvertTable();
  std::vector<uint16_t> percents;
  table->OnUpgradeProgress = [&](TConverterTable*, const std::string&, uint16_t percent) { percents.push_back(percent); };
  table->DatabaseName = "DATA\\";
  table->TableName = "Vieja.DAT";
  // Vieja, of an earlier format, is upgraded and Actual, of the current format, is rebuilt. Both
  // must end with exactly one index, on RecordID, and keep their 3 and 2 records.
  table->UpgradeTable();
  table->TableName = "Actual.DAT";
  table->RebuildIndex();
  EXPECT_FALSE(percents.empty());
  for (const char* t : {"Vieja", "Actual"}) {
    SCOPED_TRACE(t);
    EXPECT_TRUE(os::FileExists(dir.Base() + "Data\\" + t + ".IDX"));
    const TStructure s = ReadStructure(dir.Base() + "Data\\", t);
    ASSERT_EQ(s.Indexes.size(), 1u);
    EXPECT_EQ(s.Indexes[0].Fields, "RecordID");
  }
  EXPECT_EQ(ReadRows(dir.Base() + "Data\\", "Vieja").size(), 3u);
  EXPECT_EQ(ReadRows(dir.Base() + "Data\\", "Actual").size(), 2u);
}

TEST_F(ConvertTablesTest, ReadsTheCompanyListInItsOrder) {
  dir.MakeDir("DataSistema");
  CreateTable(dir.Base() + "DataSistema\\", "ZAROVIZIS",
              {{"FNO_ID", ftInteger}, {"FNO_CODIGO", ftString, 10}}, "FNO_ID");
  // The rows are appended with ids 2, 1, 3. They are expected back as "001", "002", "", so reading
  // follows FNO_ID. The third row has no code and reads as empty text.
  AppendRows(dir.Base() + "DataSistema\\", "ZAROVIZIS",
             {{{"FNO_ID", int32_t{2}}, {"FNO_CODIGO", std::string("002")}},
              {{"FNO_ID", int32_t{1}}, {"FNO_CODIGO", std::string("001")}},
              {{"FNO_ID", int32_t{3}}}});
  auto master = MakeMasterTable();
  master->DatabaseName = "DATASISTEMA\\";
  master->TableName = "ZAROVIZIS";
  // Before Open the table reports Eof.
  EXPECT_TRUE(master->Eof());
  master->Open();
  EXPECT_TRUE(master->Active());
  std::vector<std::string> codes;
  for (; !master->Eof(); master->Next()) codes.push_back(master->FieldText("FNO_CODIGO"));
  EXPECT_EQ(codes, (std::vector<std::string>{"001", "002", ""}));
  // Asking for a field the table lacks raises EDatabaseError.
  EXPECT_THROW(master->FieldText("UBICACION"), EDatabaseError);
  master->Close();
  EXPECT_FALSE(master->Active());

  // Opening a table that is not there raises an engine error and leaves the table inactive.
  master->TableName = "kwCEmpresas";
  EXPECT_THROW(master->Open(), EVORLEXEngineError);
  EXPECT_FALSE(master->Active());
}

}  // namespace
}  // namespace vorlex::test
