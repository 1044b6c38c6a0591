// rovalenti-update over a small installation of real tables, with the
// converter of the program: a company of the earlier version goes through the
// whole run and comes out with the structures, registry, menus and
// configuration of its templates.
#include <gtest/gtest.h>

#include <sstream>

#include "app/UpdateCommand.h"
#include "converter/UnitConvertVORLEX.h"
#include "driver/EmpresasUsuarios.h"
#include "driver/driverfixture.h"
#include "plumbing/plumbingfixture.h"

namespace vorlex::test {
namespace {

// The settings table of both the company and the template. The template's copy adds NUEVO_AJUSTE.
const std::vector<TColumn> kSistema = {
    {"CODIGO", ftInteger},
    {"DECIMALES_CANTIDAD", ftInteger},
    {"DECIMALESXDEFECTO", ftInteger},
    {"MODO_IVA", ftString, 1},
    {"NO_CONSECUTIVO", ftInteger},
    {"NO_RETENCIONPROVEEDOR", ftInteger},
    {"NO_RETENCIONESPECIAL", ftInteger},
    {"NO_CAUSACION", ftInteger},
    {"TIPOCOSTO", ftString, 1},
    {"PORCENT_ESPECIAL", ftFloat},
    {"TIPO_PERSONAJURIDICA", ftString, 1},
    {"IMPUESTO1", ftString, 20},
    {"MTO_DCTOIVA", ftFloat},
    {"MTO_TOPEDCTOIVA", ftFloat},
};
// The one settings row. After the restructure it must read back unchanged.
const TRow kSistemaActual = {{"CODIGO", int32_t{1}},
                             {"DECIMALES_CANTIDAD", int32_t{2}},
                             {"DECIMALESXDEFECTO", int32_t{2}},
                             {"MODO_IVA", std::string("1")},
                             {"NO_CONSECUTIVO", int32_t{40}},
                             {"NO_RETENCIONPROVEEDOR", int32_t{3}},
                             {"NO_RETENCIONESPECIAL", int32_t{4}},
                             {"NO_CAUSACION", int32_t{5}},
                             {"TIPOCOSTO", std::string("2")},
                             {"PORCENT_ESPECIAL", 50.0},
                             {"TIPO_PERSONAJURIDICA", std::string("2")},
                             {"IMPUESTO1", std::string("IVA")},
                             {"MTO_DCTOIVA", 3.0},
                             {"MTO_TOPEDCTOIVA", 1000.0}};

// The users table, identical in the company and the template. Only its rows differ.
const std::vector<TColumn> kUsuarios = {{"CODIGO", ftInteger},
                                        {"NameMenuADM", ftMemo},
                                        {"AccesoRestaurant", ftBoolean},
                                        {"StatusPOS", ftInteger},
                                        {"StatusRep", ftInteger}};

// Takes `columns` by value and appends to the copy, so the constant tables it is given stay
// unchanged.
std::vector<TColumn> Plus(std::vector<TColumn> columns, const std::vector<TColumn>& more) {
  columns.insert(columns.end(), more.begin(), more.end());
  return columns;
}

// Creates the template tree (Rovalenti22 with DATA/ANULACIONES and FileConfig) and the company's
// Anulaciones folder before each test adds its tables.
class UpdateRunTest : public PlumbingTest {
 protected:
  UpdateRunTest() {
    inst.MakeDir("Rovalenti22/DATA/ANULACIONES");
    inst.MakeDir("Rovalenti22/FileConfig");
    inst.MakeDir("Empre001/Data/Anulaciones");
  }
  // The directories are written in field form: upper case, backslashes and a trailing separator.
  // For example, Datos() is Instalacion() + "EMPRE001\\DATA\\".
  std::string Instalacion() const { return inst.Field(); }
  std::string Datos() const { return inst.Field() + "EMPRE001\\DATA\\"; }
  std::string Configuracion() const { return inst.Field() + "EMPRE001\\FILECONFIG\\"; }
  std::string Plantilla(const std::string& rel) const { return inst.Field() + "ROVALENTI22\\" + rel; }

