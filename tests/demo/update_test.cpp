// The whole update on a small demo installation: the run ends with the
// success message, every table is in the current format and verifies clean,
// each part of the run left its mark, and a second run on the result also
// succeeds. Checks of steps whose units have not landed yet skip, naming
// what they wait for.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "demofixture.h"
#include "driver/VexorFileLibrary.h"
#include "engine/format/headers.h"

namespace vorlex::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kExito = "Proceso concluido con éxito.";
constexpr const char* kEsperaReconciliacion =
    "waits for the table structure reconciliation (CompararEstructuras, CompararConfiguracion)";
constexpr const char* kEsperaUsuarios = "waits for the company registry and users' menus (RebuildEmpresas, NewRebuildUsuarios)";
constexpr const char* kEsperaHistoria = "waits for the history tables (RebuildHistoricos)";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Lines of a Windows-1252 text, as UTF-8.
std::vector<std::string> Lines(const std::string& cp1252) {
  std::vector<std::string> lines;
  std::string text = os::Cp1252ToUtf8(cp1252), line;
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

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// One demo installation, its state before the update and the first run over
// it. Each test process makes its own (tests run as separate processes).
class DemoUpdate : public ::testing::Test {
 protected:
  // The installation is made and updated once per process, by the first
  // test that runs; a failure there fails that test (a failure of a suite's
  // set-up would only mark the tests skipped).
  void SetUp() override {
    if (FInst) return;
    FInst = new TempDir;
    try {
      const demo::TDemoInstallation inst = demo::GenerateInstallation(Root(), {12, 7});
      FBeforeMenus = new std::map<std::string, std::string>(inst.Menus);
      FBefore = new TInventario(TomarInventario(Root()));
      FRun = new TUpdateRun(RunUpdate(Root()));
      FAfter = new TInventario(TomarInventario(Root()));
    } catch (const std::exception& e) {
      FAIL() << "making or updating the installation: " << e.what();
    }
  }
  static void TearDownTestSuite() {
    delete FAfter;
    delete FRun;
    delete FBeforeMenus;
    delete FBefore;
    delete FInst;
    FInst = nullptr;
  }

  static std::string Root() { return FInst->Path() + "inst/"; }
  static fs::path Disk(const std::string& rel) { return fs::path(Root()) / rel; }
  static std::string Data() { return Db(Root(), "EMPRE001/DATA"); }
  static bool Completed() { return FRun->Status == kUpdateSucceeded; }

  // Skips a check of what the whole run does while a unit it needs is still
  // a placeholder; a run that failed for any other reason fails the check.
  static void NeedsCompletedRun() {
    if (Completed()) return;
    if (!ReconciliationLanded()) GTEST_SKIP() << kEsperaReconciliacion;
    if (!UsersLanded()) GTEST_SKIP() << kEsperaUsuarios;
    if (!HistoryLanded()) GTEST_SKIP() << kEsperaHistoria;
    FAIL() << "the run failed: " << FRun->Err;
  }

  static const TTablaInventario* Table(const TInventario& s, const std::string& path) {
    for (const TTablaInventario& t : s.Tables)
      if (os::SameName(t.Path, path)) return &t;
    return nullptr;
  }

  static TempDir* FInst;
  static TInventario* FBefore;
  static TInventario* FAfter;
  static std::map<std::string, std::string>* FBeforeMenus;  // menu lists by user
  static TUpdateRun* FRun;
};

TempDir* DemoUpdate::FInst = nullptr;
TInventario* DemoUpdate::FBefore = nullptr;
TInventario* DemoUpdate::FAfter = nullptr;
std::map<std::string, std::string>* DemoUpdate::FBeforeMenus = nullptr;
TUpdateRun* DemoUpdate::FRun = nullptr;

// Returns from the test when NeedsCompletedRun skipped or failed it.
#define NEEDS_COMPLETED_RUN()                      \
  do {                                             \
    NeedsCompletedRun();                           \
    if (IsSkipped() || HasFatalFailure()) return; \
  } while (false)

TEST_F(DemoUpdate, RunEndsWithTheSuccessMessage) {
  NEEDS_COMPLETED_RUN();
  EXPECT_EQ(FRun->Status, kUpdateSucceeded) << FRun->Err;
  EXPECT_NE(FRun->Out.find(kExito), std::string::npos) << FRun->Out;
  EXPECT_EQ(FRun->Err, "");
  // A sound company: no repair or restructure found anything wrong.
  EXPECT_EQ(FRun->Out.find(" encontró "), std::string::npos) << FRun->Out;
}

// The converter runs before any step that can fail on a placeholder, so
// this holds whatever the rest of the run did.
TEST_F(DemoUpdate, EveryTableIsCurrentAndVerifiesClean) {
  std::map<int, int> older;
  for (const TTablaInventario& t : FBefore->Tables)
    if (t.Version < VERSION_NUMBER) ++older[t.Version];
  // The installation offers every earlier format the converter handles.
  for (int version : {0, 3, 4, 5}) EXPECT_GT(older[version], 0) << "format " << version;

  ASSERT_GE(FAfter->Tables.size(), FBefore->Tables.size());
  for (const TTablaInventario& t : FAfter->Tables) {
    SCOPED_TRACE(t.Path);
    EXPECT_EQ(t.Version, VERSION_NUMBER);
    const TTablaInventario* before = Table(*FBefore, t.Path);
    if (before) {
      // Configuration tables gain the records of their templates they
      // lacked; no other table gains or loses one.
      if (t.Path.rfind("EMPRE001/FILECONFIG/", 0) == 0) {
        EXPECT_GE(t.Records, before->Records);
      } else {
        EXPECT_EQ(t.Records, before->Records);
      }
    }
    TVORLEXTable table;
    table.SetDatabaseName(Db(Root(), fs::path(t.Path).parent_path().string()));
    table.SetTableName(os::Utf8ToCp1252(fs::path(t.Path).filename().string()));
    std::vector<std::string> faults;
    table.OnVerifyLog = [&](TVORLEXTable&, const std::string& line) { faults.push_back(line); };
    EXPECT_TRUE(table.VerifyTable()) << ::testing::PrintToString(faults);
  }
  // Nothing of the upgrade is left behind.
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(Root())) {
    const std::string ext = e.path().extension().string();
    for (const char* backup : {".dup", ".iup", ".bup", ".dbk", ".ibk", ".bbk"})
      EXPECT_FALSE(os::SameName(ext, backup)) << e.path();
  }
}

