// The configuration and deployment steps over real tables of an installation
// in a scratch directory: the settings of "SSistema", the payables field
// check, a client station's customisation record and the statistics reset,
// each opened on the window's own table components.
#include <gtest/gtest.h>

#include "driver/TablaDriver.h"
#include "driver/driverfixture.h"
#include "plumbingfixture.h"

namespace vorlex::test {
namespace {

constexpr size_t kRecord = 34810;  // the customisation record

// A form that records the helper programs it would start.
class TProgramasForm : public TUnitRovalenti4Form {
 public:
  std::vector<std::pair<std::string, std::string>> Started;
  void IniciarPrograma(const std::string& programa, const std::string& parametro) override {
    Started.emplace_back(programa, parametro);
  }
};

// Meter positions and refreshes the form reports.
class TMeterView : public TRovalentiView {
 public:
  explicit TMeterView(TUnitRovalenti4Form& form) : FForm(form) { FForm.SetView(this); }
  ~TMeterView() override { FForm.SetView(nullptr); }
  std::vector<int> Positions;
  void Refresh(TRefresh part) override {
    if (part == TRefresh::Meter) Positions.push_back(FForm.Pb1.Position);
  }

 private:
  TUnitRovalenti4Form& FForm;
};

class PasosTest : public PlumbingTest {
 protected:
  PasosTest() {
    form.FormCreate();
    form.Directorio_Datos.SetText(Datos());
  }
  // Directories as the form shows them: upper case, with the product's
  // separators, while the disk has them in mixed case.
  std::string Datos() const { return inst.Field() + "EMPRE001\\DATA\\"; }

