// Which application is installed, and which directories the pass converts
// for each one.
#include <gtest/gtest.h>

#include "converterfixture.h"

namespace vorlex::test {
namespace {

using F = TUnitConvertVORLEXForm;

// Only the constructor has run here: the window is hidden, no application is selected and Iniciar
// stays disabled, while the load timer is armed with an interval of 500 so that the start-up
// search can run later.
TEST(ConvertWindow, StartsHiddenWithItsControls) {
  TUnitConvertVORLEXForm form;
  EXPECT_EQ(form.Caption, "Convertidor de datos - VORLEX ver. 4.28");
  EXPECT_FALSE(form.Visible);
  EXPECT_FALSE(form.PanelAplicacionesEnabled);
  EXPECT_EQ(form.ListaAplicaciones.Caption, "Aplicaciones");
  EXPECT_EQ(form.ListaAplicaciones.ItemIndex, -1);
  // Each item pairs a caption with the program file searched for in the working directory. Their
  // order matters, because the start-up search picks the earliest item whose program is present,
  // as the next test shows.
  const std::vector<std::array<std::string, 2>> items = {
      {"kw Tesmaral", "viRerir.exe"},      {"kw B\xE1sico", "ruDediva.exe"},
      {"kw Punto de Venta", "roZovo.exe"}, {"kw Manager", "voDuvodur.exe"},
      {"kw N\xF3mina", "zaRovizi.exe"},    {"kw Contabilidad", "ziZizududuruzo.exe"},
  };
  EXPECT_EQ(form.ListaAplicaciones.Items, items);
  EXPECT_EQ(form.B_Inicio.Caption, "Iniciar");
  EXPECT_FALSE(form.B_Inicio.Enabled);
  EXPECT_EQ(form.B_Salir.Caption, "&Salir");
  EXPECT_TRUE(form.TimerLoad.Enabled);
  EXPECT_EQ(form.TimerLoad.Interval, 500);
  EXPECT_TRUE(form.DirectorioBase.empty());
}

// Each case fires the load timer once over a fresh working directory. The expected index is the
// first list item whose program is a plain file directly in that directory, compared without
// letter case, or -1. For example, with both roZovo.exe and viRerir.exe present, Tesmaral wins
// because it comes earlier in the list.
TEST(ConvertWindow, StartUpSelectsTheFirstApplicationFoundInTheWorkingDirectory) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Files;  // in the working directory
    int Expected;
  } cases[] = {
      {"Tesmaral before Punto de Venta", {"roZovo.exe", "viRerir.exe"}, F::kTesmaral},
      {"letter case of the program ignored", {"ROZOVO.EXE"}, F::kPuntoDeVenta},
      {"Contabilidad", {"zizizududuruzo.Exe"}, F::kContabilidad},
      {"Manager before Nomina", {"zaRovizi.exe", "voDuvodur.exe"}, F::kManager},
      {"a directory of that name is no program", {"ruDediva.exe/x"}, -1},
      {"programs elsewhere do not count", {"Sub/viRerir.exe"}, -1},
      {"nothing installed", {}, -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TWorkDir dir;
    // "ruDediva.exe/x" makes ruDediva.exe a directory holding a file, so the name exists but is no
    // program. "Sub/viRerir.exe" puts the program one level too deep.
    for (const std::string& f : c.Files) dir.Write(f, "exe");
    TConverter conv;
    // The handler disables its own timer, so the search happens only once.
    conv.Form.TimerLoadTimer();
    EXPECT_FALSE(conv.Form.TimerLoad.Enabled);
    EXPECT_EQ(conv.Form.ListaAplicaciones.ItemIndex, c.Expected);
    EXPECT_EQ(conv.Form.B_Inicio.Enabled, c.Expected >= 0);
    // Finding nothing shows exactly this one message and leaves Iniciar disabled.
    if (c.Expected >= 0)
      EXPECT_TRUE(conv.View.Messages.empty());
    else
      EXPECT_EQ(conv.View.Messages, std::vector<std::string>{"No se encuentran datos para ser actualizados."});
  }
}

TEST(ConvertWindow, ApplicationAlreadySelectedIsKept) {
  TWorkDir dir;
  dir.Write("viRerir.exe", "exe");
  TUnitConvertVORLEXForm form;
  form.ListaAplicaciones.ItemIndex = F::kManager;
  EXPECT_TRUE(form.GetTipoAplicacion());
  EXPECT_EQ(form.ListaAplicaciones.ItemIndex, F::kManager);
}

// Table files lie both at the base and under a company directory. Still, with no application
// found, LoadFromForm upgrades none of them, takes no turns, hides the form and adds no second
// message.
TEST(ConvertWindow, WithoutAnApplicationThePassConvertsNothing) {
  TWorkDir dir;
  WriteTableFiles(dir, "Clientes", 3);
  WriteTableFiles(dir, "Empre001/Data/Articulos", 3);
  TConverter conv;
  conv.Form.DirectorioBase = dir.Base();
  conv.Form.TimerLoadTimer();
  ASSERT_EQ(conv.View.Messages.size(), 1u);
  conv.Form.LoadFromForm();
  EXPECT_TRUE(conv.Convet->Upgrades.empty());
  EXPECT_TRUE(conv.View.Turns.empty());
  EXPECT_FALSE(conv.Form.Visible);
  EXPECT_EQ(conv.View.Messages.size(), 1u);  // told once, at start-up
}

// With the timer still enabled, LoadFromForm runs the search itself and disables the timer before
// converting. The upgraded path takes its directory from the list entry "ROZOVO\\" and keeps the
// file name as it is on disk.
TEST(ConvertWindow, PassBeforeTheTimerFiredLooksForTheApplicationFirst) {
  TWorkDir dir;
  dir.Write("roZovo.exe", "exe");
  WriteTableFiles(dir, "Rozovo/Cajas", 4);
  TConverter conv;
  conv.Form.LoadFromForm();
  EXPECT_FALSE(conv.Form.TimerLoad.Enabled);
  EXPECT_EQ(conv.Form.ListaAplicaciones.ItemIndex, F::kPuntoDeVenta);
  EXPECT_EQ(conv.Convet->UpgradedPaths(), std::vector<std::string>{"ROZOVO\\Cajas.DAT"});
}

// ---- directory lists -------------------------------------------------------------------

const std::vector<std::string> kAdministrativo = {
    "EMPRE001\\FILECONFIG\\",
    "EMPRE001\\DATA\\",
    "EMPRE001\\DATA\\RMA\\",
    "EMPRE001\\DATA\\ANULACIONES\\",
    "EMPRE001\\DATA\\SUCURSALES\\",
    "EMPRE001\\DATA\\SUCURSALES\\ENVIOS\\",
    "EMPRE001\\DATA\\SUCURSALES\\PROCESADOS\\",
    "EMPRE001\\DATA\\SUCURSALES\\RECIBOS\\",
    "EMPRE001\\DATA\\SUCURSALES\\REGISTRO\\",
    "EMPRE001\\TMP\\",
    "ROZOVO\\",
    "KWLOCAL\\",
    "EMPRE001\\HISTORIA\\*",
};

// head is taken by value, so the caller's vector stays untouched. The result is head followed by
// tail, used to put the base ahead of the administrative list.
std::vector<std::string> With(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// LoadListaFiles fills ListaDirectorios with the base first, when one is set, followed by the
// relative directories of the selected application. Tesmaral and Basico share one list. A base
// given without a trailing backslash, as "C:\\KW", is listed with one added. Index -1 gives an
// empty list.
TEST(ConvertWindow, DirectoryListOfEachApplication) {
  const std::string B = "C:\\KW\\";
  struct TCase {
    int Index;
    std::string Base;
    std::vector<std::string> Expected;
  } cases[] = {
      {F::kTesmaral, B, With({B}, kAdministrativo)},
      {F::kTesmaral, "", kAdministrativo},
      {F::kBasico, B, With({B}, kAdministrativo)},
      {F::kPuntoDeVenta, B, {B, "ROZOVO\\", "KWLOCAL\\"}},
      {F::kPuntoDeVenta, "", {"ROZOVO\\", "KWLOCAL\\"}},
      {F::kManager, "C:\\KW", {B, "ROZOVO\\", "KWMASTER\\ROZOVO\\", "KWCAJAHIST\\", "KWDIFERIDOS\\", "KWLOCAL\\"}},
      {F::kManager, "", {"ROZOVO\\", "KWMASTER\\ROZOVO\\", "KWCAJAHIST\\", "KWDIFERIDOS\\", "KWLOCAL\\"}},
      {-1, B, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Index) + " base '" + c.Base + "'");
    TConverter conv;
    conv.Form.ListaAplicaciones.ItemIndex = c.Index;
    conv.Form.DirectorioBase = c.Base;
    conv.Form.LoadListaFiles();
    EXPECT_EQ(conv.Form.ListaDirectorios, c.Expected);
  }
}

// Payroll and accounting: their own directories are converted before the
// company table is read, then the list holds each company's directories.
TEST(ConvertWindow, PayrollAndAccountingListTheirCompaniesAfterConvertingTheirOwnTables) {
  // The own directories are converted inside LoadListaFiles, and the empty entry stands for the
  // base itself. After that, the company table in DATASISTEMA is opened and closed exactly once.
  // Each Nomina value becomes "<value>\\DATA\\", with the blank value skipped, so three rows give
  // two entries. Each Contabilidad value gives DATA, CONSOLIDAR and HISTORIA\\* under it, e.g.
  // "E2\\" gives three entries.
  struct TCase {
    int Index;
    std::vector<std::string> Own;  // directories converted at once
    std::string Table;
    std::string Field;
    std::vector<std::string> Values;
    std::vector<std::string> Expected;
  } cases[] = {
      {F::kNomina,
       {"DATAHISTORIA", "DATASISTEMA", "DATASISTEMA/DATA", "DATASISTEMA/FILECONFIG", ""},
       "ZAROVIZIS",
       "FNO_CODIGO",
       {"001", "  ", "EMP2"},
       {"001\\DATA\\", "EMP2\\DATA\\"}},
      {F::kContabilidad,
       {"DATASISTEMA", "DATAORIGINAL", ""},
       "kwCEmpresas",
       "UBICACION",
       {"C:\\CONTA\\E1\\", "E2\\"},
       {"C:\\CONTA\\E1\\DATA\\", "C:\\CONTA\\E1\\CONSOLIDAR\\", "C:\\CONTA\\E1\\HISTORIA\\*", "E2\\DATA\\",
        "E2\\CONSOLIDAR\\", "E2\\HISTORIA\\*"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Table);
    TWorkDir dir;
    std::vector<std::string> expectedUpgrades;
    for (const std::string& own : c.Own) {
      // Every own directory holds a table named Tabla. Its expected path is relative with
      // backslashes, except the empty entry, which is expected under the full base.
      WriteTableFiles(dir, (own.empty() ? "" : own + "/") + "Tabla", 2);
      std::string product = own;
      std::replace(product.begin(), product.end(), '/', '\\');
      expectedUpgrades.push_back((own.empty() ? dir.Base() : product + "\\") + "Tabla.DAT");
    }
    TConverter conv;
    for (const std::string& v : c.Values) conv.Master->Rows.push_back({{c.Field, v}});
    conv.Form.ListaAplicaciones.ItemIndex = c.Index;
    conv.Form.DirectorioBase = dir.Base();
    // This hook runs before each upgrade and checks that the company table is not open yet, so
    // every own directory is converted before the table is read.
    conv.Convet->BeforeUpgrade = [&](TFakeConvertTable&) { EXPECT_TRUE(conv.Master->Opened.empty()); };
    conv.Form.LoadListaFiles();
    // Both sides are sorted, so the order of the own conversions is not checked.
    EXPECT_EQ(Sorted(conv.Convet->UpgradedPaths()), Sorted(expectedUpgrades));
    EXPECT_EQ(conv.Master->Opened, std::vector<std::string>{"DATASISTEMA\\" + c.Table});
    EXPECT_EQ(conv.Master->Closes, 1);
    EXPECT_EQ(conv.Form.ListaDirectorios, c.Expected);
    // The first part of the pass leaves the meters up for the second.
    EXPECT_TRUE(conv.Form.kwMeter1.Visible);
  }
}

// The timer selects Nomina from zaRovizi.exe. The failure, either when opening or at row 1 while
// reading, leaves LoadFromForm as std::runtime_error. Afterwards the table must be inactive, the
// form and meter hidden, the pass no longer running and the list empty.
TEST(ConvertWindow, CompanyTableThatFailsEndsThePassAndIsClosed) {
  for (bool failOpen : {true, false}) {
    SCOPED_TRACE(failOpen ? "open" : "read");
    TWorkDir dir;
    dir.Write("zaRovizi.exe", "exe");
    TConverter conv;
    conv.Master->Rows = {{{"FNO_CODIGO", "001"}}, {{"FNO_CODIGO", "002"}}};
    conv.Master->FailOpen = failOpen;
    conv.Master->FailAtRow = 1;
    conv.Form.TimerLoadTimer();
    EXPECT_THROW(conv.Form.LoadFromForm(), std::runtime_error);
    EXPECT_FALSE(conv.Master->Active());
    EXPECT_FALSE(conv.Form.Visible);
    EXPECT_FALSE(conv.Form.kwMeter1.Visible);
    EXPECT_FALSE(conv.Form.Running());
    EXPECT_TRUE(conv.Form.ListaDirectorios.empty());
  }
}

// Only Tesmaral with a base deletes VIRERIR.KW from that base. The base is written "INST\\" while
// the directory on disk is "Inst", and the file is still found. The file of the same name in the
// working directory survives in every case.
TEST(ConvertWindow, TesmaralRemovesTheInstalledCustomisationFileOfTheBaseDirectory) {
  struct TCase {
    int Index;
    bool Base;
    bool Removed;
  } cases[] = {{F::kTesmaral, true, true}, {F::kTesmaral, false, false}, {F::kBasico, true, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Index) + (c.Base ? " with base" : " without base"));
    TWorkDir dir;
    dir.Write("Inst/VIRERIR.KW", "custom");
    dir.Write("viRerir.kw", "in the working directory");
    TConverter conv;
    conv.Form.ListaAplicaciones.ItemIndex = c.Index;
    if (c.Base) conv.Form.DirectorioBase = dir.Base() + "INST\\";
    conv.Form.LoadListaFiles();
    EXPECT_EQ(dir.Exists("Inst/VIRERIR.KW"), !c.Removed);
    EXPECT_TRUE(dir.Exists("viRerir.kw"));
  }
}

}  // namespace
}  // namespace vorlex::test