TEST_F(DemoUpdate, FormsArePatchedInPlace) {
  const std::string forms = "EMPRE001/USERSCONFIG/";
  const std::vector<std::string> f00 = Lines(ReadFile(Disk(forms + "FMASTER00.SYS")));
  const auto compuesto = std::find(f00.begin(), f00.end(), "    Producto Compuesto");
  ASSERT_NE(compuesto, f00.end());
  ASSERT_NE(compuesto + 1, f00.end());
  EXPECT_EQ(*(compuesto + 1), "    Ensamblados");

  const std::vector<std::string> f01 = Lines(ReadFile(Disk(forms + "FMASTER01.SYS")));
  ASSERT_GE(f01.size(), 2u);
  EXPECT_EQ(f01[f01.size() - 2], "  18=1,1Código Unico Asociado");
  EXPECT_EQ(f01.back(), "  19=1,0Histórico");

  const std::vector<std::string> f04 = Lines(ReadFile(Disk(forms + "FMASTER04.SYS")));
  EXPECT_TRUE(Contains(f04, "No Contribuyente"));
  EXPECT_FALSE(Contains(f04, "    Consumidor Final"));
  EXPECT_EQ(f04.back(), "  19=1,0Cheques Devueltos");

  const std::vector<std::string> f08 = Lines(ReadFile(Disk(forms + "FMASTER08.SYS")));
  EXPECT_FALSE(Contains(f08, "  17=0,1Mensajeria de Texto"));

  // The users' variants get the same patches.
  const std::vector<std::string> caja = Lines(ReadFile(Disk(forms + "SCUSER01Caja1.SYS")));
  EXPECT_EQ(caja.back(), "  19=1,0Histórico");
  EXPECT_EQ(std::count(caja.begin(), caja.end(), "  18=1,1Código Unico Asociado"), 1);
  const std::vector<std::string> mostrador = Lines(ReadFile(Disk(forms + "SCUSER04Mostrador.SYS")));
  EXPECT_FALSE(Contains(mostrador, "  20=1,1MENSAJERIA DE TEXTO"));
  EXPECT_TRUE(Contains(mostrador, "No Contribuyente"));
}

