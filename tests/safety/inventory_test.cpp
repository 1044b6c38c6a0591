// The inventory of an installation and what changed between two: what the
// dry run's report and the demo's report stand on.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "access/vorlexdb.h"
#include "demo/DemoTables.h"
#include "driver/Diario.h"
#include "driver/Inventario.h"
#include "driver/Respaldo.h"
#include "driver/driverfixture.h"

namespace vorlex::test {
namespace {

// Five table paths and four file paths across the two inventories cover each kind of change;
// D/Igual and viRerir.kw stay identical so that unchanged entries can be seen to drop out.
TEST(Inventory, ComparesTablesFieldByFieldAndFilesLineByLine) {
  TInventario antes, despues;
  // As the assertions below bear out, each entry reads: path, version, field names, field types,
  // index names, each index's fields, the primary fields joined by ';', and the record count.
  antes.Tables = {
      {"D/Clientes", 6, {"A", "B", "FBARRA_TIPO"}, {"ftInteger", "ftString(10)", "ftString(2)"}, {"PorB", "PorZ"}, {"B", "B"}, "A", 5},
      {"D/Viejas", 3, {"A"}, {}, {"X"}, {""}, "", 7},
      {"D/Igual", 6, {"A"}, {"ftInteger"}, {}, {}, "A", 1},
      {"D/Borrada", 6, {"A"}, {"ftInteger"}, {}, {}, "A", 2},
  };
  despues.Tables = {
      {"D/Clientes", 6, {"A", "B", "FBARRA_TIPO", "C"}, {"ftInteger", "ftString(12)", "ftSmallint", "ftDate"}, {"PorB", "PorC"}, {"B;A", "C"}, "A;B", 4},
      {"D/Viejas", 6, {"A"}, {"ftInteger"}, {"X"}, {"A"}, "A", 7},
      {"D/Igual", 6, {"A"}, {"ftInteger"}, {}, {}, "A", 1},
      {"D/Nueva", 6, {"A"}, {"ftInteger"}, {}, {}, "A", 3},
  };
  // The file's text is the last member; only FMASTER00.SYS carries text, and that text is what
  // gets compared line by line.
  antes.Files = {{"F/FMASTER00.SYS", 3, 1, "uno\r\ndos\r\ntres\r\n"}, {"viRerir.kw", 9, 2}, {"Sale.txt", 1, 3}};
  despues.Files = {{"F/FMASTER00.SYS", 4, 4, "uno\r\ndos\r\nEnsamblados\r\n"}, {"viRerir.kw", 9, 2}, {"Server/kwServer.ini", 1, 5}};
  // Before has 11 older cost records; after has 12 cost items and 11 new records. The comparison
  // reports 11 converted, not the 12 items.
  antes.OlderCostRecords = 11;
  despues.CostItems = 12;
  despues.NewCostRecords = 11;

  const TCambios c = Comparar(antes, despues);
  // Unchanged D/Igual is left out, and the other four come sorted by path: Borrada, Clientes,
  // Nueva, Viejas.
  ASSERT_EQ(c.Tables.size(), 4u);
  const TCambioTabla& borrada = c.Tables[0];
  EXPECT_EQ(borrada.Path, "D/Borrada");
  EXPECT_TRUE(borrada.Removed);
  const TCambioTabla& clientes = c.Tables[1];
  EXPECT_EQ(clientes.FieldsAdded, std::vector<std::string>{"C"});
  // B went from ftString(10) to ftString(12) and FBARRA_TIPO from ftString(2) to ftSmallint; A
  // kept its type, and C is only added.
  EXPECT_EQ(clientes.FieldsChanged, (std::vector<std::string>{"B", "FBARRA_TIPO"}));
  EXPECT_TRUE(clientes.FieldsRemoved.empty());
  EXPECT_EQ(clientes.IndexesAdded, std::vector<std::string>{"PorC"});
  // The primary fields grew from A to A;B, which is reported as (primario) ahead of the named
  // indexes, and PorB's fields went from B to B;A.
  EXPECT_EQ(clientes.IndexesChanged, (std::vector<std::string>{"(primario)", "PorB"}));
  EXPECT_EQ(clientes.IndexesRemoved, std::vector<std::string>{"PorZ"});
  EXPECT_EQ(clientes.RecordsBefore - clientes.RecordsAfter, 1);
  EXPECT_TRUE(c.Tables[2].Added);
  EXPECT_EQ(c.Tables[2].Path, "D/Nueva");
  // An upgraded table: the earlier format's types are not compared.
  const TCambioTabla& viejas = c.Tables[3];
  EXPECT_EQ(viejas.VersionBefore, 3);
  EXPECT_EQ(viejas.VersionAfter, 6);
  // Index X's fields and the primary fields both went from empty to A, yet the table is not
  // counted as restructured.
  EXPECT_FALSE(viejas.Restructured());
  EXPECT_EQ(c.CostRecordsConverted, 11);

  // viRerir.kw is identical on both sides and is dropped; the rest sort as F/FMASTER00.SYS,
  // Sale.txt, Server/kwServer.ini.
  ASSERT_EQ(c.Files.size(), 3u);
  EXPECT_EQ(c.Files[0].Path, "F/FMASTER00.SYS");
  // Lines are split on CRLF without the line ends, and only the differing line on each side is
  // reported.
  EXPECT_EQ(c.Files[0].LinesRemoved, std::vector<std::string>{"tres"});
  EXPECT_EQ(c.Files[0].LinesAdded, std::vector<std::string>{"Ensamblados"});
  EXPECT_EQ(c.Files[1].Path, "Sale.txt");
  EXPECT_EQ(c.Files[1].Kind, TCambioArchivo::Removed);
  EXPECT_EQ(c.Files[2].Kind, TCambioArchivo::Added);

  // Written and read back, the inventory compares the same.
  std::stringstream text;
  // The text form must keep the types, each index's field list and the joined primary fields, as
  // checked next.
  EscribirInventario(despues, text);
  const TInventario leido = LeerInventario(text);
  ASSERT_EQ(leido.Tables.size(), despues.Tables.size());
  EXPECT_EQ(leido.Tables[0].FieldTypes, despues.Tables[0].FieldTypes);
  EXPECT_EQ(leido.Tables[0].IndexFields, despues.Tables[0].IndexFields);
  EXPECT_EQ(leido.Tables[0].PrimaryFields, "A;B");
  EXPECT_EQ(Comparar(antes, leido).Tables.size(), 4u);
}

// Tables in Rovalenti22 and in a folder holding the backup manifest, and files under the journal
// directory or kwFolderServicePack, are all expected to stay out.
TEST(Inventory, LeavesOutTheSourcesAndTheSafetyNetsOwnFolders) {
  TInstallation inst;
  inst.MakeDir("Rovalenti22/DATA");
  inst.MakeDir("Empre001-respaldo-1");
  demo::CreateTable(inst.Field() + "EMPRE001\\DATA\\", "SClientes", {{"A", ftInteger}, {"Nombre", ftString, 20}}, "A");
  demo::CreateTable(inst.Field() + "ROVALENTI22\\DATA\\", "SMonedas", {{"A", ftInteger}}, "A");
  demo::CreateTable(inst.Field() + "EMPRE001-RESPALDO-1\\", "SClientes", {{"A", ftInteger}}, "A");
  Session().Close();
  inst.Write("Empre001-respaldo-1/" + std::string(kManifiestoRespaldo), "x");
  inst.Write(std::string(kDirectorioDiario) + "/diario.txt", "x");
  inst.Write("kwFolderServicePack/Panama/x.txt", "x");
  inst.Write("Empre001/Data/kwConversion.Dat", "marca");
  const TInventario inv = TomarInventario(inst.Disk(""));
  ASSERT_EQ(inv.Tables.size(), 1u);
  EXPECT_EQ(inv.Tables[0].Path, "Empre001/Data/SClientes");
  // A string field's size follows its type name in parentheses.
  EXPECT_EQ(inv.Tables[0].FieldTypes, (std::vector<std::string>{"ftInteger", "ftString(20)"}));
  EXPECT_EQ(inv.Tables[0].PrimaryFields, "A");
  std::vector<std::string> files;
  for (const TArchivoInventario& f : inv.Files) files.push_back(f.Path);
  // A data file without an index file is a plain file.
  EXPECT_EQ(files, (std::vector<std::string>{"Empre001/Data/kwConversion.Dat", "Empre001/FileConfig/SClientesConfig.dat",
                                             "Empre001/UsersConfig/Fmaster80.sys", "viRerir.exe"}));
  // Index 2 of the sorted list is Empre001/UsersConfig/Fmaster80.sys, whose text is kept in the
  // inventory.
  EXPECT_EQ(inv.Files[2].Text, "forms");
}

}  // namespace
}  // namespace vorlex::test
