// The company registry carried over its new template and the users' menu
// permissions brought to the new menus: the menu lists on their own, and the
// steps over real tables of an installation in a scratch directory.
#include <gtest/gtest.h>

#include <filesystem>

#include "driver/EmpresasUsuarios.h"
#include "driver/driverfixture.h"
#include "plumbingfixture.h"

namespace vorlex::test {
namespace {

// ---- menu lists -------------------------------------------------------------------------------------

TEST(ListaMenus, LinesAreReadWhateverTheirEndsAndWrittenWithCrLf) {
  struct TCase {
    std::string Text;
    TListaMenus Lines;
  };
  // Lines end at "\r\n", at a lone "\n" or at a lone "\r". A last line without an ending still
  // counts, and an ending at the very end adds no empty line. So "\r\n" gives one empty line, and
  // "a\r\r\nb" gives "a", "" and "b".
  const std::vector<TCase> cases = {
      {"", {}},
      {"Ventas1\r\nCompras0\r\n", {"Ventas1", "Compras0"}},
      {"Ventas1\nCompras0", {"Ventas1", "Compras0"}},
      {"Ventas1\rCompras0\r\n\r\nBancos1", {"Ventas1", "Compras0", "", "Bancos1"}},
      {"\r\n", {""}},
      {"\n\n", {"", ""}},
      {"a\r\r\nb", {"a", "", "b"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(LeerListaMenus(c.Text), c.Lines);
  }
  // Every line is written with a CRLF after it, the last one included, so an empty list gives an
  // empty string.
  EXPECT_EQ(EscribirListaMenus({"Ventas1", "", "Compras0"}), "Ventas1\r\n\r\nCompras0\r\n");
  EXPECT_EQ(EscribirListaMenus({}), "");
}

// Each line is a caption plus a one-character flag: "0" when i is a multiple of 3, otherwise "1";
// for i = 129 this gives "Opcion 1290".
TListaMenus Numbered(size_t n) {
  TListaMenus lista;
  for (size_t i = 0; i < n; ++i) lista.push_back("Opcion " + std::to_string(i) + (i % 3 ? "1" : "0"));
  return lista;
}

TEST(ListaMenus, OnlyAListOf215LinesGetsTheCurrencyMenus) {
  // Any other length, including 0 and lengths close to 215, makes the call return false and leaves
  // the list as it was.
  for (size_t n : {size_t{214}, size_t{216}, size_t{0}, size_t{129}}) {
    TListaMenus lista = Numbered(n);
    EXPECT_FALSE(InsertarMenusDivisas(lista)) << n;
    EXPECT_EQ(lista, Numbered(n));
  }
  TListaMenus lista = Numbered(215);
  ASSERT_TRUE(InsertarMenusDivisas(lista));
  TListaMenus expected = Numbered(215);
  // Each insertion position counts the lines already inserted before it. The old line at index 139
  // therefore ends up at 141, and the last old line (214) ends up at 217 of 218 lines.
  expected.insert(expected.begin() + 129, "Ventas x Divisas1");
  expected.insert(expected.begin() + 140, "Compras x Divisas1");
  expected.insert(expected.begin() + 168, "Resumen de Divisas1");
  EXPECT_EQ(lista, expected);
  EXPECT_EQ(lista[130], "Opcion 1290");  // shifted by the first insertion
  EXPECT_EQ(lista[141], "Opcion 1391");  // by the first two
  EXPECT_EQ(lista[217], "Opcion 2141");
}

TEST(ListaMenus, TheNewLayoutTakesEachUsersFlagsByCaption) {
  // The new menus: a caption the old menus did not have, one they had twice,
  // one spelled otherwise, a blank separator.
  TListaMenus ActualN = {"Ventas1",   "",          "Compras1", "Nuevo0",
                         "Informes1", "Informes1", "  ",       Ansi("Menú Contable1")};
  struct TUser {
    TListaMenus LocalN;
    TListaMenus Expected;
  };
  const std::vector<TUser> users = {
      // Refused options stay refused, whatever the case of the old caption;
      // a dropped caption ("Viejo") goes; two entries of a caption pass
      // their flags in order.
      {{"VENTAS0", "Viejo0", "informes0", "Compras1", "Informes1", Ansi("MENÚ CONTABLE0")},
       {"Ventas0", "", "Compras1", "Nuevo1", "Informes0", "Informes1", "  ", Ansi("Menú Contable0")}},
      // The next user sees the same captions with their own flags; options
      // the old list lacks are granted.
      {{"Ventas1", "", "Compras0"},
       {"Ventas1", "", "Compras0", "Nuevo1", "Informes1", "Informes1", "  ", Ansi("Menú Contable1")}},
      // A caption the new menus have once takes the first old entry only;
      // an old entry with a trailing blank has another caption.
      {{"Ventas0", "Ventas1", "Informes0 "},
       {"Ventas0", "", "Compras1", "Nuevo1", "Informes1", "Informes1", "  ", Ansi("Menú Contable1")}},
  };
  for (size_t i = 0; i < users.size(); ++i) {
    SCOPED_TRACE(i);
    // Each user's old list is copied, because the mapping uses it up.
    TListaMenus LocalN = users[i].LocalN;
    ActivarMenusLocales(ActualN, LocalN);
    EXPECT_EQ(ActualN, users[i].Expected);
  }
}

TEST(ListaMenus, AFlagLookupUsesEachOldEntryOnce) {
  // A lookup matches the caption, ignoring case, against an entry without its last character, and
  // returns that character. The matched entry is blanked, so the second "Bancos" takes "bancos1",
  // and a third finds nothing and gets "1". "Caja " matches "Caja 2" because the blank is part of
  // the caption.
  TListaMenus LocalN = {"Bancos0", "bancos1", "Caja 2"};
  EXPECT_EQ(OpcionActivada(LocalN, "BANCOS"), "0");
  EXPECT_EQ(OpcionActivada(LocalN, "Bancos"), "1");
  EXPECT_EQ(OpcionActivada(LocalN, "Bancos"), "1");  // none left: granted
  EXPECT_EQ(OpcionActivada(LocalN, "Caja "), "2");
  EXPECT_EQ(LocalN, (TListaMenus{"", "", ""}));
}

// ---- users --------------------------------------------------------------------------------------------

const std::vector<TColumn> kUsuarios = {{"CODIGO", ftInteger},    {"NOMBRE", ftString, 30},
                                        {"NameMenuADM", ftMemo},  {"AccesoRestaurant", ftBoolean},
                                        {"StatusPOS", ftInteger}, {"StatusRep", ftInteger}};

TRow Usuario(int32_t codigo, const std::string& menus) {
  // Each user starts with AccesoRestaurant false and status values 4 and 5, so the full rebuild's
  // changes to them show up.
  return {{"CODIGO", codigo},        {"NOMBRE", std::string("Usuario ") + std::to_string(codigo)},
          {"NameMenuADM", menus},    {"AccesoRestaurant", false},
          {"StatusPOS", int32_t{4}}, {"StatusRep", int32_t{5}}};
}

class UsuariosTest : public PlumbingTest {
 protected:
  UsuariosTest() {
    form.FormCreate();
    // The template directory must exist, because the rebuild reads the template user table from
    // it.
    inst.MakeDir("Rovalenti22/DATA");
  }
  std::string Datos() const { return inst.Field() + "EMPRE001\\DATA\\"; }
  std::string Plantillas() const { return inst.Field() + "ROVALENTI22\\DATA\\"; }

  TInstallation inst;
  TUnitRovalenti4Form form;
};

TEST_F(UsuariosTest, OnlyListsOf215LinesGainTheCurrencyMenusAndNothingElseChanges) {
  TListaMenus anterior = Numbered(215);
  CreateTable(Datos(), "SUsuarios", kUsuarios, "CODIGO");
  // The lists that are not touched keep their bytes, line ends included.
  const std::string corta = "Ventas1\nCompras0";
  const std::string larga = EscribirListaMenus(Numbered(216));
  AppendRows(Datos(), "SUsuarios",
             {Usuario(1, corta), Usuario(2, EscribirListaMenus(anterior)), Usuario(3, larga)});

  // The call returns false on a run that found and updated a list of 215 lines. It returns true
  // when no list had 215 lines, as in the other user tests.
  EXPECT_FALSE(form.NewRebuildUsuarios());
  EXPECT_FALSE(form.TSource->Active());

  // The expected second user is built by applying the same insertion to a local copy of the list.
  ASSERT_TRUE(InsertarMenusDivisas(anterior));
  EXPECT_EQ(
      ReadRows(Datos(), "SUsuarios"),
      (std::vector<TRow>{Usuario(1, corta), Usuario(2, EscribirListaMenus(anterior)), Usuario(3, larga)}));

  // Done once: the lists now have 218 lines, and no user needs it any more.
  EXPECT_TRUE(form.NewRebuildUsuarios());
}

TEST_F(UsuariosTest, TheFullRebuildGivesEveryUserTheNewMenusWithTheirOwnFlags) {
  // The single template user's menus give the new layout. Each user's flags are then taken from
  // their own old list by caption. User 1's "VENTAS0", "Viejo0" and "Compras1" become Ventas0, a
  // blank line, Compras1 and Nuevo1, since Nuevo is missing from the old list. User 3's empty list
  // grants every option.
  const TListaMenus nuevos = {"Ventas1", "", "Compras1", "Nuevo0"};
  CreateTable(Plantillas(), "SUsuarios", kUsuarios, "CODIGO");
  AppendRows(Plantillas(), "SUsuarios", {Usuario(1, EscribirListaMenus(nuevos))});
  CreateTable(Datos(), "SUsuarios", kUsuarios, "CODIGO");
  AppendRows(
      Datos(), "SUsuarios",
      {Usuario(1, "VENTAS0\r\nViejo0\r\nCompras1\r\n"), Usuario(2, "Compras0\nVentas1"), Usuario(3, "")});
  const std::vector<TRow> plantilla = ReadRows(Plantillas(), "SUsuarios");

  ASSERT_TRUE(form.NewRebuildUsuarios());
  form.RebuildUsuarios();

  // Besides the menus, the full rebuild sets AccesoRestaurant to true and zeroes both status
  // fields for every user.
  auto rebuilt = [](int32_t codigo, const std::string& menus) {
    TRow row = Usuario(codigo, menus);
    row["AccesoRestaurant"] = true;
    row["StatusPOS"] = int32_t{0};
    row["StatusRep"] = int32_t{0};
    return row;
  };
  EXPECT_EQ(ReadRows(Datos(), "SUsuarios"),
            (std::vector<TRow>{rebuilt(1, "Ventas0\r\n\r\nCompras1\r\nNuevo1\r\n"),
                               rebuilt(2, "Ventas1\r\n\r\nCompras0\r\nNuevo1\r\n"),
                               rebuilt(3, "Ventas1\r\n\r\nCompras1\r\nNuevo1\r\n")}));
  EXPECT_EQ(ReadRows(Plantillas(), "SUsuarios"), plantilla);
  EXPECT_FALSE(form.TSource->Active());
  EXPECT_FALSE(form.TOrigen->Active());
}

// With a template table that has no rows, the rebuild raises an error, and the users' rows must
// stay as they were with both tables closed.
TEST_F(UsuariosTest, ATemplateWithoutMenusLeavesEveryUserAsHeWas) {
  CreateTable(Plantillas(), "SUsuarios", kUsuarios, "CODIGO");
  CreateTable(Datos(), "SUsuarios", kUsuarios, "CODIGO");
  AppendRows(Datos(), "SUsuarios", {Usuario(1, "Ventas0\r\n")});
  const std::vector<TRow> before = ReadRows(Datos(), "SUsuarios");
  try {
    form.RebuildUsuarios();
    FAIL() << "no error";
  } catch (const ErrorHandles& e) {
    EXPECT_EQ(
        os::Cp1252ToUtf8(e.what()),
        "La plantilla de usuarios Rovalenti22\\DATA\\SUsuarios.Dat no tiene lista de menús; los permisos "
        "de los usuarios no se modificaron.");
  }
  EXPECT_EQ(ReadRows(Datos(), "SUsuarios"), before);
  EXPECT_FALSE(form.TSource->Active());
  EXPECT_FALSE(form.TOrigen->Active());
}

// ---- company registry ---------------------------------------------------------------------------------

TRow Conexion(bool nueva) {
  // The two sets of connection settings differ in every field, so the carried-over record shows
  // which source each value came from.
  if (nueva)
    return {{"FE_TIPOCONEXION", true},
            {"FE_HOSTNAME", std::string("servidor.nuevo")},
            {"FE_MAINPORT", int32_t{9000}},
            {"FE_MAINIP", std::string("10.0.0.1")},
            {"FE_ADMINPORT", int32_t{9001}},
            {"FE_ADMINIP", std::string("10.0.0.2")},
            {"FE_TIMEOUT", int32_t{30}},
            {"FE_ACTIVEPING", true},
            {"FE_PINGINTERVAL", int32_t{60}},
            {"FE_COMPRESSION", std::string("zlib")},
            {"FE_USERADM", std::string("admin")},
            {"FE_PASSWORDADM", std::string("clave")},
            {"FE_USERBD", std::string("bd")},
            {"FE_PASSWORDBD", std::string("clavebd")}};
  return {{"FE_TIPOCONEXION", false},       {"FE_HOSTNAME", std::string("viejo")},
          {"FE_MAINPORT", int32_t{1}},      {"FE_MAINIP", std::string("1.1.1.1")},
          {"FE_ADMINPORT", int32_t{2}},     {"FE_ADMINIP", std::string("2.2.2.2")},
          {"FE_TIMEOUT", int32_t{3}},       {"FE_ACTIVEPING", false},
          {"FE_PINGINTERVAL", int32_t{4}},  {"FE_COMPRESSION", std::string("no")},
          {"FE_USERADM", std::string("u")}, {"FE_PASSWORDADM", std::string("p")},
          {"FE_USERBD", std::string("ub")}, {"FE_PASSWORDBD", std::string("pb")}};
}

TRow Merge(TRow a, const TRow& b) {
  // Values in b replace those in a that have the same key, and other keys are added.
  for (const auto& [k, v] : b) a[k] = v;
  return a;
}

// The registry of the earlier version: the company's fields, its
// statistics and the connection settings.
std::vector<TColumn> EmpresasAnterior() {
  std::vector<TColumn> columns = {
      {"FE_CODIGO", ftInteger}, {"FE_NOMBRE", ftString, 40}, {"FE_ESTADISTICAS", ftBlob}};
  // The connection columns follow the company's own fields.
  columns.insert(columns.end(), kConexion.begin(), kConexion.end());
  return columns;
}
// The new version's registry: the same, then new fields.
std::vector<TColumn> EmpresasNueva() {
  std::vector<TColumn> columns = EmpresasAnterior();
  columns.push_back({"FE_MONEDA", ftString, 10});
  columns.push_back({"FE_DECIMALES", ftInteger});
  return columns;
}

// The company's record uses only columns of the earlier registry, with the old connection
// settings.
const TRow kEmpresa = Merge({{"FE_CODIGO", int32_t{7}},
                             {"FE_NOMBRE", std::string("Mi Empresa")},
                             {"FE_ESTADISTICAS", Pattern(5000, 3)}},
                            Conexion(false));
// The template's record has values for the new fields and the new connection settings, and these
// are what the carried-over record is expected to take.
const TRow kPlantilla = Merge({{"FE_CODIGO", int32_t{1}},
                               {"FE_NOMBRE", std::string("Plantilla")},
                               {"FE_ESTADISTICAS", Pattern(800, 9)},
                               {"FE_MONEDA", std::string("Bs")},
                               {"FE_DECIMALES", int32_t{2}}},
                              Conexion(true));
// The company's record on the new registry: its own values, the
// template's connection settings and the template's values of the new
// fields.
const TRow kLlevada =
    Merge(Merge(kEmpresa, Conexion(true)), {{"FE_MONEDA", std::string("Bs")}, {"FE_DECIMALES", int32_t{2}}});

class EmpresasTest : public PlumbingTest {
 protected:
  EmpresasTest() {
    form.FormCreate();
    inst.MakeDir("Rovalenti22");
    // Every test starts with a template registry in the new layout that holds the template's
    // record.
    CreateTable(Plantilla(), "SEmpresas", EmpresasNueva(), "FE_CODIGO");
    AppendRows(Plantilla(), "SEmpresas", {kPlantilla});
  }
  std::string Plantilla() const { return inst.Field() + "ROVALENTI22\\"; }
  void Registro(const std::string& dir, const std::vector<TRow>& rows) {
    CreateTable(dir, "SEmpresas", EmpresasAnterior(), "FE_CODIGO");
    AppendRows(dir, "SEmpresas", rows);
  }
  bool Guardado(const std::string& dir) const {
    // Any of the three files of a saved copy under the name SEmpresasAnterior counts as a copy
    // left behind.
    for (const char* ext : {".DAT", ".IDX", ".BLB"})
      if (os::FileExists(dir + "SEmpresasAnterior" + ext)) return true;
    return false;
  }
  void ExpectClosed() {
    EXPECT_FALSE(form.TSource->Active());
    EXPECT_FALSE(form.TOrigen->Active());
  }

  TInstallation inst;
  TUnitRovalenti4Form form;
};

TEST_F(EmpresasTest, TheCompanysRecordIsCarriedOverTheTemplateWithTheTemplatesConnectionSettings) {
  // The record carried over must equal kLlevada. The registry must have the new layout, ending in
  // FE_DECIMALES. The template must stay untouched, no saved copy may remain, and the form's
  // tables must end up closed.
  Registro(inst.Field(), {kEmpresa});
  form.RebuildEmpresas();

  EXPECT_EQ(ReadRows(inst.Field(), "SEmpresas"), std::vector<TRow>{kLlevada});
  std::vector<std::string> names;
  for (const auto& f : ReadStructure(inst.Field(), "SEmpresas").Fields) names.push_back(f.Name);
  ASSERT_EQ(names.size(), EmpresasNueva().size());
  EXPECT_EQ(names.back(), "FE_DECIMALES");
  EXPECT_EQ(ReadRows(Plantilla(), "SEmpresas"), std::vector<TRow>{kPlantilla});
  EXPECT_FALSE(Guardado(inst.Field()));
  ExpectClosed();

  // The registry of the new version, carried again, stays as it is.
  form.RebuildEmpresas();
  // A second run over the registry that is already in the new layout gives the same record.
  EXPECT_EQ(ReadRows(inst.Field(), "SEmpresas"), std::vector<TRow>{kLlevada});
}

TEST_F(EmpresasTest, AnInstallationWithoutRegistryGetsTheTemplates) {
  // Without a registry, the template's files are copied so that the data file is identical byte
  // for byte.
  form.RebuildEmpresas();
  EXPECT_EQ(ReadRows(inst.Field(), "SEmpresas"), std::vector<TRow>{kPlantilla});
  EXPECT_EQ(inst.Read("SEmpresas.DAT"), inst.Read("Rovalenti22/SEmpresas.dat"));
}

TEST_F(EmpresasTest, AClientStationReplacesItsOwnRegistryAndLeavesTheServersAlone) {
  inst.MakeDir("Servidor");
  inst.Write("Servidor/viRerir.exe", "exe");
  const std::string servidor = inst.Field() + "SERVIDOR\\";
  Registro(servidor, {Merge(kEmpresa, {{"FE_NOMBRE", std::string("Del servidor")}})});
  const std::vector<TRow> delServidor = ReadRows(servidor, "SEmpresas");
  Registro(inst.Field(), {kEmpresa});
  // Choosing item 1 and pointing Edit_DirectorioKW at the server directory must still make the
  // rebuild replace only the local registry; the server's rows stay as they were read before.
  form.RadioGroup1.ItemIndex = 1;
  form.RadioGroup1Click();
  form.Edit_DirectorioKW.SetText(servidor);

  form.RebuildEmpresas();
  EXPECT_EQ(ReadRows(inst.Field(), "SEmpresas"), std::vector<TRow>{kLlevada});
  EXPECT_EQ(ReadRows(servidor, "SEmpresas"), delServidor);
}

TEST_F(EmpresasTest, AFailureAfterTheTemplateCopyPutsTheRegistryBack) {
  // A template without one of the connection settings: the carry-over
  // fails once the template has replaced the registry.
  std::filesystem::remove_all(inst.Disk("Rovalenti22"));
  inst.MakeDir("Rovalenti22");
  // Dropping FE_PASSWORDBD from the template makes the carry-over fail after the template has
  // taken the registry's place.
  std::vector<TColumn> sinClave = EmpresasNueva();
  sinClave.erase(std::find_if(sinClave.begin(), sinClave.end(),
                              [](const TColumn& c) { return c.Name == "FE_PASSWORDBD"; }));
  CreateTable(Plantilla(), "SEmpresas", sinClave, "FE_CODIGO");
  // Two companies, 7 and 8, so the restored registry must bring back more than one row.
  Registro(inst.Field(), {kEmpresa, Merge(kEmpresa, {{"FE_CODIGO", int32_t{8}}})});
  const std::vector<TRow> before = ReadRows(inst.Field(), "SEmpresas");
  const std::string bytes = inst.Read("SEmpresas.dat");

  try {
    form.RebuildEmpresas();
    FAIL() << "no error";
  } catch (const ErrorHandles& e) {
    // The error must name the missing field, and a new line must say that the registry stayed as
    // it was.
    const std::string text = os::Cp1252ToUtf8(e.what());
    EXPECT_NE(text.find("FE_PASSWORDBD"), std::string::npos) << text;
    EXPECT_NE(text.find("\nEl registro de empresas " + inst.Field() + "SEmpresas.Dat quedó como estaba."),
              std::string::npos)
        << text;
  }
  EXPECT_EQ(ReadRows(inst.Field(), "SEmpresas"), before);
  // The registry must be restored byte for byte with no saved copy left beside it, not just
  // rebuilt with equal rows.
  EXPECT_EQ(inst.Read("SEmpresas.dat"), bytes);
  EXPECT_FALSE(Guardado(inst.Field()));
  ExpectClosed();
}

TEST_F(EmpresasTest, TheRegistrySavedByAnInterruptedRunIsWhereTheCompanysRecordComesFrom) {
  // The run stopped after the template had replaced the registry: the
  // registry as it was is the saved copy beside it.
  Registro(inst.Field(), {kEmpresa});
  // This rebuilds the state of an interrupted run by hand. The old registry is renamed to
  // SEmpresasAnterior and the template is copied into its place.
  for (const char* ext : {".dat", ".idx", ".blb"}) {
    std::filesystem::rename(inst.Disk(std::string("SEmpresas") + ext),
                            inst.Disk(std::string("SEmpresasAnterior") + ext));
    std::filesystem::copy_file(inst.Disk(std::string("Rovalenti22/SEmpresas") + ext),
                               inst.Disk(std::string("SEmpresas") + ext));
  }
  // The company's record must come from the saved copy, not from the template now in place, and
  // the saved copy must be gone afterwards.
  form.RebuildEmpresas();
  EXPECT_EQ(ReadRows(inst.Field(), "SEmpresas"), std::vector<TRow>{kLlevada});
  EXPECT_FALSE(Guardado(inst.Field()));
}

}  // namespace
}  // namespace vorlex::test