TEST_F(DemoUpdate, TablesTakeTheTemplatesLayout) {
  if (!ReconciliationLanded()) GTEST_SKIP() << kEsperaReconciliacion;
  // Fields the older layout lacked come last, indexes are added, the bar
  // code type is rebuilt with the template's type.
  const TTablaInventario* sistema = Table(*FAfter, "EMPRE001/DATA/SSistema");
  ASSERT_NE(sistema, nullptr);
  EXPECT_TRUE(Contains(sistema->Fields, "MTO_DCTOIVA"));
  const TTablaInventario* clientes = Table(*FAfter, "EMPRE001/DATA/SClientes");
  ASSERT_NE(clientes, nullptr);
  EXPECT_EQ(clientes->Fields.back(), "FC_ZONA");
  EXPECT_TRUE(Contains(clientes->Indexes, "FC_NOMBRE"));
  const TTablaInventario* barras = Table(*FAfter, "EMPRE001/DATA/SBarras");
  ASSERT_NE(barras, nullptr);
  EXPECT_EQ(barras->Fields.back(), "FBARRA_TIPO");
  {
    TVORLEXTable t;
    t.SetDatabaseName(Data());
    t.SetTableName("SBarras");
    t.Open();
    EXPECT_EQ(t.FieldByName("FBARRA_TIPO").DataType(), ftSmallint);
    t.Close();
  }
  const TTablaInventario* pagar = Table(*FAfter, "EMPRE001/DATA/SCuentasxPagar");
  ASSERT_NE(pagar, nullptr);
  EXPECT_TRUE(Contains(pagar->Fields, "FCP_DOCUMENTOAFECTADO"));
  // The template tables the company lacked are copied in.
  EXPECT_NE(Table(*FAfter, "EMPRE001/DATA/SMonedas"), nullptr);
  EXPECT_NE(Table(*FAfter, "EMPRE001/DATA/ANULACIONES/SMotivosAnulacion"), nullptr);
  // Configuration tables get the records of the new columns.
  bool zona = false;
  for (const demo::TRow& r : demo::ReadRows(Db(Root(), "EMPRE001/FILECONFIG"), "SClientesConfig"))
    zona = zona || r.at("FS_CAMPO") == TVariant(std::string("FC_ZONA"));
  EXPECT_TRUE(zona);
}

