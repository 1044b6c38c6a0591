// The history tables of the closed periods over real tables: the walk over
// the period directories, each history table brought to its template of
// "Rovalenti22\HISTORIA\" or copied from it, and the book dates of the
// purchases.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "driver/driverfixture.h"
#include "engine/errors/errors.h"
#include "plumbingfixture.h"

namespace vorlex::test {
namespace {

using R = TUnitRovalenti4Form::TRunResult;

// The path uses the disk's mixed case and forward slashes for the installation helpers;
// Plantilla() gives the form's spelling of the same directory.
constexpr const char* kPlantilla = "Rovalenti22/HISTORIA";

// The template tables in processing order; the date correction comes after
// the fourth.
const std::vector<std::string> kTablas = {
    "SOperacionInv",     "SDetalleInv",    "SDetalleVenta",       "SDetalleCompra", "Scuentasxcobrar",
    "SRetencioncliente", "Scuentasxpagar", "SRetencionProveedor", "SAdmCuentas",    "SinvDep"};

// Every table but the operations has this layout in the tests.
const std::vector<TColumn> kDetalle = {{"FD_ID", ftInteger}, {"FD_DOC", ftString, 10}, {"FD_MONTO", ftFloat}};
// Type, emission date and book date are the fields the purchase-date correction reads and writes.
const std::vector<TColumn> kOperaciones = {{"FTI_ID", ftInteger},
                                           {"FTI_TIPO", ftInteger},
                                           {"FTI_NUMERO", ftString, 10},
                                           {"FTI_FECHAEMISION", ftDate},
                                           {"FTI_FECHALIBRO", ftDate}};

// An empty Name stands for the primary index, as the engine reports it.
struct TIndice {
  std::string Name;
  std::string Fields;
  TIndexOptions Options;
};

// Fields and indexes are declared on the component and then created in one call. Each index can
// carry its own options, such as ixDescending or ixUnique.
void CreateIndexed(const std::string& database, const std::string& name, const std::vector<TColumn>& columns,
                   const std::vector<TIndice>& indexes) {
  TVORLEXTable table;
  table.SetDatabaseName(database);
  table.SetTableName(name);
  for (const TColumn& c : columns) table.FieldDefs().Add(c.Name, c.Type, c.Size);
  for (const TIndice& i : indexes) table.IndexDefs().Add(i.Name, i.Fields, i.Options);
  table.CreateTable(0, 1, 0, false, "", "", 4096, 512, 0, "", std::nullopt, "", "");
}

// "NAME:type" of every field, in table order.
std::vector<std::string> FieldsOf(const std::string& database, const std::string& name) {
  TVORLEXTable table;
  table.SetDatabaseName(database);
  table.SetTableName(name);
  // Update reads the definitions stored with the table, so the list reflects the files on disk.
  table.FieldDefs().Update();
  std::vector<std::string> fields;
  for (int i = 0; i < table.FieldDefs().Count(); ++i)
    fields.push_back(table.FieldDefs()[i].Name() + ":" +
                     std::string(FieldTypeName(table.FieldDefs()[i].DataType())));
  return fields;
}

// "NAME=fields" of every index, the primary first; " desc" marks a
// descending one.
std::vector<std::string> IndexesOf(const std::string& database, const std::string& name) {
  TVORLEXTable table;
  table.SetDatabaseName(database);
  table.SetTableName(name);
  table.IndexDefs().Update();
  std::vector<std::string> indexes;
  for (int i = 0; i < table.IndexDefs().Count(); ++i)
    indexes.push_back(table.IndexDefs()[i].Name() + "=" + table.IndexDefs()[i].Fields() +
                      (table.IndexDefs()[i].Options().Contains(ixDescending) ? " desc" : ""));
  return indexes;
}

// What the panel showed: each text it was shown with, each new label, each
// meter position, and whether it was visible at the end.
class TPanelView : public TRovalentiView {
 public:
  // Registration works as in the other panel views: the view must not outlive the form.
  explicit TPanelView(TUnitRovalenti4Form& form) : FForm(form) { FForm.SetView(this); }
  ~TPanelView() override { FForm.SetView(nullptr); }
  std::vector<std::string> Shown, Labels;
  std::vector<int> Meter;
  void Refresh(TRefresh part) override {
    // Unlike a Message refresh, showing the panel is recorded only in Shown. Texts are converted
    // from the single-byte encoding so expectations can use accented literals.
    if (part == TRefresh::ProgressPanel) Shown.push_back(os::Cp1252ToUtf8(FForm.LabelMessage));
    if (part == TRefresh::Message) Labels.push_back(os::Cp1252ToUtf8(FForm.LabelMessage));
    if (part == TRefresh::Meter) Meter.push_back(FForm.Pb1.Position);
  }

