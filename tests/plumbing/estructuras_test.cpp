// The table structures of a new version over real tables: the company's
// tables compared with the templates of "Rovalenti22\" and restructured,
// template tables copied in, the company registry's missing fields and the
// missing configuration records.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "driver/driverfixture.h"
#include "plumbingfixture.h"

namespace vorlex::test {
namespace {

// Every label and meter position the form showed, and whether the panel
// was ever shown.
class TPanelView : public TRovalentiView {
 public:
  // Registers itself as the form's view so every Refresh the form raises lands here. The
  // destructor clears the registration, so a view must be declared after the form it watches and
  // must be gone before that form is.
  explicit TPanelView(TUnitRovalenti4Form& form) : FForm(form) { FForm.SetView(this); }
  ~TPanelView() override { FForm.SetView(nullptr); }
  std::vector<std::string> Labels;
  std::vector<int> Meter;
  bool Shown = false;
  // A ProgressPanel refresh both marks the panel as shown and records the label. The first entry
  // in Labels can therefore be the text the panel was shown with, not a Message refresh.
  void Refresh(TRefresh part) override {
    if (part == TRefresh::ProgressPanel) Shown = true;
    if (part == TRefresh::Message || part == TRefresh::ProgressPanel) Labels.push_back(FForm.LabelMessage);
    // Pb1.Position is read at each meter refresh, so Meter holds every position in the order the
    // form set them.
    if (part == TRefresh::Meter) Meter.push_back(FForm.Pb1.Position);
  }