TEST_F(DemoUpdate, RegistryAndUsersMenusAreCarriedOver) {
  if (!UsersLanded()) GTEST_SKIP() << kEsperaUsuarios;
  NEEDS_COMPLETED_RUN();
  // The company's record stays, with the template's connection settings.
  const std::vector<demo::TRow> empresas = demo::ReadRows(Db(Root(), ""), "SEmpresas");
  ASSERT_EQ(empresas.size(), 1u);
  EXPECT_EQ(empresas[0].at("FE_CODIGO"), TVariant(std::string("EMPRE001")));
  EXPECT_EQ(empresas[0].at("FE_HOSTNAME"), TVariant(std::string("localhost")));
  EXPECT_EQ(empresas[0].at("FE_MAINPORT"), TVariant(int32_t{12005}));
  EXPECT_EQ(empresas[0].count("FE_ESTADISTICAS"), 0u);  // reset at the end of the run

  // Lists of 215 entries get the three new ones; other lengths stay.
  const std::vector<demo::TRow> users = demo::ReadRows(Data(), "SUsuarios");
  ASSERT_EQ(users.size(), FBeforeMenus->size());
  for (size_t i = 0; i < users.size(); ++i) {
    const std::string code = std::get<std::string>(users[i].at("CodeUsuario"));
    SCOPED_TRACE(code);
    const std::vector<std::string> before = Lines(FBeforeMenus->at(code));
    const std::vector<std::string> after = Lines(std::get<std::string>(users[i].at("NameMenuADM")));
    if (before.size() != 215) {
      EXPECT_EQ(after, before);
      continue;
    }
    ASSERT_EQ(after.size(), 218u);
    for (const demo::TMenuInsertion& e : demo::NewMenuEntries())
      EXPECT_EQ(after[static_cast<size_t>(e.Position)], e.Caption + "1");
  }
}

TEST_F(DemoUpdate, CostRecordsAndSettingsAreConverted) {
  NEEDS_COMPLETED_RUN();
  ASSERT_GT(FBefore->OlderCostRecords, 0);
  EXPECT_EQ(FAfter->CostItems, FBefore->CostItems);
  EXPECT_EQ(FAfter->NewCostRecords, FBefore->OlderCostRecords);
  EXPECT_NE(Table(*FAfter, "EMPRE001/DATA/SFixedOrigen0001"), nullptr);
  EXPECT_EQ(Table(*FAfter, "EMPRE001/DATA/SFixedIva"), nullptr);
  // Each converted record's selector names the decoy holding the average cost.
  for (const demo::TRow& r : demo::ReadRows(Data(), "SFixed")) {
    if (r.at("FX_TIPO") != TVariant(std::string("B"))) continue;
    const RegCostos c = DecodeRegCostos(std::get<TBytes>(r.at("FX_COSTOS")));
    const int k = c.Selector();
    ASSERT_TRUE(k >= 1 && k <= 4) << k;
    EXPECT_EQ(c.CostoPromedioDecoy(k), c.CostoPromedioBs);
  }
  const std::vector<demo::TRow> sistema = demo::ReadRows(Data(), "SSistema");
  ASSERT_EQ(sistema.size(), 1u);
  EXPECT_EQ(sistema[0].at("MTO_DCTOIVA"), TVariant(2.0));
  EXPECT_EQ(sistema[0].at("IMPUESTO1"), TVariant(std::string("I.V.A(%)")));
  EXPECT_EQ(sistema[0].at("DECIMALES_CANTIDAD"), TVariant(int32_t{2}));
  // The reconversion marker of 2017 is gone.
  EXPECT_FALSE(fs::exists(Disk("EMPRE001/DATA/kwConversion.Dat")));
}