 private:
  TUnitRovalenti4Form& FForm;
};

class HistoricosTest : public PlumbingTest {
 protected:
  HistoricosTest() {
    // The template directory is made before FormCreate so it exists when the form starts.
    inst.MakeDir(kPlantilla);
    form.FormCreate();
  }
  // Directories as the form names them (upper case, the product's
  // separators) while the disk has them in mixed case.
  std::string Historia() const { return inst.Field() + "EMPRE001\\HISTORIA\\"; }
  // The period name is upper-cased as the form writes it: "Periodo1" becomes Historia() +
  // "PERIODO1\\".
  std::string Periodo(const std::string& name) const { return Historia() + UpperCase(name) + "\\"; }
  std::string Plantilla() const { return inst.Field() + "ROVALENTI22\\HISTORIA\\"; }
  bool EnPeriodo(const std::string& periodo, const std::string& file) const {
    // The check goes by the disk's mixed-case path, with the file name as given, such as
    // "HIST_SDetalleCompra.dat".
    return inst.Exists("Empre001/Historia/" + periodo + "/" + file);
  }
  std::vector<std::string> Respaldos(const std::string& periodo) const {
    std::vector<std::string> found;
    // The directory is listed directly, and extensions are upper-cased before comparing, so ".dbk"
    // counts as a backup too.
    for (const auto& e : std::filesystem::directory_iterator(inst.Disk("Empre001/Historia/" + periodo))) {
      const std::string ext = UpperCase(e.path().extension().string());
      if (ext == ".DBK" || ext == ".IBK" || ext == ".BBK") found.push_back(e.path().filename().string());
    }
    return found;
  }

  void CreateTemplate(const std::string& name) {
    // The operations template gets the document key index over type and number. Every other
    // template uses the detail layout with PORDOC.
    if (name == "SOperacionInv")
      CreateIndexed(Plantilla(), name, kOperaciones,
                    {{"", "FTI_ID", {ixPrimary, ixUnique}}, {"FTI_KEYDOCUMENTO", "FTI_TIPO;FTI_NUMERO", {}}});
    else
      CreateTable(Plantilla(), name, kDetalle, "FD_ID", {{"PORDOC", "FD_DOC"}});
  }

