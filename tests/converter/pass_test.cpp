// The pass over the directories: which index files are found, which tables
// are upgraded, what is deleted after, and what the window shows meanwhile.
#include <gtest/gtest.h>

#include "converterfixture.h"

namespace vorlex::test {
namespace {

using F = TUnitConvertVORLEXForm;

TEST(CleanDirectorio, CutsAfterTheLastBackslash) {
  struct TCase {
    const char* Path;
    const char* Directory;
    const char* Prefix;
  } cases[] = {
      {"EMPRE001\\HISTORIA\\*", "EMPRE001\\HISTORIA\\", ""},
      {"C:\\KW\\HIST*.IDX", "C:\\KW\\", "HIST.IDX"},
      {"EMPRE001\\HISTORIA\\", "EMPRE001\\HISTORIA\\", ""},
      {"*", "", ""},
      {"", "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Path);
    std::string prefix = "stale";
    EXPECT_EQ(F::CleanDirectorio(prefix, c.Path), c.Directory);
    EXPECT_EQ(prefix, c.Prefix);
  }
}

TEST(ConvertWindow, DirectoryListsItsOwnIndexFilesOnly) {
  TWorkDir dir;
  WriteTableFiles(dir, "Data/Clientes", 5);
  WriteTableFiles(dir, "Data/Sub/Otra", 5);
  dir.Write("Data/UPPER.IDX", "x");
  dir.Write("Data/notas.txt", "x");
  dir.Write("Data/.oculta.idx", "x");
  dir.Write("Data/copia.idx.bak", "x");
  TUnitConvertVORLEXForm form;
  form.LocalLista = {"left over"};
  form.CargarTodosLosArchivos("DATA\\");
  EXPECT_EQ(form.LocalLista, (std::vector<std::string>{"DATA\\Clientes.idx", "DATA\\UPPER.IDX"}));
}

TEST(ConvertWindow, TreeIsWalkedAtAnyDepthIntoPlainDirectoriesOnly) {
  TWorkDir dir;
  WriteTableFiles(dir, "Empre001/Historia/Resumen", 3);
  WriteTableFiles(dir, "Empre001/Historia/2019/Enero/Ventas", 3);
  WriteTableFiles(dir, "Empre001/Historia/2019/Enero/Dia/Caja", 3);
  WriteTableFiles(dir, "Empre001/Historia/2020/Compras", 3);
  dir.Write("Empre001/Historia/2020/leeme.txt", "x");
  dir.MakeDir("Empre001/Historia/Vacio");
  WriteTableFiles(dir, "Empre001/Historia/.oculto/Nada", 3);
  // A directory that is also read-only is taken for a file, so it is not
  // entered; named like an index file it is listed, and its table has no
  // data file.
  WriteTableFiles(dir, "Empre001/Historia/Cerrado/Viejo", 3);
  dir.MakeDir("Empre001/Historia/Lista.idx");
  ASSERT_EQ(os::SetReadOnly(dir.Disk("Empre001/Historia/Cerrado"), true), 0);
  ASSERT_EQ(os::SetReadOnly(dir.Disk("Empre001/Historia/Lista.idx"), true), 0);

  TUnitConvertVORLEXForm form;
  form.CargarLosSubDirectorios(true, "EMPRE001\\HISTORIA\\*");
  const std::string H = "EMPRE001\\HISTORIA\\";
  EXPECT_EQ(Sorted(form.LocalLista), Sorted({H + "2019\\Enero\\Dia\\Caja.idx", H + "2019\\Enero\\Ventas.idx",
                                             H + "2020\\Compras.idx", H + "Lista.idx", H + "Resumen.idx"}));
  os::SetReadOnly(dir.Disk("Empre001/Historia/Cerrado"), false);
  os::SetReadOnly(dir.Disk("Empre001/Historia/Lista.idx"), false);
}

TEST(ConvertWindow, DataFilesWithoutTheirIndexFileAreListedApart) {
  TWorkDir dir;
  WriteTableFiles(dir, "Data/Clientes", 5);
  WriteDataFileOnly(dir, "Data/Proveedores", 0);
  dir.Write("Data/kwConversion.Dat", "marker");
  WriteDataFileOnly(dir, "Historia/2019/Ventas", 3);
  WriteTableFiles(dir, "Historia/2019/Compras", 3);
  TUnitConvertVORLEXForm form;
  form.LocalSinIndice = {"left over"};
  form.CargarTodosLosArchivos("DATA\\");
  EXPECT_EQ(form.LocalLista, (std::vector<std::string>{"DATA\\Clientes.idx"}));
  // Whatever their header: the pass tells tables apart.
  EXPECT_EQ(Sorted(form.LocalSinIndice), Sorted({"DATA\\Proveedores.dat", "DATA\\kwConversion.Dat"}));
  form.LocalLista.clear();
  form.LocalSinIndice.clear();
  form.CargarLosSubDirectorios(true, "HISTORIA\\*");
  EXPECT_EQ(form.LocalLista, (std::vector<std::string>{"HISTORIA\\2019\\Compras.idx"}));
  EXPECT_EQ(form.LocalSinIndice, (std::vector<std::string>{"HISTORIA\\2019\\Ventas.dat"}));
}

// An installation of kw Tesmaral with tables in several states.
class PassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("viRerir.exe", "exe");
    conv.Form.TimerLoadTimer();
    ASSERT_EQ(conv.Form.ListaAplicaciones.ItemIndex, F::kTesmaral);
    conv.Form.DirectorioBase = dir.Base();
  }
  TWorkDir dir;
  TConverter conv;
};

TEST_F(PassTest, UpgradesEveryTableWithADataFileAndDeletesWhatTheUpgradeLeft) {
  WriteTableFiles(dir, "Empre001/Data/Clientes", 4, true);  // earlier format
  WriteTableFiles(dir, "Empre001/Data/Articulos", 6);       // current
  // Left by an earlier pass: deleted after the no-op upgrade too.
  dir.Write("Empre001/Data/ARTICULOS.DUP", "old");
  dir.Write("Empre001/Data/Articulos.iup", "old");
  dir.Write("Empre001/Data/Articulos.Bup", "old");
  // An index without its data file.
  dir.Write("Empre001/Data/Huerfano.idx", "index only");
  WriteTableFiles(dir, "Empre001/Historia/2021/03/Ventas", 2);
  WriteTableFiles(dir, "Kwlocal/Local", 5);

  conv.Form.LoadFromForm();
  EXPECT_EQ(Sorted(conv.Convet->UpgradedPaths()),
            Sorted({"EMPRE001\\DATA\\Clientes.DAT", "EMPRE001\\DATA\\Articulos.DAT",
                    "EMPRE001\\HISTORIA\\2021\\03\\Ventas.DAT", "KWLOCAL\\Local.DAT"}));
  for (const char* t : {"Empre001/Data/Clientes", "Empre001/Data/Articulos", "Empre001/Historia/2021/03/Ventas",
                        "Kwlocal/Local"}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(FileVersion(dir, std::string(t) + ".dat"), VERSION_NUMBER);
    for (const char* ext : {".dup", ".iup", ".bup", ".DUP", ".Bup"}) EXPECT_FALSE(dir.Exists(t + std::string(ext)));
  }
  EXPECT_TRUE(dir.Exists("Empre001/Data/Huerfano.idx"));
  EXPECT_TRUE(dir.Exists("Empre001/Data/Clientes.blb"));
  // The table without data file was asked about and passed over.
  EXPECT_NE(std::find(conv.Convet->ExistsAsked.begin(), conv.Convet->ExistsAsked.end(),
                      "EMPRE001\\DATA\\Huerfano.DAT"),
            conv.Convet->ExistsAsked.end());
}

// A table whose index file is gone is not passed over: one of an earlier
// format is upgraded without it, one of the current format gets a new
// index file; each is reported. The reconversion marker is no table.
TEST_F(PassTest, TablesThatLostTheirIndexFileAreUpgradedOrGetANewOneAndAreReported) {
  WriteDataFileOnly(dir, "Empre001/Data/Proveedores", 0);
  WriteDataFileOnly(dir, "Empre001/Data/Grupos", VERSION_NUMBER);
  WriteTableFiles(dir, "Empre001/Data/Clientes", 4);
  dir.Write("Empre001/Data/kwConversion.Dat", "\n20/08/2017" + std::string(200, '\0'));
  WriteDataFileOnly(dir, "Empre001/Historia/Periodo_2021/HIST_Ventas", 3);
  std::vector<std::string> reported;
  conv.Form.OnTablaSinIndice = [&](const TTablaSinIndice& t) {
    reported.push_back(t.DatabaseName + t.TableName + " " + std::to_string(t.Version));
  };

  conv.Form.LoadFromForm();
  EXPECT_EQ(Sorted(conv.Convet->UpgradedPaths()),
            Sorted({"EMPRE001\\DATA\\Clientes.DAT", "EMPRE001\\DATA\\Proveedores.DAT",
                    "EMPRE001\\HISTORIA\\Periodo_2021\\HIST_Ventas.DAT"}));
  ASSERT_EQ(conv.Convet->Rebuilds.size(), 1u);
  EXPECT_EQ(conv.Convet->Rebuilds[0].DatabaseName + conv.Convet->Rebuilds[0].TableName,
            "EMPRE001\\DATA\\Grupos.DAT");
  for (const char* t :
       {"Empre001/Data/Proveedores", "Empre001/Data/Grupos", "Empre001/Historia/Periodo_2021/HIST_Ventas"})
    EXPECT_TRUE(dir.Exists(std::string(t) + ".idx")) << t;
  EXPECT_EQ(FileVersion(dir, "Empre001/Data/Proveedores.dat"), VERSION_NUMBER);
  EXPECT_FALSE(dir.Exists("Empre001/Data/Proveedores.dup"));
  EXPECT_FALSE(dir.Exists("Empre001/Data/kwConversion.idx"));
  EXPECT_EQ(Sorted(reported), Sorted({"EMPRE001\\DATA\\Proveedores.dat 0", "EMPRE001\\DATA\\Grupos.dat 6",
                                      "EMPRE001\\HISTORIA\\Periodo_2021\\HIST_Ventas.dat 3"}));
}

// A table that cannot be given a new index file stops the pass with an
// error that names it.
TEST(ConvertWindow, ATableThatLostItsIndexFileAndCannotGetANewOneStopsThePassNamingIt) {
  const std::string sin = "La tabla EMPRE001\\DATA\\Rota.DAT no tiene su archivo de \xED" "ndices y no se pudo ";
  struct TCase {
    const char* Name;
    uint8_t Version;
    bool Raise;  // the upgrade or rebuild raises
    std::string Says;
  } cases[] = {
      {"upgrade fails", 3, true, sin + "convertir sin \xE9l: disco roto"},
      {"rebuild fails", VERSION_NUMBER, true, sin + "reconstruir: disco roto"},
      {"no index file made", VERSION_NUMBER, false, sin + "reconstruir."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TWorkDir work;
    work.Write("viRerir.exe", "exe");
    TConverter converter;
    converter.Form.TimerLoadTimer();
    converter.Form.DirectorioBase = work.Base();
    WriteDataFileOnly(work, "Empre001/Data/Rota", c.Version);
    converter.Convet->RebuildMakesNothing = !c.Raise;
    if (c.Raise) converter.Convet->BeforeUpgrade = [](TFakeConvertTable&) { throw std::runtime_error("disco roto"); };
    try {
      converter.Form.LoadFromForm();
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.Says);
    }
    EXPECT_FALSE(converter.Form.Visible);
  }
}

TEST_F(PassTest, MissingDirectoriesArePassedOverSilently) {
  WriteTableFiles(dir, "Rozovo/Cajas", 3);
  conv.Form.LoadFromForm();
  EXPECT_EQ(conv.Convet->UpgradedPaths(), std::vector<std::string>{"ROZOVO\\Cajas.DAT"});
  EXPECT_TRUE(conv.View.Messages.empty());
  // Every entry of the list still had its turn.
  EXPECT_EQ(conv.View.Turns.size(), 14u);
}

TEST_F(PassTest, WindowShowsEachDirectoryAndTableAndHidesAfterward) {
  WriteTableFiles(dir, "Empre001/Data/A", 3);
  WriteTableFiles(dir, "Empre001/Data/B", 3);
  conv.Form.LoadFromForm();

  // Shown for the pass, without its buttons; hidden after it.
  EXPECT_EQ(conv.View.WindowShows, 1);
  EXPECT_FALSE(conv.Form.Visible);
  EXPECT_FALSE(conv.Form.B_Inicio.Visible);
  EXPECT_FALSE(conv.Form.B_Salir.Visible);
  EXPECT_FALSE(conv.Form.Running());

  // One turn of the window loop per entry, with the entry shown and the
  // directory meter still at the previous entry's share.
  ASSERT_EQ(conv.View.Turns.size(), 14u);
  EXPECT_EQ(conv.View.Turns[0].Label2, "Leyendo directorio : " + dir.Base());
  EXPECT_EQ(conv.View.Turns[0].Meter1, 0);
  EXPECT_EQ(conv.View.Turns[2].Label2, "Leyendo directorio : EMPRE001\\DATA\\");
  EXPECT_EQ(conv.View.Turns[2].Meter1, 7);  // 1 of 14
  EXPECT_EQ(conv.View.Turns[13].Label2, "Leyendo directorio : EMPRE001\\HISTORIA\\*");
  EXPECT_EQ(conv.View.Turns[13].Meter1, 85);  // 12 of 14
  for (const auto& t : conv.View.Turns) EXPECT_TRUE(t.Visible);

  EXPECT_EQ(conv.View.Label1, (std::vector<std::string>{"Actualizando <EMPRE001\\DATA\\A.idx>",
                                                         "Actualizando <EMPRE001\\DATA\\B.idx>"}));
  // The table meter follows the upgrade's progress.
  EXPECT_EQ(conv.View.Meter3, (std::vector<int>{0, 50, 100, 0, 50, 100}));

  // At the end the meters are hidden and the labels empty.
  for (const TConvertMeter* m : {&conv.Form.kwMeter1, &conv.Form.kwMeter2, &conv.Form.kwMeter3})
    EXPECT_FALSE(m->Visible);
  for (const TConvertLabel* l : {&conv.Form.Label1, &conv.Form.Label2, &conv.Form.Label3})
    EXPECT_EQ(l->Caption, "");
  EXPECT_TRUE(conv.Form.ListaDirectorios.empty());
  EXPECT_TRUE(conv.Form.LocalLista.empty());
}

TEST_F(PassTest, TableMeterCountsTheTablesOfOneDirectory) {
  for (const char* t : {"A", "B", "C", "D"}) WriteTableFiles(dir, std::string("Empre001/Tmp/") + t, 6);
  std::vector<int> seen;
  conv.Convet->BeforeUpgrade = [&](TFakeConvertTable&) { seen.push_back(conv.Form.kwMeter2.Position); };
  conv.Form.LoadFromForm();
  EXPECT_EQ(seen, (std::vector<int>{0, 25, 50, 75}));
}

TEST_F(PassTest, FailedUpgradeEndsThePassWithTheWindowPutAway) {
  WriteTableFiles(dir, "Empre001/Data/A", 3);
  WriteTableFiles(dir, "Empre001/Data/B", 3);
  WriteTableFiles(dir, "Rozovo/C", 3);
  conv.Convet->BeforeUpgrade = [](TFakeConvertTable& t) {
    if (t.TableName == "B.DAT") throw std::runtime_error("no upgrade");
  };
  EXPECT_THROW(conv.Form.LoadFromForm(), std::runtime_error);
  EXPECT_EQ(conv.Convet->UpgradedPaths(),
            (std::vector<std::string>{"EMPRE001\\DATA\\A.DAT", "EMPRE001\\DATA\\B.DAT"}));
  EXPECT_EQ(FileVersion(dir, "Rozovo/C.dat"), 3);
  EXPECT_FALSE(conv.Form.Visible);
  EXPECT_FALSE(conv.Form.kwMeter2.Visible);
  EXPECT_EQ(conv.Form.Label1.Caption, "");
  EXPECT_FALSE(conv.Form.Running());

  // The next pass starts afresh.
  conv.Convet->BeforeUpgrade = nullptr;
  conv.Form.LoadFromForm();
  EXPECT_EQ(FileVersion(dir, "Rozovo/C.dat"), VERSION_NUMBER);
}

TEST_F(PassTest, RunStepHandsOverTheInstallationAndTheWindowLoop) {
  WriteTableFiles(dir, "Inst/Empresas", 3);
  int turns = 0;
  bool nested = false;
  conv.Form.UpdateTables(dir.Base() + "INST\\", [&] {
    ++turns;
    // Input handled in the turn cannot start a second pass.
    if (!nested) {
      nested = true;
      conv.Form.LoadFromForm();
    }
  });
  EXPECT_EQ(conv.Form.DirectorioBase, dir.Base() + "INST\\");
  EXPECT_EQ(turns, 14);
  EXPECT_EQ(conv.Convet->UpgradedPaths(), std::vector<std::string>{dir.Base() + "INST\\Empresas.DAT"});
  // The window loop's turn is handed back after the step.
  conv.Form.OnProcessMessages();
  EXPECT_EQ(turns, 14);
  EXPECT_EQ(conv.View.Turns.size(), 1u);
}

TEST(ConvertWindow, RepairProgressOfTheCompanyTableMovesTheTableMeter) {
  TWorkDir dir;
  TConverter conv;
  conv.Form.ListaAplicaciones.ItemIndex = F::kContabilidad;
  conv.Form.LoadListaFiles();
  EXPECT_EQ(conv.Form.kwMeter3.Position, 77);
}

TEST(ConvertWindow, SalirHidesTheWindow) {
  TUnitConvertVORLEXForm form;
  form.Visible = true;
  form.B_SalirClick();
  EXPECT_FALSE(form.Visible);
}

}  // namespace
}  // namespace vorlex::test