  TInstallation inst;
};

TEST_F(UpdateRunTest, ACompanyOfTheEarlierVersionComesOutWithItsTemplatesStructuresRegistryMenusAndSettings) {
  // Company registry: the earlier version has no connection settings.
  const std::vector<TColumn> empresas = {
      {"FE_CODIGO", ftInteger}, {"FE_NOMBRE", ftString, 40}, {"FE_ESTADISTICAS", ftBlob}};
  // The company registry at the installation root, with one company (7) that has statistics data.
  CreateTable(Instalacion(), "SEmpresas", empresas, "FE_CODIGO");
  AppendRows(Instalacion(), "SEmpresas",
             {{{"FE_CODIGO", int32_t{7}},
               {"FE_NOMBRE", std::string("Mi Empresa")},
               {"FE_ESTADISTICAS", Pattern(900, 1)}}});
  // The template registry adds the connection fields and FE_MONEDA. Its one row supplies the
  // values that company 7 must take.
  CreateTable(Plantilla(""), "SEmpresas", Plus(Plus(empresas, kConexion), {{"FE_MONEDA", ftString, 10}}),
              "FE_CODIGO");
  AppendRows(Plantilla(""), "SEmpresas",
             {{{"FE_CODIGO", int32_t{1}},
               {"FE_NOMBRE", std::string("Plantilla")},
               {"FE_HOSTNAME", std::string("servidor")},
               {"FE_MAINPORT", int32_t{9000}},
               {"FE_TIPOCONEXION", true},
               {"FE_MONEDA", std::string("Bs")}}});

  // Data tables: one that lacks a field and an index, settings that lack a
  // field, tables the company does not have, the payables of the current
  // version, the users.
  CreateTable(Datos(), "SClientes", {{"CODIGO", ftInteger}, {"NOMBRE", ftString, 30}}, "CODIGO");
  AppendRows(Datos(), "SClientes", {{{"CODIGO", int32_t{1}}, {"NOMBRE", std::string("Ana")}}});
  // The template's SClientes adds the EMAIL field and the PorNombre index, which the company's
  // copy lacks.
  CreateTable(Plantilla("DATA\\"), "SClientes",
              {{"CODIGO", ftInteger}, {"NOMBRE", ftString, 30}, {"EMAIL", ftString, 60}}, "CODIGO",
              {{"PorNombre", "NOMBRE"}});
  CreateTable(Datos(), "SSistema", kSistema, "CODIGO");
  AppendRows(Datos(), "SSistema", {kSistemaActual});
  CreateTable(Plantilla("DATA\\"), "SSistema", Plus(kSistema, {{"NUEVO_AJUSTE", ftInteger}}), "CODIGO");
  CreateTable(Plantilla("DATA\\"), "SNuevo", {{"CODIGO", ftInteger}}, "CODIGO");
  // A table in a subfolder. It must reach the company's Anulaciones folder.
  CreateTable(Plantilla("DATA\\ANULACIONES\\"), "SAnulada", {{"CODIGO", ftInteger}}, "CODIGO");
  CreateTable(Datos(), "SCuentasxPagar", {{"FCP_NUMERO", ftInteger}, {"FCP_DOCUMENTOAFECTADO", ftString, 20}},
              "FCP_NUMERO");
  CreateTable(Datos(), "SUsuarios", kUsuarios, "CODIGO");
  // After the run this menu reads "Ventas0\r\nCompras1\r\n". It has the template's entries and
  // spelling, keeps the company's digit on the entry they share, and drops Viejo1, which the
  // template lacks.
  AppendRows(Datos(), "SUsuarios",
             {{{"CODIGO", int32_t{1}},
               {"NameMenuADM", std::string("VENTAS0\r\nViejo1\r\n")},
               {"AccesoRestaurant", false},
               {"StatusPOS", int32_t{3}}}});
  CreateTable(Plantilla("DATA\\"), "SUsuarios", kUsuarios, "CODIGO");
  AppendRows(Plantilla("DATA\\"), "SUsuarios",
             {{{"CODIGO", int32_t{1}}, {"NameMenuADM", std::string("Ventas1\r\nCompras1\r\n")}}});

  // A configuration table without one of the template's records.
  const std::vector<TColumn> config = {{"FS_CAMPO", ftString, 20}, {"FS_VALOR", ftString, 30}};
  // The company's record A holds "mio". The template has A = "plantilla" and also B = "nuevo".
  // After the run A keeps "mio" and B is added.
  CreateTable(Configuracion(), "SConfigVentas", config, "FS_CAMPO");
  AppendRows(Configuracion(), "SConfigVentas",
             {{{"FS_CAMPO", std::string("A")}, {"FS_VALOR", std::string("mio")}}});
  CreateTable(Plantilla("FILECONFIG\\"), "SConfigVentas", config, "FS_CAMPO");
  AppendRows(Plantilla("FILECONFIG\\"), "SConfigVentas",
             {{{"FS_CAMPO", std::string("A")}, {"FS_VALOR", std::string("plantilla")}},
              {{"FS_CAMPO", std::string("B")}, {"FS_VALOR", std::string("nuevo")}}});

  // The program's own form and converter.
  TUnitRovalenti4Form form;
  // The program's own form and converter replace the recording form. The converter must be
  // attached before the run.
  TUnitConvertVORLEXForm converter;
  form.UnitConvertVORLEXForm = &converter;
  std::ostringstream out, err;
  // Uses ASSERT so that a failed run stops the test before the tables are read, with the error
  // text in the failure message.
  ASSERT_EQ(RunUpdateCommand({}, form, out, err, false), kUpdateSucceeded) << err.str();
  EXPECT_EQ(err.str(), "");
  // RunStep is 21 after the complete run.
  EXPECT_EQ(form.RunStep(), 21);

  // Steps 7 and 8: the company's record on the new registry, with the
  // template's connection settings and new fields; its statistics were
  // reset at the end of the run.
  TRow empresa = {{"FE_CODIGO", int32_t{7}},
                  {"FE_NOMBRE", std::string("Mi Empresa")},
                  {"FE_HOSTNAME", std::string("servidor")},
                  {"FE_MAINPORT", int32_t{9000}},
                  {"FE_TIPOCONEXION", true},
                  {"FE_MONEDA", std::string("Bs")}};
  // Only company 7 is in the registry; the template's row 1 is not copied in.
  const std::vector<TRow> registro = ReadRows(Instalacion(), "SEmpresas");
  ASSERT_EQ(registro.size(), 1u);
  for (const auto& [field, value] : empresa) EXPECT_EQ(registro[0].at(field), value) << field;
  // The reset statistics leave no value in the row that was read.
  EXPECT_EQ(registro[0].count("FE_ESTADISTICAS"), 0u);
  // No SEmpresasAnterior.Dat file is left behind at the installation root.
  EXPECT_FALSE(os::FileExists(Instalacion() + "SEmpresasAnterior.Dat"));

  // Step 12: the missing configuration record.
  EXPECT_EQ(ReadRows(Configuracion(), "SConfigVentas"),
            (std::vector<TRow>{{{"FS_CAMPO", std::string("A")}, {"FS_VALOR", std::string("mio")}},
                               {{"FS_CAMPO", std::string("B")}, {"FS_VALOR", std::string("nuevo")}}}));

  // Step 13: tables copied in and restructured, settings kept, menus rebuilt.
  const TStructure clientes = ReadStructure(Datos(), "SClientes");
  // The fields are CODIGO, NOMBRE and the new EMAIL, which is added at the end. The two indexes
  // are the key and PorNombre.
  ASSERT_EQ(clientes.Fields.size(), 3u);
  EXPECT_EQ(clientes.Fields[2].Name, "EMAIL");
  ASSERT_EQ(clientes.Indexes.size(), 2u);
  EXPECT_EQ(clientes.Indexes[1].Name, "PorNombre");
  // The existing row keeps its values; the new EMAIL field holds nothing.
  EXPECT_EQ(ReadRows(Datos(), "SClientes"),
            (std::vector<TRow>{{{"CODIGO", int32_t{1}}, {"NOMBRE", std::string("Ana")}}}));
  EXPECT_EQ(ReadStructure(Datos(), "SSistema").Fields.back().Name, "NUEVO_AJUSTE");
  EXPECT_EQ(ReadRows(Datos(), "SSistema"), std::vector<TRow>{kSistemaActual});
  // SNuevo, which the company lacked, is copied in together with its index file.
  EXPECT_TRUE(os::FileExists(Datos() + "SNuevo.IDX"));
  EXPECT_TRUE(os::FileExists(Datos() + "ANULACIONES\\SAnulada.DAT"));
  // Besides the rebuilt menu, the run sets AccesoRestaurant to true and StatusPOS from 3 to 0, and
  // it gives StatusRep 0.
  EXPECT_EQ(ReadRows(Datos(), "SUsuarios"),
            (std::vector<TRow>{{{"CODIGO", int32_t{1}},
                                {"NameMenuADM", std::string("Ventas0\r\nCompras1\r\n")},
                                {"AccesoRestaurant", true},
                                {"StatusPOS", int32_t{0}},
                                {"StatusRep", int32_t{0}}}}));
  // No .DBK, .IBK or .BBK file is left in the data or configuration folder.
  for (const char* mask : {"*.DBK", "*.IBK", "*.BBK"}) {
    EXPECT_TRUE(os::FindFiles(Datos() + mask, false).empty()) << mask;
    EXPECT_TRUE(os::FindFiles(Configuracion() + mask, false).empty()) << mask;
  }
  // The reconciliation's progress reached the output.
  EXPECT_NE(out.str().find("Actualizando archivo SClientes.DAT"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("Actualizando archivo SConfigVentas.DAT"), std::string::npos) << out.str();
}

}  // namespace
}  // namespace vorlex::test