  TInstallation inst;
  TProgramasForm form;
};

// "SSistema" of a version before the tax-discount settings.
const std::vector<TColumn> kSistemaAnterior = {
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
};

TEST_F(PasosTest, TheSettingsOfAnEarlierVersionAreFilledInAndStored) {
  CreateTable(Datos(), "SSistema", kSistemaAnterior, "CODIGO");
  AppendRows(Datos(), "SSistema",
             {{{"CODIGO", int32_t{1}},
               {"DECIMALES_CANTIDAD", int32_t{0}},
               {"DECIMALESXDEFECTO", int32_t{3}},
               {"MODO_IVA", std::string("5")},
               {"NO_CONSECUTIVO", int32_t{40}},
               {"IMPUESTO1", std::string("IVA")}}});

  form.UpdateConfiguracion(0);
  EXPECT_TRUE(form.ConfigAnterior);
  EXPECT_FALSE(form.TSource->Active());

  // The structure reconciliation brings the new fields, on the window's
  // component: its alteration moves the panel's meter.
  TMeterView view(form);
  TVORLEXTable& source = *form.TSource;
  source.SetDatabaseName(Datos());
  source.SetTableName("SSistema");
  source.FieldDefs().Update();
  source.IndexDefs().Update();
  source.FieldDefs().Add("MTO_DCTOIVA", ftFloat);
  source.FieldDefs().Add("MTO_TOPEDCTOIVA", ftFloat);
  source.AlterTable(0, 1, 0, false, "", "", 4096, 512, -1, "", std::nullopt, "", "", true);
  ASSERT_FALSE(view.Positions.empty());
  EXPECT_EQ(view.Positions.back(), 100);

  // An earlier use left the component open and read-only: the step still
  // gets its table for writing.
  source.SetTableName("SSistema");
  source.SetReadOnly(true);
  source.Open();

  form.UpdateConfiguracion(1);
  EXPECT_FALSE(form.TSource->Active());
  const std::vector<TRow> rows = ReadRows(Datos(), "SSistema");
  ASSERT_EQ(rows.size(), 1u);
  const TRow expected = {{"CODIGO", int32_t{1}},
                         {"DECIMALES_CANTIDAD", int32_t{3}},
                         {"DECIMALESXDEFECTO", int32_t{3}},
                         {"MODO_IVA", std::string("0")},
                         {"NO_CONSECUTIVO", int32_t{1}},
                         {"NO_RETENCIONPROVEEDOR", int32_t{1}},
                         {"NO_RETENCIONESPECIAL", int32_t{1}},
                         {"NO_CAUSACION", int32_t{1}},
                         {"TIPOCOSTO", std::string("0")},
                         {"PORCENT_ESPECIAL", 75.0},
                         {"TIPO_PERSONAJURIDICA", std::string("1")},
                         {"IMPUESTO1", std::string("I.V.A(%)")},
                         {"MTO_DCTOIVA", 2.0},
                         {"MTO_TOPEDCTOIVA", 200000.0}};
  EXPECT_EQ(rows[0], expected);

  // The next run finds the settings current and changes nothing.
  form.UpdateConfiguracion(0);
  EXPECT_FALSE(form.ConfigAnterior);
  form.UpdateConfiguracion(1);
  EXPECT_EQ(ReadRows(Datos(), "SSistema"), rows);
}

TEST_F(PasosTest, AMissingSettingsTableStopsTheStepNamingItsDirectory) {
  try {
    form.UpdateConfiguracion(0);
    FAIL() << "no error";
  } catch (const ErrorHandles& e) {
    EXPECT_EQ(std::string(e.what()),
              "No se puede abrir la tabla : " + Datos() +
                  "SSistema (VORLEX Engine Error # 11010 Table or backup file 'SSistema' does not exist)");
  }
  EXPECT_FALSE(form.TSource->Active());
}

TEST_F(PasosTest, TheTemplateConverterStartsOnlyForPayablesWithoutTheCurrentField) {
  for (const bool current : {false, true}) {
    SCOPED_TRACE(current);
    std::vector<TColumn> columns = {{"FCP_NUMERO", ftInteger}};
    if (current) columns.push_back({"FCP_DOCUMENTOAFECTADO", ftString, 20});
    CreateTable(Datos(), "SCuentasxPagar", columns, "FCP_NUMERO");
    form.Started.clear();
    form.UpdateUsuariosyPlantillas();
    EXPECT_FALSE(form.TVerify->Active());
    if (current) {
      EXPECT_TRUE(form.Started.empty());
    } else {
      ASSERT_EQ(form.Started.size(), 1u);
      EXPECT_EQ(form.Started[0], std::make_pair(std::string("ConvertPlantillas.EXE"), Datos()));
    }
    // The table is free again: it can be replaced.
    TVORLEXTable table;
    table.SetDatabaseName(Datos());
    table.SetTableName("SCuentasxPagar");
    table.DeleteTable();
  }
}

const std::vector<TColumn> kEmpresas = {{"FE_CODIGO", ftInteger}, {"FE_ESTADISTICAS", ftBlob}};

TEST_F(PasosTest, AClientStationStoresTheCustomisationRecordInItsRegistry) {
  std::string record(kRecord, '\0');
  for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<char>(i * 7 + i / 251);
  inst.Write("Servidor/viRerir.kw", record + "cola que no es del registro");
  CreateTable(inst.Field(), "SEmpresas", kEmpresas, "FE_CODIGO");
  AppendRows(inst.Field(), "SEmpresas",
             {{{"FE_CODIGO", int32_t{1}}, {"FE_ESTADISTICAS", Pattern(90000, 3)}},
              {{"FE_CODIGO", int32_t{2}}}});
  form.RadioGroup1.ItemIndex = 1;
  form.Edit_DirectorioKW.SetText(inst.Field() + "SERVIDOR");

  form.ActualizarArchivoPersonalizacion();
  EXPECT_EQ(inst.Read("viRerir.kw"), record);
  EXPECT_FALSE(form.SEmpresas->Active());
  const std::vector<TRow> rows = ReadRows(inst.Field(), "SEmpresas");
  ASSERT_EQ(rows.size(), 2u);
  // The longer value it replaced is gone entirely; the other company is
  // untouched.
  EXPECT_EQ(rows[0].at("FE_ESTADISTICAS"), TVariant(Bytes(record)));
  EXPECT_EQ(rows[0].at("FE_CODIGO"), TVariant(int32_t{1}));
  EXPECT_EQ(rows[1], (TRow{{"FE_CODIGO", int32_t{2}}}));

  // The station's own registry keeps the record at the end of the run.
  form.ReiniciarEstadisticasEmpresa();
  form.Edit_DirectorioKW.SetText(inst.Field());
  form.ReiniciarEstadisticasEmpresa();
  EXPECT_EQ(ReadRows(inst.Field(), "SEmpresas"), rows);
}

TEST_F(PasosTest, TheStatisticsResetEmptiesTheFirstCompanysStatisticsOnly) {
  CreateTable(inst.Field(), "SEmpresas", kEmpresas, "FE_CODIGO");
  form.Edit_DirectorioKW.SetText(inst.Field());

  // A registry without a company gets no record.
  form.ReiniciarEstadisticasEmpresa();
  EXPECT_TRUE(ReadRows(inst.Field(), "SEmpresas").empty());

  AppendRows(inst.Field(), "SEmpresas",
             {{{"FE_CODIGO", int32_t{1}}, {"FE_ESTADISTICAS", Pattern(5000, 1)}},
              {{"FE_CODIGO", int32_t{2}}, {"FE_ESTADISTICAS", Pattern(700, 2)}}});
  form.ReiniciarEstadisticasEmpresa();
  EXPECT_FALSE(form.TSource->Active());
  EXPECT_EQ(ReadRows(inst.Field(), "SEmpresas"),
            (std::vector<TRow>{{{"FE_CODIGO", int32_t{1}}},
                               {{"FE_CODIGO", int32_t{2}}, {"FE_ESTADISTICAS", Pattern(700, 2)}}}));
}

TEST_F(PasosTest, EveryComponentReportsAlterAndRepairProgressOnTheMeter) {
  TMeterView view(form);
  int percent = 10;
  for (const auto* slot : {&form.TSource, &form.TOrigen, &form.TDestino, &form.TVerify, &form.TInvDep,
                           &form.SEmpresas}) {
    ASSERT_TRUE(*slot);
    TVORLEXTable& component = **slot;
    component.OnAlterProgress(component, static_cast<uint16_t>(percent));
    component.OnRepairProgress(component, "Verifying indexes", static_cast<uint16_t>(percent + 1));
    percent += 10;
  }
  EXPECT_EQ(view.Positions, (std::vector<int>{10, 11, 20, 21, 30, 31, 40, 41, 50, 51, 60, 61}));
  EXPECT_TRUE(form.CostosTables);
}

}  // namespace
}  // namespace vorlex::test