  TInstallation inst;
  TUnitRovalenti4Form form;
};

// ---- the period walk -----------------------------------------------------------------

// Records the tables a period walk asks for instead of doing them.
class TPeriodosForm : public TUnitRovalenti4Form {
 public:
  std::vector<std::string> Calls;
  void CompararArchivos(const std::string& plantilla, const std::string& periodo,
                        const std::string& historia) override {
    // Format: period path, history table name, '<', template name.
    Calls.push_back(periodo + historia + "<" + plantilla);
  }
  void UpdateOperacionesDeCompra(const std::string& periodo, const std::string& tabla) override {
    Calls.push_back(periodo + tabla + " compras");
  }
};

TEST_F(HistoricosTest, EveryDirectoryNamedForAPeriodInAnyCaseGetsItsTablesInOrder) {
  // Three names contain "Periodo" in some letter case. Respaldo and Per_iodo do not, and the text
  // file below is not a directory.
  for (const char* dir : {"Cierre_Periodo", "PERIODO_2019", "periodo_2020", "Respaldo", "Per_iodo"})
    inst.MakeDir(std::string("Empre001/Historia/") + dir);
  inst.Write("Empre001/Historia/periodo_notas.txt", "no es un periodo");
  TPeriodosForm walk;
  // The directory is given without a trailing backslash; the expected periods below still have
  // one.
  walk.Directorio_Historia.SetText(inst.Field() + "EMPRE001\\HISTORIA");

  walk.RebuildHistoricos();
  std::vector<std::string> expected;
  for (const char* dir : {"Cierre_Periodo", "PERIODO_2019", "periodo_2020"}) {
    // The expected period keeps the directory's disk spelling, not the upper-cased form that
    // Periodo() builds.
    const std::string periodo = Historia() + dir + "\\";
    for (size_t i = 0; i < kTablas.size(); ++i) {
      // The purchase correction is recorded just before the fifth table, Scuentasxcobrar, and
      // works on the period's HIST_SOperacionInv.
      if (i == 4) expected.push_back(periodo + "HIST_SOperacionInv compras");
      expected.push_back(periodo + "HIST_" + kTablas[i] + "<" + kTablas[i]);
    }
  }
  EXPECT_EQ(walk.Calls, expected);

  // Without period directories there is nothing to do.
  walk.Calls.clear();
  // RESPALDO has no period subdirectories, so the walk makes no call.
  walk.Directorio_Historia.SetText(Historia() + "RESPALDO\\");
  walk.RebuildHistoricos();
  EXPECT_TRUE(walk.Calls.empty());
}

// ---- one history table ------------------------------------------------------------------

TEST_F(HistoricosTest, APeriodWithoutTheTableGetsTheTemplatesCopyAndNothingHappensWithoutATemplate) {
  inst.MakeDir("Empre001/Historia/Periodo1");
  CreateTemplate("SDetalleVenta");
  // The sample row shows that the copy brings the template's records along.
  AppendRows(Plantilla(), "SDetalleVenta", {{{"FD_ID", int32_t{1}}, {"FD_DOC", std::string("MUESTRA")}}});
  // A period table whose template is gone stays as it is.
  CreateTable(Periodo("Periodo1"), "HIST_SAdmCuentas", kDetalle, "FD_ID");
  AppendRows(Periodo("Periodo1"), "HIST_SAdmCuentas", {{{"FD_ID", int32_t{5}}}});

  // Three outcomes: SDetalleVenta is copied from its template. SDetalleCompra has neither template
  // nor table and nothing appears. SAdmCuentas has a table but no template and is left alone.
  form.CompararArchivos("SDetalleVenta", Periodo("Periodo1"), "HIST_SDetalleVenta");
  form.CompararArchivos("SDetalleCompra", Periodo("Periodo1"), "HIST_SDetalleCompra");
  form.CompararArchivos("SAdmCuentas", Periodo("Periodo1"), "HIST_SAdmCuentas");

  EXPECT_EQ(ReadRows(Periodo("Periodo1"), "HIST_SDetalleVenta"), ReadRows(Plantilla(), "SDetalleVenta"));
  // The copy keeps the template's indexes along with its records.
  EXPECT_EQ(IndexesOf(Periodo("Periodo1"), "HIST_SDetalleVenta"),
            (std::vector<std::string>{"=FD_ID", "PORDOC=FD_DOC"}));
  EXPECT_FALSE(EnPeriodo("Periodo1", "HIST_SDetalleCompra.dat"));
  EXPECT_EQ(ReadRows(Periodo("Periodo1"), "HIST_SAdmCuentas"), (std::vector<TRow>{{{"FD_ID", int32_t{5}}}}));
  EXPECT_FALSE(form.TOrigen->Active());
}

// One history table against its template: the columns and indexes of both,
// and the fields and indexes the history table has afterwards.
struct TCaso {
  const char* Name;
  std::vector<TColumn> HistoryColumns;
  std::vector<TIndice> HistoryIndexes;
  std::vector<TColumn> TemplateColumns;
  std::vector<TIndice> TemplateIndexes;
  // False means the history table must keep its index file bytes and the panel must never be
  // shown.
  bool Altered;
  std::vector<std::string> Fields;   // afterwards
  std::vector<std::string> Indexes;  // afterwards
};

const std::vector<TIndice> kIndicesHistoria = {{"", "FD_ID", {ixPrimary, ixUnique}},
                                               {"PORDOC", "FD_DOC", {}}};
const std::vector<std::string> kCamposHistoria = {"FD_ID:ftInteger", "FD_DOC:ftString", "FD_MONTO:ftFloat"};

TEST_F(HistoricosTest, AHistoryTableGainsTheTemplatesMissingFieldsAndIndexesOnly) {
  const std::vector<TColumn> conBarra = {
      {"FD_ID", ftInteger}, {"FD_DOC", ftString, 10}, {"FD_MONTO", ftFloat}, {"FBARRA_TIPO", ftString, 2}};
  // The cases in order: identical tables; type differences alone, which change nothing; a missing
  // field that goes last; a missing descending index added beside the history's own PROPIO;
  // primary and secondary indexes rebuilt over new fields; and names matched regardless of letter
  // case.
  const std::vector<TCaso> casos = {
      {"equal",
       kDetalle,
       kIndicesHistoria,
       kDetalle,
       kIndicesHistoria,
       false,
       kCamposHistoria,
       {"=FD_ID", "PORDOC=FD_DOC"}},
      {"types differ, the bar code type too",
       conBarra,
       kIndicesHistoria,
       {{"FD_ID", ftInteger}, {"FD_DOC", ftString, 30}, {"FD_MONTO", ftInteger}, {"FBARRA_TIPO", ftInteger}},
       kIndicesHistoria,
       false,
       {"FD_ID:ftInteger", "FD_DOC:ftString", "FD_MONTO:ftFloat", "FBARRA_TIPO:ftString"},
       {"=FD_ID", "PORDOC=FD_DOC"}},
      {"missing field goes last",
       kDetalle,
       kIndicesHistoria,
       {{"FD_ID", ftInteger}, {"FD_NUEVO", ftString, 5}, {"FD_DOC", ftString, 10}, {"FD_MONTO", ftFloat}},
       kIndicesHistoria,
       true,
       {"FD_ID:ftInteger", "FD_DOC:ftString", "FD_MONTO:ftFloat", "FD_NUEVO:ftString"},
       {"=FD_ID", "PORDOC=FD_DOC"}},
      {"missing index added, the history's own kept",
       kDetalle,
       {{"", "FD_ID", {ixPrimary, ixUnique}}, {"PORDOC", "FD_DOC", {}}, {"PROPIO", "FD_MONTO;FD_DOC", {}}},
       kDetalle,
       {{"", "FD_ID", {ixPrimary, ixUnique}},
        {"PORDOC", "FD_DOC", {}},
        {"PORMONTO", "FD_MONTO", {ixDescending}}},
       true,
       kCamposHistoria,
       {"=FD_ID", "PORDOC=FD_DOC", "PROPIO=FD_MONTO;FD_DOC", "PORMONTO=FD_MONTO desc"}},
      {"index fields and primary fields differ",
       kDetalle,
       kIndicesHistoria,
       kDetalle,
       {{"", "FD_DOC;FD_ID", {ixPrimary, ixUnique}}, {"PORDOC", "FD_DOC;FD_MONTO", {}}},
       true,
       kCamposHistoria,
       {"=FD_DOC;FD_ID", "PORDOC=FD_DOC;FD_MONTO"}},
      {"index and field names in another letter case",
       kDetalle,
       kIndicesHistoria,
       {{"fd_id", ftInteger}, {"Fd_Doc", ftString, 10}, {"FD_MONTO", ftFloat}},
       {{"", "fd_id", {ixPrimary, ixUnique}}, {"PorDoc", "Fd_Doc", {}}},
       false,
       kCamposHistoria,
       {"=FD_ID", "PORDOC=FD_DOC"}},
  };
  // Both rows fill every field, so any lost value shows in the row comparison.
  const std::vector<TRow> filas = {{{"FD_ID", int32_t{1}}, {"FD_DOC", std::string("A1")}, {"FD_MONTO", 10.5}},
                                   {{"FD_ID", int32_t{2}}, {"FD_DOC", std::string("B2")}, {"FD_MONTO", 3.0}}};
  int n = 0;
  for (const TCaso& caso : casos) {
    SCOPED_TRACE(caso.Name);
    // Each case gets its own period directory, Periodo1, Periodo2 and so on.
    const std::string periodo = "Periodo" + std::to_string(++n);
    inst.MakeDir("Empre001/Historia/" + periodo);
    CreateIndexed(Periodo(periodo), "HIST_SDetalleInv", caso.HistoryColumns, caso.HistoryIndexes);
    AppendRows(Periodo(periodo), "HIST_SDetalleInv", filas);
    // The index file bytes are kept to prove an unaltered table was not rewritten.
    const std::string idx = inst.Read("Empre001/Historia/" + periodo + "/HIST_SDetalleInv.idx");
    // The template directory is wiped and remade so it holds only this case's template.
    std::filesystem::remove_all(inst.Disk(kPlantilla));
    inst.MakeDir(kPlantilla);
    CreateIndexed(Plantilla(), "SDetalleInv", caso.TemplateColumns, caso.TemplateIndexes);

    TPanelView view(form);
    form.CompararArchivos("SDetalleInv", Periodo(periodo), "HIST_SDetalleInv");

    EXPECT_EQ(FieldsOf(Periodo(periodo), "HIST_SDetalleInv"), caso.Fields);
    EXPECT_EQ(IndexesOf(Periodo(periodo), "HIST_SDetalleInv"), caso.Indexes);
    // Every value stays; new fields start empty.
    EXPECT_EQ(ReadRows(Periodo(periodo), "HIST_SDetalleInv"), filas);
    EXPECT_TRUE(Respaldos(periodo).empty());
    EXPECT_FALSE(form.TSource->Active());
    EXPECT_FALSE(form.TOrigen->Active());
    EXPECT_FALSE(form.PanelProgress.Visible);
    ASSERT_FALSE(view.Labels.empty());
    EXPECT_EQ(view.Labels.front(), "Actualizando Histórico : SDetalleInv");
    if (caso.Altered) {
      // An altered table shows the panel exactly once, with the history table's full path.
      EXPECT_EQ(view.Shown, (std::vector<std::string>{"Actualizando archivos históricos ..." +
                                                      Periodo(periodo) + "HIST_SDetalleInv"}));
      // The alteration moves the meter to the end.
      EXPECT_EQ(view.Meter.back(), 100);
    } else {
      EXPECT_TRUE(view.Shown.empty());
      // Unaltered, the index file is byte for byte the same.
      EXPECT_EQ(inst.Read("Empre001/Historia/" + periodo + "/HIST_SDetalleInv.idx"), idx);
    }
  }
}

TEST_F(HistoricosTest, AnAlterationThatWouldDropHistoryStopsTheRunAndLeavesTheTable) {
  struct TPerdidaCaso {
    const char* Name;
    std::vector<TColumn> TemplateColumns;
    std::vector<TIndice> TemplateIndexes;
    const char* Message;
  };
  const std::vector<TPerdidaCaso> casos = {
      {"a new unique index over repeated documents",
       kDetalle,
       {{"", "FD_ID", {ixPrimary, ixUnique}}, {"PORDOC", "FD_DOC", {}}, {"UNICO", "FD_DOC", {ixUnique}}},
       "registros con la clave repetida en el índice UNICO"},
      {"a primary index over repeated documents, with a new field",
       {{"FD_ID", ftInteger}, {"FD_DOC", ftString, 10}, {"FD_MONTO", ftFloat}, {"FD_NUEVO", ftInteger}},
       {{"", "FD_DOC", {ixPrimary, ixUnique}}, {"PORDOC", "FD_DOC", {}}},
       "registros con la clave repetida en el índice Primary"},
  };
  // Both rows share document "A1", so any unique index over FD_DOC would have to drop one of them.
  const std::vector<TRow> filas = {{{"FD_ID", int32_t{1}}, {"FD_DOC", std::string("A1")}},
                                   {{"FD_ID", int32_t{2}}, {"FD_DOC", std::string("A1")}}};
  int n = 0;
  for (const TPerdidaCaso& caso : casos) {
    SCOPED_TRACE(caso.Name);
    const std::string periodo = "Periodo" + std::to_string(++n);
    inst.MakeDir("Empre001/Historia/" + periodo);
    CreateIndexed(Periodo(periodo), "HIST_SDetalleInv", kDetalle, kIndicesHistoria);
    AppendRows(Periodo(periodo), "HIST_SDetalleInv", filas);
    std::filesystem::remove_all(inst.Disk(kPlantilla));
    inst.MakeDir(kPlantilla);
    CreateIndexed(Plantilla(), "SDetalleInv", caso.TemplateColumns, caso.TemplateIndexes);

    try {
      // Both cases must throw before the table is changed. ADD_FAILURE keeps the loop running into
      // the next case.
      form.CompararArchivos("SDetalleInv", Periodo(periodo), "HIST_SDetalleInv");
      ADD_FAILURE() << "no error";
    } catch (const ErrorHandles& e) {
      // The message names the table and the index whose repeated keys would be discarded, then
      // says the table was not modified.
      EXPECT_EQ(os::Cp1252ToUtf8(e.what()), "No se puede actualizar la tabla histórica " + Periodo(periodo) +
                                                "HIST_SDetalleInv: su nueva estructura descartaría " +
                                                caso.Message + ". La tabla no se modificó.");
    }
    // Fields, indexes and both rows are unchanged, and no backup is left.
    EXPECT_EQ(FieldsOf(Periodo(periodo), "HIST_SDetalleInv"), kCamposHistoria);
    EXPECT_EQ(IndexesOf(Periodo(periodo), "HIST_SDetalleInv"),
              (std::vector<std::string>{"=FD_ID", "PORDOC=FD_DOC"}));
    EXPECT_EQ(ReadRows(Periodo(periodo), "HIST_SDetalleInv"), filas);
    EXPECT_TRUE(Respaldos(periodo).empty());
    EXPECT_FALSE(form.PanelProgress.Visible);
    EXPECT_FALSE(form.TSource->Active());
    EXPECT_FALSE(form.TOrigen->Active());
    // The component's data-loss event is back as it was.
    EXPECT_FALSE(form.TSource->OnDataLost);
  }
}

TEST_F(HistoricosTest, AFailedAlterationHidesThePanelAndClosesBothTables) {
  inst.MakeDir("Empre001/Historia/Periodo1");
  CreateTable(Periodo("Periodo1"), "HIST_SDetalleInv", kDetalle, "FD_ID");
  CreateTable(Plantilla(), "SDetalleInv",
              {{"FD_ID", ftInteger}, {"FD_DOC", ftString, 10}, {"FD_MONTO", ftFloat}, {"FD_NUEVO", ftFloat}},
              "FD_ID");
  // Another user has the history table open: it cannot be altered.
  TVORLEXTable otro;
  otro.SetDatabaseName(Periodo("Periodo1"));
  otro.SetTableName("HIST_SDetalleInv");
  otro.Open();

  // The engine's error passes through, yet the panel must be hidden and both form tables closed.
  EXPECT_THROW(form.CompararArchivos("SDetalleInv", Periodo("Periodo1"), "HIST_SDetalleInv"),
               EVORLEXEngineError);
  EXPECT_FALSE(form.PanelProgress.Visible);
  EXPECT_FALSE(form.TSource->Active());
  EXPECT_FALSE(form.TOrigen->Active());
  // The other component is closed before the structure is read again.
  otro.Close();
  EXPECT_EQ(FieldsOf(Periodo("Periodo1"), "HIST_SDetalleInv"), kCamposHistoria);
}

// ---- the purchase dates -------------------------------------------------------------------

TEST_F(HistoricosTest, PurchasesAndPurchaseReturnsTakeALaterEmissionDateAsBookDate) {
  inst.MakeDir("Empre001/Historia/Periodo1");
  CreateIndexed(Periodo("Periodo1"), "HIST_SOperacionInv", kOperaciones,
                {{"", "FTI_ID", {ixPrimary, ixUnique}}, {"FTI_KEYDOCUMENTO", "FTI_TIPO;FTI_NUMERO", {}}});
  // Only the order matters: 43010 is later than 43000.
  const TDateTime antes{43000}, despues{43010};
  // A missing date is left out of the row, so that field stays empty.
  auto operacion = [&](int id, int tipo, std::optional<TDateTime> emision, std::optional<TDateTime> libro) {
    TRow row = {
        {"FTI_ID", int32_t{id}}, {"FTI_TIPO", int32_t{tipo}}, {"FTI_NUMERO", "N" + std::to_string(id)}};
    if (emision) row["FTI_FECHAEMISION"] = *emision;
    if (libro) row["FTI_FECHALIBRO"] = *libro;
    return row;
  };
  const std::vector<TRow> filas = {
      operacion(1, 6, despues, antes),         // purchase: corrected
      operacion(2, 6, antes, despues),         // purchase booked later: kept
      operacion(3, 7, despues, antes),         // purchase return: corrected
      operacion(4, 1, despues, antes),         // a sale: kept
      operacion(5, 8, despues, antes),         // another type: kept
      operacion(6, 7, despues, std::nullopt),  // return without a book date: gets one
      operacion(7, 6, std::nullopt, antes),    // purchase without an emission date: kept
      operacion(8, 7, despues, despues),       // same day: kept
  };
  // Types 6 and 7 each have three records: ids 1, 2, 7 and ids 3, 6, 8.
  AppendRows(Periodo("Periodo1"), "HIST_SOperacionInv", filas);

  TPanelView view(form);
  form.UpdateOperacionesDeCompra(Periodo("Periodo1"), "HIST_SOperacionInv");

  std::vector<TRow> expected = filas;
  // Records 1, 3 and 6 take the later emission date as book date. For id 6 that fills a book date
  // that was empty.
  for (size_t i : {0u, 2u, 5u}) expected[i]["FTI_FECHALIBRO"] = despues;
  EXPECT_EQ(ReadRows(Periodo("Periodo1"), "HIST_SOperacionInv"), expected);
  EXPECT_EQ(view.Shown, (std::vector<std::string>{"Actualizando Operaciones de Compra "}));
  // Purchases are processed first, then returns, with one label per record of each type.
  EXPECT_EQ(view.Labels, (std::vector<std::string>{
                             "Actualizando Compra de Mercancia", "Actualizando Compra de Mercancia",
                             "Actualizando Compra de Mercancia", "Actualizando Devoluciones de compra",
                             "Actualizando Devoluciones de compra", "Actualizando Devoluciones de compra"}));
  // Three records per type move the meter to one third, two thirds and all: 33, 66, 100, once for
  // each pass.
  EXPECT_EQ(view.Meter, (std::vector<int>{33, 66, 100, 33, 66, 100}));
  EXPECT_FALSE(form.PanelProgress.Visible);
  EXPECT_FALSE(form.TSource->Active());
  // The component's index is set back to none afterwards.
  EXPECT_EQ(form.TSource->IndexName(), "");
}

// ---- inside the run ------------------------------------------------------------------------

// A run whose history step does its work; the other steps are recorded.
class THistoriaRunForm : public TRecordingForm {
 public:
  // The recording form logs the step first; the real walk then runs over the periods.
  void RebuildHistoricos() override {
    TRecordingForm::RebuildHistoricos();
    TUnitRovalenti4Form::RebuildHistoricos();
  }
};

TEST_F(HistoricosTest, TheRunConvertsEveryPeriodAndStopsAtOneWithoutOperations) {
  // Every template but the operations one is made, starting from index 1.
  for (size_t i = 1; i < kTablas.size(); ++i) CreateTemplate(kTablas[i]);
  // The first period has its operations; their template is not shipped.
  inst.MakeDir("Empre001/Historia/Periodo_1");
  CreateIndexed(Periodo("Periodo_1"), "HIST_SOperacionInv", kOperaciones,
                {{"", "FTI_ID", {ixPrimary, ixUnique}}, {"FTI_KEYDOCUMENTO", "FTI_TIPO;FTI_NUMERO", {}}});
  inst.Write("Rovalenti22/kwVista.exe", "vista");

  {
    THistoriaRunForm run;
    run.FormCreate();
    // Period_1 has its operations table, so the whole run must complete.
    ASSERT_EQ(run.B_IniciarClick(), R::Completed);
    for (size_t i = 1; i < kTablas.size(); ++i)
      EXPECT_TRUE(EnPeriodo("Periodo_1", "HIST_" + kTablas[i] + ".dat")) << kTablas[i];
  }

  // A second period without its operations ends the run after its first
  // four tables; the first period stays converted.
  inst.MakeDir("Empre001/Historia/Periodo_2");
  THistoriaRunForm run;
  run.FormCreate();
  try {
    // The second run must stop with the engine's error text for the missing HIST_SOperacionInv.
    run.B_IniciarClick();
    FAIL() << "no error";
  } catch (const ErrorHandles& e) {
    EXPECT_EQ(std::string(e.what()),
              "No se puede abrir la tabla : " + Historia() + "Periodo_2\\" +
                  "HIST_SOperacionInv (VORLEX Engine Error # 11010 Table or backup file "
                  "'HIST_SOperacionInv' does not exist)");
  }
  EXPECT_EQ(run.RunStep(), 15);
  // The start button is enabled again and the panel hidden after the failed run.
  EXPECT_TRUE(run.B_Iniciar.Enabled);
  EXPECT_FALSE(run.PanelProgress.Visible);
  EXPECT_FALSE(run.TSource->Active());
  for (size_t i = 1; i < kTablas.size(); ++i)
    EXPECT_EQ(EnPeriodo("Periodo_2", "HIST_" + kTablas[i] + ".dat"), i < 4) << kTablas[i];
  // The failed second period leaves the first period's converted tables in place.
  EXPECT_TRUE(EnPeriodo("Periodo_1", "HIST_SinvDep.dat"));
}

}  // namespace
}  // namespace vorlex::test