 private:
  // Only a reference is kept: the form must outlive this view.
  TUnitRovalenti4Form& FForm;
};

// The bytes of a file named the product's way (letter case aside).
std::string FileBytes(const std::string& path) {
  // ResolvePath finds the file on disk whatever its letter case. If the file cannot be opened the
  // stream yields nothing and the result is an empty string, so two missing files compare equal.
  std::ifstream in(os::ResolvePath(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The three files of a table.
std::vector<std::string> TableBytes(const std::string& database, const std::string& name) {
  // The order is DAT, IDX, BLB: element 2 is the blob file.
  return {FileBytes(database + name + ".DAT"), FileBytes(database + name + ".IDX"),
          FileBytes(database + name + ".BLB")};
}

// Backup files of alter and repair left in a directory.
std::vector<std::string> Backups(const std::string& directory) {
  std::vector<std::string> found;
  // Only the three backup extensions are collected, so the tests can check that alter and repair
  // left nothing behind.
  for (const char* mask : {"*.DBK", "*.IBK", "*.BBK"})
    for (const os::FindEntry& e : os::FindFiles(directory + mask, false)) found.push_back(e.Name);
  return found;
}

std::vector<std::string> Names(const TStructure& s) {
  std::vector<std::string> names;
  // Field names in the order the table stores them, so a test can check both membership and
  // position.
  for (const auto& f : s.Fields) names.push_back(f.Name);
  return names;
}

// The name must match exactly, letter case included. The pointer refers into s.Indexes and is
// valid only while s lives.
const TVORLEXIndexDefData* IndexNamed(const TStructure& s, const std::string& name) {
  for (const auto& i : s.Indexes)
    if (i.Name == name) return &i;
  return nullptr;
}

// The primary index has an empty name and is primary and unique, matching how the engine reports
// it back.
TVORLEXIndexDefData Primary(const std::string& fields) { return {"", fields, "", {ixPrimary, ixUnique}}; }
TVORLEXIndexDefData Index(const std::string& name, const std::string& fields, TIndexOptions options = {},
                          TIndexCompression compression = icNone) {
  // Options default to none and compression to icNone, so a plain call describes an ordinary
  // secondary index.
  return {name, fields, "", options, compression};
}

class EstructurasTest : public PlumbingTest {
 protected:
  EstructurasTest() {
    // The form is created before any test touches it. The template subdirectories for voids and
    // configuration are made here so each test starts with them.
    form.FormCreate();
    inst.MakeDir("Rovalenti22/DATA/ANULACIONES");
    inst.MakeDir("Rovalenti22/FileConfig");
  }
  // Directories as the form shows them; the disk has them in mixed case.
  std::string Datos() const { return inst.Field() + "EMPRE001\\DATA\\"; }
  // Each directory ends in a backslash so a table name can be appended directly.
  std::string Plantillas() const { return inst.Field() + "ROVALENTI22\\DATA\\"; }
  std::string Configuracion() const { return inst.Field() + "EMPRE001\\FILECONFIG\\"; }

  void ExpectClosed() {
    // Every operation must leave both tables closed and the progress panel hidden, whether it
    // altered anything or threw.
    EXPECT_FALSE(form.TSource->Active());
    EXPECT_FALSE(form.TOrigen->Active());
    EXPECT_FALSE(form.PanelProgress.Visible);
  }

  // The installation is declared before the form, so its directories exist by the time the form is
  // built and used.
  TInstallation inst;
  TUnitRovalenti4Form form;
};

// ---- data tables --------------------------------------------------------------------------------

const std::vector<TColumn> kClientes = {{"CODIGO", ftInteger}, {"NOMBRE", ftString, 30}, {"NOTA", ftMemo}};

TEST_F(EstructurasTest, TablesEqualToTheirTemplatesOrWithoutTemplateAreNotTouched) {
  // The same index list goes to both tables, so the company table and its template do not differ
  // at all.
  const std::vector<TVORLEXIndexDefData> indexes = {Primary("CODIGO"), Index("PorNombre", "NOMBRE")};
  CreateTable(Datos(), "SClientes", kClientes, indexes);
  CreateTable(Plantillas(), "SClientes", kClientes, indexes);
  // A 900-character memo puts data in the blob file, so the byte comparison covers all three
  // files.
  AppendRows(Datos(), "SClientes",
             {{{"CODIGO", int32_t{1}}, {"NOMBRE", std::string("Ana")}, {"NOTA", std::string(900, 'n')}}});
  // A table of the company's own, and a template the company lacks.
  const std::vector<TColumn> uno = {{"CODIGO", ftInteger}};
  // SPropia has no template and SOtra has no company table. Neither should make this comparison
  // alter or restructure anything.
  const std::vector<TColumn> dos = {{"CODIGO", ftInteger}, {"OTRO", ftInteger}};
  CreateTable(Datos(), "SPropia", uno, "CODIGO");
  CreateTable(Plantillas(), "SOtra", dos, "CODIGO");
  // The reconversion marker is no table.
  inst.Write("Empre001/Data/kwConversion.Dat", "\n20/08/2017" + std::string(200, '\0'));

  // The byte snapshot catches any rewrite, even one that leaves structure and rows the same.
  const auto before = TableBytes(Datos(), "SClientes");
  TPanelView view(form);
  // An empty subdirectory compares the data directory itself.
  form.CompararEstructuras("");

  EXPECT_EQ(TableBytes(Datos(), "SClientes"), before);
  EXPECT_EQ(Names(ReadStructure(Datos(), "SPropia")), std::vector<std::string>{"CODIGO"});
  EXPECT_TRUE(Backups(Datos()).empty());
  // The marker ends in .Dat but must not be opened as a table: no index file may appear beside it.
  EXPECT_FALSE(inst.Exists("Empre001/Data/kwConversion.IDX"));
  EXPECT_TRUE(form.Avisos().empty());
  // Two points per index file: SClientes and SPropia.
  EXPECT_EQ(form.Pb1.Position, 4);
  // The first label is the general text, and the last names the table file in the case it was
  // created with.
  EXPECT_EQ(view.Labels.front(), "Actualizando archivos...");
  EXPECT_EQ(view.Labels.back(), "Actualizando archivo SClientes.DAT");
  ExpectClosed();
}

// A table whose index file is gone gets a new one (the engine's, with the
// primary index on the record number) and then the template's indexes and
// fields, its records kept; the operator is told. One without a template
// is left as it is.
TEST_F(EstructurasTest, ATableThatLostItsIndexFileGetsANewOneAndTheTemplatesIndexes) {
  const std::vector<TColumn> uno = {{"CODIGO", ftInteger}, {"NOMBRE", ftString, 20}};
  const std::vector<TColumn> dos = {{"CODIGO", ftInteger}, {"NOMBRE", ftString, 20}, {"OTRO", ftInteger}};
  // The company table has a primary index on CODIGO and a secondary index PorNombre, both lost
  // when the index file is deleted below.
  CreateTable(Datos(), "SSinIndice", uno, {Primary("CODIGO"), Index("PorNombre", "NOMBRE")});
  // CODIGO 2 is appended before CODIGO 1, so the row order afterwards shows whether the primary
  // index was rebuilt.
  AppendRows(Datos(), "SSinIndice",
             {{{"CODIGO", int32_t{2}}, {"NOMBRE", std::string("Luis")}},
              {{"CODIGO", int32_t{1}}, {"NOMBRE", std::string("Ana")}}});
  // The template differs from the company table only by the field OTRO.
  CreateTable(Plantillas(), "SSinIndice", dos, {Primary("CODIGO"), Index("PorNombre", "NOMBRE")});
  CreateTable(Datos(), "SSuelta", uno, "CODIGO");
  // The session is closed so the index files are not held open when they are removed.
  Session().Close();
  std::filesystem::remove(os::ResolvePath(Datos() + "SSinIndice.IDX"));
  std::filesystem::remove(os::ResolvePath(Datos() + "SSuelta.IDX"));

  TPanelView view(form);
  form.CompararEstructuras("");

  ASSERT_TRUE(os::FileExists(Datos() + "SSinIndice.IDX"));
  const TStructure s = ReadStructure(Datos(), "SSinIndice");
  // OTRO is added after the existing fields while their values stay.
  EXPECT_EQ(Names(s), (std::vector<std::string>{"CODIGO", "NOMBRE", "OTRO"}));
  ASSERT_EQ(s.Indexes.size(), 2u);
  // The primary index comes first and is again on CODIGO.
  EXPECT_EQ(s.Indexes[0].Fields, "CODIGO");
  ASSERT_NE(IndexNamed(s, "PorNombre"), nullptr);
  const std::vector<TRow> rows = ReadRows(Datos(), "SSinIndice");
  ASSERT_EQ(rows.size(), 2u);
  // Ana, appended second with CODIGO 1, is expected first: the order now follows CODIGO, not the
  // order of appending.
  EXPECT_EQ(std::get<std::string>(rows[0].at("NOMBRE")), "Ana");
  // The table without a template gets no index file back.
  EXPECT_FALSE(os::FileExists(Datos() + "SSuelta.IDX"));
  EXPECT_TRUE(Backups(Datos()).empty());
  // Only SSinIndice produces a warning; SSuelta raises none.
  ASSERT_EQ(form.Avisos().size(), 1u);
  // The literal is split so the hex escape \xED cannot swallow the hex digit 'a' that follows it.
  // The text is in the form's single-byte encoding.
  EXPECT_NE(form.Avisos()[0].find("SSinIndice no ten\xED" "a su archivo de \xED" "ndices"), std::string::npos)
      << form.Avisos()[0];
  // Two points per table looked at.
  EXPECT_EQ(form.Pb1.Position, 4);
  ExpectClosed();
}

TEST_F(EstructurasTest, MissingFieldsAndIndexesAreAddedInOneRestructureThatKeepsTheValues) {
  // Beside the template's fields, the company table has its own field U, its own index Propio, and
  // FBarra_Tipo as an integer in mixed case.
  CreateTable(Datos(), "SArticulos",
              {{"A", ftInteger},
               {"FBarra_Tipo", ftInteger},
               {"B", ftString, 20},
               {"E", ftInteger},
               {"U", ftString, 10},
               {"NOTA", ftMemo}},
              {Primary("A"), Index("Propio", "U")});
  // The template adds C and D, has FBARRA_TIPO as a 10-character string, and has E as a float. It
  // also adds PorB with case-insensitive options and full compression.
  CreateTable(Plantillas(), "SArticulos",
              {{"A", ftInteger},
               {"B", ftString, 20},
               {"C", ftString, 15},
               {"FBARRA_TIPO", ftString, 10},
               {"NOTA", ftMemo},
               {"D", ftInteger},
               {"E", ftFloat}},
              {Primary("A"), Index("PorB", "B", {ixCaseInsensitive}, icFull)});
  // The first row fills FBarra_Tipo with 7 and a 2000-character memo. The second row has no memo.
  AppendRows(Datos(), "SArticulos",
             {{{"A", int32_t{1}},
               {"FBarra_Tipo", int32_t{7}},
               {"B", std::string("uno")},
               {"E", int32_t{10}},
               {"U", std::string("x")},
               {"NOTA", std::string(2000, 'm')}},
              {{"A", int32_t{2}}, {"B", std::string("dos")}, {"E", int32_t{20}}}});

  TPanelView view(form);
  form.CompararEstructuras("");

  const TStructure s = ReadStructure(Datos(), "SArticulos");
  // The user's fields first; the template's missing ones after them in the
  // template's order, the barcode type among them with the template's type.
  EXPECT_EQ(Names(s), (std::vector<std::string>{"A", "B", "E", "U", "NOTA", "C", "FBARRA_TIPO", "D"}));
  // Position 2 is E in the order A, B, E: it stays an integer although the template has it as a
  // float.
  EXPECT_EQ(s.Fields[2].DataType, ftInteger);  // another type difference is left
  // Position 6 is FBARRA_TIPO, after C in the template's order.
  EXPECT_EQ(s.Fields[6].DataType, ftString);
  EXPECT_EQ(s.Fields[6].Size, 10);
  // The 7 of FBarra_Tipo is expected nowhere: the field comes back with the template's string type
  // and reads empty. Every other value survives.
  EXPECT_EQ(ReadRows(Datos(), "SArticulos"),
            (std::vector<TRow>{{{"A", int32_t{1}},
                                {"B", std::string("uno")},
                                {"E", int32_t{10}},
                                {"U", std::string("x")},
                                {"NOTA", std::string(2000, 'm')}},
                               {{"A", int32_t{2}}, {"B", std::string("dos")}, {"E", int32_t{20}}}}));

  // There are three indexes: the primary, the company's own Propio, and the template's PorB.
  ASSERT_EQ(s.Indexes.size(), 3u);
  EXPECT_EQ(s.Indexes[0].Fields, "A");
  ASSERT_TRUE(IndexNamed(s, "Propio"));
  const TVORLEXIndexDefData* added = IndexNamed(s, "PorB");
  ASSERT_TRUE(added);
  EXPECT_EQ(added->Fields, "B");
  // The added index carries the template's options and compression, not defaults.
  EXPECT_EQ(added->Options, TIndexOptions{ixCaseInsensitive});
  EXPECT_EQ(added->Compression, icFull);
  EXPECT_FALSE(added->NoKeyStatistics);

  EXPECT_TRUE(Backups(Datos()).empty());
  // The restructure drove the meter to the end.
  EXPECT_NE(std::find(view.Meter.begin(), view.Meter.end(), 100), view.Meter.end());
  ExpectClosed();

  // Done once: the next run finds the table as its template wants it.
  const auto after = TableBytes(Datos(), "SArticulos");
  // A second run must rewrite nothing. The E type difference alone does not cause a restructure.
  form.CompararEstructuras("");
  EXPECT_EQ(TableBytes(Datos(), "SArticulos"), after);
}

TEST_F(EstructurasTest, IndexesAreMatchedByNameWithLetterCase) {
  struct TCase {
    const char* Name;
    std::vector<TVORLEXIndexDefData> User, Template;
    std::vector<TVORLEXIndexDefData> Expected;  // empty: the table is not altered
    // A null Error means no exception is expected; otherwise what() must equal this text exactly.
    const char* Error;
  };
  // Each case traced: differing options alone leave the table as it is. A primary index over other
  // fields is rebuilt to A;B. A table without indexes gets the template's primary. A secondary
  // index over other fields takes B;A but keeps the company's ixUnique. An index named porb meets
  // the template's PorB and the engine rejects the duplicate name.
  const std::vector<TCase> cases = {
      {"other options only",
       {Primary("A"), Index("PorB", "B")},
       {Primary("A"), Index("PorB", "B", {ixUnique, ixCaseInsensitive}, icFull)},
       {},
       nullptr},
      {"primary over other fields",
       {Primary("A"), Index("PorB", "B")},
       {Primary("A;B"), Index("PorB", "B")},
       {{"", "A;B", "", {ixPrimary, ixUnique}}, Index("PorB", "B")},
       nullptr},
      {"automatic primary", {}, {Primary("A")}, {{"", "A", "", {ixPrimary, ixUnique}}}, nullptr},
      {"secondary over other fields",
       {Primary("A"), Index("PorB", "B", {ixUnique})},
       {Primary("A"), Index("PorB", "B;A")},
       {{"", "A", "", {ixPrimary, ixUnique}}, Index("PorB", "B;A", {ixUnique})},
       nullptr},
      {"name in other letter case",
       {Primary("A"), Index("porb", "B")},
       {Primary("A"), Index("PorB", "B")},
       {},
       "Duplicate index name 'PorB'"},
  };
  const std::vector<TColumn> columns = {{"A", ftInteger}, {"B", ftString, 10}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Both tables are created anew in each case and deleted at the end of the loop, so no case
    // sees another's leftovers.
    CreateTable(Datos(), "SIndices", columns, c.User);
    CreateTable(Plantillas(), "SIndices", columns, c.Template);
    // One row is appended, and every case that restructures must keep it.
    AppendRows(Datos(), "SIndices", {{{"A", int32_t{2}}, {"B", std::string("b")}}});
    const auto before = TableBytes(Datos(), "SIndices");
    const TStructure old = ReadStructure(Datos(), "SIndices");

    if (c.Error) {
      try {
        form.CompararEstructuras("");
        // ADD_FAILURE is used because FAIL would return from the test and skip the remaining
        // cases.
        ADD_FAILURE() << "no error";
      } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), c.Error);
      }
    } else {
      form.CompararEstructuras("");
    }
    // The tables must be closed and no backup left even after the duplicate-name error.
    ExpectClosed();
    EXPECT_TRUE(Backups(Datos()).empty());
    if (c.Expected.empty()) {
      // An unaltered table keeps its bytes and its index list exactly.
      EXPECT_EQ(TableBytes(Datos(), "SIndices"), before);
      EXPECT_EQ(ReadStructure(Datos(), "SIndices").Indexes, old.Indexes);
    } else {
      EXPECT_EQ(ReadStructure(Datos(), "SIndices").Indexes, c.Expected);
      EXPECT_EQ(ReadRows(Datos(), "SIndices"),
                (std::vector<TRow>{{{"A", int32_t{2}}, {"B", std::string("b")}}}));
    }
    // Both copies are deleted so the next case can create the table under the same name.
    for (const std::string& dir : {Datos(), Plantillas()}) {
      TVORLEXTable table;
      table.SetDatabaseName(dir);
      table.SetTableName("SIndices");
      table.DeleteTable();
    }
  }
}

TEST_F(EstructurasTest, TemplateTablesTheCompanyLacksAreCopiedWithTheirFilesAndComparedWithThemselves) {
  const std::vector<TColumn> columns = {{"CODIGO", ftInteger}, {"NOTA", ftMemo}};
  // The template is given a 1500-character memo so the copied blob file is not empty.
  CreateTable(Plantillas(), "SNuevo", columns, "CODIGO");
  AppendRows(Plantillas(), "SNuevo", {{{"CODIGO", int32_t{1}}, {"NOTA", std::string(1500, 't')}}});
  // SAnulada lives only in the template's voids directory.
  CreateTable(Plantillas() + "ANULACIONES\\", "SAnulada", columns, "CODIGO");
  // A table the company has keeps its records.
  CreateTable(Plantillas(), "SExiste", columns, "CODIGO");
  AppendRows(Plantillas(), "SExiste", {{{"CODIGO", int32_t{9}}}});
  CreateTable(Datos(), "SExiste", columns, "CODIGO");
  AppendRows(Datos(), "SExiste", {{{"CODIGO", int32_t{5}}}});
  // The company has no voids directory yet.
  ASSERT_FALSE(os::DirectoryExists(Datos() + "ANULACIONES\\"));

  // Template tables the company lacks are copied in, first into the data directory and then into
  // the voids subdirectory, which the copy must create.
  form.CopyNuevosArchivos("", "*.DAT", true);
  form.CopyNuevosArchivos("ANULACIONES\\", "*.DAT", true);
  form.CompararEstructuras("");
  form.CompararEstructuras("ANULACIONES\\");

  EXPECT_EQ(TableBytes(Datos(), "SNuevo"), TableBytes(Plantillas(), "SNuevo"));
  EXPECT_FALSE(TableBytes(Datos(), "SNuevo")[2].empty());
  EXPECT_EQ(TableBytes(Datos() + "ANULACIONES\\", "SAnulada"),
            TableBytes(Plantillas() + "ANULACIONES\\", "SAnulada"));
  EXPECT_EQ(ReadRows(Datos(), "SNuevo"), ReadRows(Plantillas(), "SNuevo"));
  EXPECT_EQ(ReadRows(Datos(), "SExiste"), (std::vector<TRow>{{{"CODIGO", int32_t{5}}}}));
  EXPECT_TRUE(Backups(Datos()).empty());
  // The status bar text is in the form's single-byte encoding and is converted to compare. rfind
  // with position 0 checks only that the text starts with the copy message.
  EXPECT_EQ(os::Cp1252ToUtf8(form.StatusBar1[0].Text).rfind("Copiando Archivo ... ", 0), 0u);
  ExpectClosed();
}

// ---- company registry ---------------------------------------------------------------------------

TEST_F(EstructurasTest, TheCompanyRegistryGainsTheMissingFieldsOnly) {
  inst.MakeDir("Rovalenti22");
  // The registry template sits directly under ROVALENTI22\, not in its DATA directory.
  const std::string plantilla = inst.Field() + "ROVALENTI22\\";
  CreateTable(inst.Field(), "SEmpresas",
              {{"FE_CODIGO", ftInteger}, {"FE_NOMBRE", ftString, 40}, {"FE_TIPO", ftInteger}}, "FE_CODIGO");
  // The template inserts FE_NUEVO in second place, makes FE_TIPO a string, adds FE_HOSTNAME, and
  // has an extra index PorNombre.
  CreateTable(plantilla, "SEmpresas",
              {{"FE_CODIGO", ftInteger},
               {"FE_NUEVO", ftInteger},
               {"FE_NOMBRE", ftString, 40},
               {"FE_TIPO", ftString, 5},
               {"FE_HOSTNAME", ftString, 60}},
              "FE_CODIGO", {{"PorNombre", "FE_NOMBRE"}});
  AppendRows(inst.Field(), "SEmpresas",
             {{{"FE_CODIGO", int32_t{1}}, {"FE_NOMBRE", std::string("Empresa")}, {"FE_TIPO", int32_t{3}}}});

  TPanelView view(form);
  form.CompararEstructurasEmpresa();

  const TStructure s = ReadStructure(inst.Field(), "SEmpresas");
  // Missing fields are appended in the template's order. FE_TIPO keeps its integer type and the
  // template's PorNombre is not added.
  EXPECT_EQ(Names(s),
            (std::vector<std::string>{"FE_CODIGO", "FE_NOMBRE", "FE_TIPO", "FE_NUEVO", "FE_HOSTNAME"}));
  EXPECT_EQ(s.Fields[2].DataType, ftInteger);
  ASSERT_EQ(s.Indexes.size(), 1u);
  // The single record keeps every value it had.
  EXPECT_EQ(ReadRows(inst.Field(), "SEmpresas"), (std::vector<TRow>{{{"FE_CODIGO", int32_t{1}},
                                                                     {"FE_NOMBRE", std::string("Empresa")},
                                                                     {"FE_TIPO", int32_t{3}}}}));
  EXPECT_TRUE(Backups(inst.Field()).empty());
  // This comparison never shows the progress panel.
  EXPECT_FALSE(view.Shown);
  ExpectClosed();

  // With nothing missing nothing is restructured.
  const auto after = TableBytes(inst.Field(), "SEmpresas");
  // The second run finds no missing field and leaves the registry byte for byte.
  form.CompararEstructurasEmpresa();
  EXPECT_EQ(TableBytes(inst.Field(), "SEmpresas"), after);
}

// ---- configuration records ----------------------------------------------------------------------

// Also for a table that lost its index file (here, or in the converter's
// pass): it gets a new one and the template's indexes back before the
// merge, which matches records on the primary index.
TEST_F(EstructurasTest, MissingConfigurationRecordsAreAddedByFieldPosition) {
  // The same merge is run with the index file present and with it deleted.
  for (const bool sinIndice : {false, true}) {
    SCOPED_TRACE(sinIndice ? "index file lost" : "index file there");
    // Each pass gets its own installation and form, hiding the fixture's, so the second pass
    // starts from fresh files.
    TInstallation inst;
    TUnitRovalenti4Form form;
    form.FormCreate();
    inst.MakeDir("Rovalenti22/FileConfig");
    const std::string configuracion = inst.Field() + "EMPRE001\\FILECONFIG\\";
    // The template names its third field otherwise: values go by position.
    CreateTable(configuracion, "SConfigVentas",
                {{"FS_CAMPO", ftString, 20}, {"FS_VALOR", ftString, 30}, {"FS_ORDEN", ftInteger}}, "FS_CAMPO");
    // The template's third field is FS_POSICION where the company has FS_ORDEN: the merge copies
    // values by position.
    CreateTable(inst.Field() + "ROVALENTI22\\FILECONFIG\\", "SConfigVentas",
                {{"FS_CAMPO", ftString, 20}, {"FS_VALOR", ftString, 30}, {"FS_POSICION", ftInteger}},
                "FS_CAMPO");
    // The template has records A and B; the company has only A, with its own values.
    AppendRows(inst.Field() + "ROVALENTI22\\FILECONFIG\\", "SConfigVentas",
               {{{"FS_CAMPO", std::string("A")},
                 {"FS_VALOR", std::string("plantilla a")},
                 {"FS_POSICION", int32_t{1}}},
                {{"FS_CAMPO", std::string("B")},
                 {"FS_VALOR", std::string("plantilla b")},
                 {"FS_POSICION", int32_t{2}}}});
    AppendRows(
        configuracion, "SConfigVentas",
        {{{"FS_CAMPO", std::string("A")}, {"FS_VALOR", std::string("usuario a")}, {"FS_ORDEN", int32_t{9}}}});
    // The structure is read before the index file is deleted, so the checks below require the
    // merge to restore exactly these fields and indexes.
    const auto structure = ReadStructure(configuracion, "SConfigVentas");
    if (sinIndice) {
      // The session is closed so the index file can be removed.
      Session().Close();
      std::filesystem::remove(os::ResolvePath(configuracion + "SConfigVentas.IDX"));
    }

    TPanelView view(form);
    form.CompararConfiguracion();

    // A keeps the company's values. B is added from the template, and its FS_POSICION value 2
    // lands in FS_ORDEN, the field at the same position.
    EXPECT_EQ(
        ReadRows(configuracion, "SConfigVentas"),
        (std::vector<TRow>{
            {{"FS_CAMPO", std::string("A")}, {"FS_VALOR", std::string("usuario a")}, {"FS_ORDEN", int32_t{9}}},
            {{"FS_CAMPO", std::string("B")},
             {"FS_VALOR", std::string("plantilla b")},
             {"FS_ORDEN", int32_t{2}}}}));
    EXPECT_EQ(ReadStructure(configuracion, "SConfigVentas").Fields, structure.Fields);
    EXPECT_EQ(ReadStructure(configuracion, "SConfigVentas").Indexes, structure.Indexes);
    EXPECT_EQ(view.Labels.back(), "Actualizando archivo SConfigVentas.DAT");
    // Losing the index file yields two warnings; an intact table yields none.
    EXPECT_EQ(form.Avisos().size(), sinIndice ? 2u : 0u);
    EXPECT_FALSE(form.TSource->Active());
    EXPECT_FALSE(form.TOrigen->Active());
    // Tables are released before the pass's installation goes away.
    Session().Close();
  }
}

TEST_F(EstructurasTest, AConfigurationTableWithMoreFieldsThanItsTemplateStopsTheMerge) {
  // The company table has a third field FS_EXTRA that the two-field template lacks.
  CreateTable(Configuracion(), "SConfigExtra",
              {{"FS_CAMPO", ftString, 20}, {"FS_VALOR", ftString, 30}, {"FS_EXTRA", ftInteger}}, "FS_CAMPO");
  CreateTable(inst.Field() + "ROVALENTI22\\FILECONFIG\\", "SConfigExtra",
              {{"FS_CAMPO", ftString, 20}, {"FS_VALOR", ftString, 30}}, "FS_CAMPO");
  AppendRows(inst.Field() + "ROVALENTI22\\FILECONFIG\\", "SConfigExtra",
             {{{"FS_CAMPO", std::string("A")}, {"FS_VALOR", std::string("plantilla a")}}});
  try {
    // The merge must stop on the first template record, A. FAIL is acceptable here because no loop
    // follows.
    form.CompararConfiguracion();
    FAIL() << "no error";
  } catch (const ErrorHandles& e) {
    // The message is in the form's single-byte encoding and is converted before comparing. It
    // names the full table path and both field counts.
    EXPECT_EQ(os::Cp1252ToUtf8(e.what()),
              "La tabla de configuración " + Configuracion() +
                  "SConfigExtra.DAT tiene 3 campos y su plantilla 2: no se puede agregar el registro A.");
  }
  // The failed merge leaves the company table empty.
  EXPECT_TRUE(ReadRows(Configuracion(), "SConfigExtra").empty());
  ExpectClosed();
}

}  // namespace
}  // namespace vorlex::test