TEST_F(DemoUpdate, FilesAreDeployed) {
  NEEDS_COMPLETED_RUN();
  for (const char* name : {"kwServer.exe", "kwserver.lgb", "kwserver.log_", "kwServer.scb", "kwserver.log",
                           "kwServer.ini", "kwServer.Scf"})
    EXPECT_EQ(ReadFile(Disk(std::string("Server/") + name)), ReadFile(Disk(std::string("Rovalenti22/Server/") + name)))
        << name;
  EXPECT_TRUE(fs::exists(Disk("kwVista.Exe")));
  // The customisation file the converter removed is back, as it was.
  auto file = [](const TInventario& s, const std::string& path) -> const TArchivoInventario* {
    for (const TArchivoInventario& f : s.Files)
      if (f.Path == path) return &f;
    return nullptr;
  };
  const TArchivoInventario* kwBefore = file(*FBefore, "viRerir.kw");
  const TArchivoInventario* kwAfter = file(*FAfter, "viRerir.kw");
  ASSERT_NE(kwBefore, nullptr);
  ASSERT_NE(kwAfter, nullptr);
  EXPECT_EQ(kwAfter->Size, 34810u);
  EXPECT_EQ(kwAfter->Hash, kwBefore->Hash);
  // The print formats of the new version are in place.
  EXPECT_EQ(ReadFile(Disk("EMPRE001/CONFIGR/Factura.PFG")), ReadFile(Disk("Rovalenti22/CONFIGR/Factura.PFG")));
  EXPECT_TRUE(fs::exists(Disk("EMPRE001/CONFIGR/MiFactura.PFG")));
  // The temporary directory keeps only its sub-directory.
  for (const fs::directory_entry& e : fs::directory_iterator(Disk("EMPRE001/TMP")))
    EXPECT_TRUE(e.is_directory() || e.path().filename() == os::kLockFileName) << e.path();
  // The template converter was started with the data directory, and is gone.
  EXPECT_FALSE(fs::exists(Disk("ConvertPlantillas.EXE")));
  const fs::path log = Disk("ConvertPlantillas.log");
  for (int i = 0; i < 200 && !fs::exists(log); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NE(ReadFile(log).find("EMPRE001"), std::string::npos);
}

TEST_F(DemoUpdate, HistoryTablesAreUpdated) {
  if (!HistoryLanded()) GTEST_SKIP() << kEsperaHistoria;
  NEEDS_COMPLETED_RUN();
  for (const char* period : {"PERIODO_2021", "PERIODO_2022", "PERIODO_2023"}) {
    SCOPED_TRACE(period);
    const std::string dir = std::string("EMPRE001/HISTORIA/") + period + "/";
    const TTablaInventario* ops = Table(*FAfter, dir + "HIST_SOperacionInv");
    ASSERT_NE(ops, nullptr);
    EXPECT_TRUE(Contains(ops->Fields, "FTI_DIVISA"));
    EXPECT_NE(Table(*FAfter, dir + "HIST_SDetalleVenta"), nullptr);
    // No purchase is booked before its supplier's invoice any more.
    int purchases = 0;
    for (const demo::TRow& r : demo::ReadRows(Db(Root(), dir), "HIST_SOperacionInv")) {
      const int32_t tipo = std::get<int32_t>(r.at("FTI_TIPO"));
      if (tipo != 6 && tipo != 7) continue;
      ++purchases;
      EXPECT_LE(std::get<TDateTime>(r.at("FTI_FECHAEMISION")).Value, std::get<TDateTime>(r.at("FTI_FECHALIBRO")).Value);
    }
    EXPECT_GT(purchases, 0);
  }
}

TEST_F(DemoUpdate, SecondRunAlsoSucceeds) {
  NEEDS_COMPLETED_RUN();
  const std::string forms = ReadFile(Disk("EMPRE001/USERSCONFIG/FMASTER01.SYS"));
  const TUpdateRun again = RunUpdate(Root());
  EXPECT_EQ(again.Status, kUpdateSucceeded) << again.Err;
  EXPECT_NE(again.Out.find(kExito), std::string::npos);
  // Nothing is converted twice.
  EXPECT_EQ(ReadFile(Disk("EMPRE001/USERSCONFIG/FMASTER01.SYS")), forms);
  const TInventario third = TomarInventario(Root());
  EXPECT_EQ(Table(third, "EMPRE001/DATA/SFixedOrigen0002"), nullptr);
  EXPECT_EQ(third.NewCostRecords, FAfter->NewCostRecords);
  for (const TTablaInventario& t : third.Tables) {
    const TTablaInventario* first = Table(*FAfter, t.Path);
    ASSERT_NE(first, nullptr) << t.Path;
    EXPECT_EQ(t.Fields, first->Fields) << t.Path;
    EXPECT_EQ(t.Records, first->Records) << t.Path;
  }
}

}  // namespace
}  // namespace vorlex::test
