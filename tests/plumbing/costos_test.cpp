// The item table rebuild over real tables through the window's default
// tables of the table component, and those tables on their own.
#include <gtest/gtest.h>

#include <filesystem>

#include "costs/samples.h"
#include "driver/Costos.h"
#include "driver/CostosTables.h"
#include "driver/driverfixture.h"
#include "engine/errors/errors.h"
#include "plumbingfixture.h"

namespace vorlex::test {
namespace {

const std::vector<TColumn> kItemColumns = {
    {"FX_ID", ftAutoInc},       {"FX_CODIGO", ftString, 20},  {"FX_TIPO", ftString, 1},
    {"FX_PRECIO", ftFloat},     {"FX_ALTA", ftDate},          {"FX_COSTOS", ftBlob},
    {"FX_ESTADISTICA", ftBlob}, {"FX_LASTOPERATION", ftMemo}, {"FX_FOTO", ftGraphic},
};

TRow Item(int n, const std::string& tipo, const TBytes& costos, size_t estadistica = 100) {
  TRow row = {{"FX_CODIGO", "ART-" + std::to_string(n)},
              {"FX_TIPO", tipo},
              {"FX_PRECIO", 10.5 * n},
              {"FX_ALTA", TDateTime{43000.0 + n}},
              {"FX_ESTADISTICA", Pattern(estadistica, static_cast<uint8_t>(n))},
              {"FX_LASTOPERATION", std::string(20 + n, static_cast<char>('a' + n))},
              {"FX_FOTO", Pattern(50, 7)}};
  if (!costos.empty()) row["FX_COSTOS"] = costos;
  return row;
}

class CostosTest : public PlumbingTest {
 protected:
  CostosTest() {
    form.FormCreate();
    form.Directorio_Datos.SetText(Datos());
    form.ConfigAnterior = true;
  }
  std::string Datos() const { return inst.Field() + "EMPRE001\\DATA\\"; }
  bool OnDisk(const std::string& rel) const { return inst.Exists("Empre001/Data/" + rel); }

  // The item table with three items: a "B" item with a statistics BLOB
  // longer than the rebuild carries, another kind of item, and a "B" item
  // whose cost record is shorter than the old one.
  std::vector<TRow> CreateItems() {
    CreateTable(Datos(), "SFixed", kItemColumns, "FX_CODIGO", {{"PorTipo", "FX_TIPO;FX_CODIGO"}});
    const TBytes third = EncodeOldRegCostos(SampleOld(3));
    AppendRows(Datos(), "SFixed",
               {Item(1, "B", EncodeOldRegCostos(SampleOld(1)), 40000),
                Item(2, "S", EncodeOldRegCostos(SampleOld(2))),
                Item(3, "B", TBytes(third.begin(), third.begin() + 100))});
    return ReadRows(Datos(), "SFixed");
  }

  TInstallation inst;
  TUnitRovalenti4Form form;
};

TEST_F(CostosTest, TheRebuildConvertsEveryItemIntoTheTableAndKeepsTheOriginal) {
  const std::vector<TRow> original = CreateItems();
  ASSERT_EQ(original.size(), 3u);

  form.UpdateFixed();
  EXPECT_FALSE(form.TSource->Active());
  EXPECT_FALSE(form.TDestino->Active());
  EXPECT_FALSE(OnDisk("sfixediva.dat"));
  EXPECT_FALSE(OnDisk("sfixediva.idx"));
  EXPECT_EQ(ReadRows(Datos(), "SFixedOrigen0001"), original);

  const std::vector<TRow> rows = ReadRows(Datos(), "SFixed");
  ASSERT_EQ(rows.size(), 3u);
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("item " + std::to_string(i + 1));
    for (const char* plain : {"FX_CODIGO", "FX_TIPO", "FX_PRECIO", "FX_ALTA", "FX_LASTOPERATION"})
      EXPECT_EQ(rows[i].at(plain), original[i].at(plain)) << plain;
    // The new table numbers its items; pictures stay behind.
    EXPECT_TRUE(rows[i].count("FX_ID"));
    EXPECT_FALSE(rows[i].count("FX_FOTO"));
  }
  const TBytes& big = std::get<TBytes>(original[0].at("FX_ESTADISTICA"));
  EXPECT_EQ(rows[0].at("FX_ESTADISTICA"), TVariant(TBytes(big.begin(), big.begin() + 32767)));
  EXPECT_EQ(rows[1].at("FX_ESTADISTICA"), original[1].at("FX_ESTADISTICA"));
  for (size_t i : {size_t{0}, size_t{2}}) {
    const TBytes& costos = std::get<TBytes>(rows[i].at("FX_COSTOS"));
    ASSERT_EQ(costos.size(), RegCostos::kSize);
    const TBytes& old = std::get<TBytes>(original[i].at("FX_COSTOS"));
    TBytes padded = old;
    padded.resize(OldRegCostos::kSize);
    EXPECT_EQ(OldFromNew(DecodeRegCostos(costos)), DecodeOldRegCostos(padded));
  }
  EXPECT_FALSE(rows[1].count("FX_COSTOS"));

  // The rebuilt table kept the indexes of the item table.
  TVORLEXTable table;
  table.SetDatabaseName(Datos());
  table.SetTableName("SFixed");
  table.IndexDefs().Update();
  ASSERT_EQ(table.IndexDefs().Count(), 2);
  EXPECT_EQ(table.IndexDefs()[1].Name(), "PorTipo");
  EXPECT_EQ(table.IndexDefs()[1].Fields(), "FX_TIPO;FX_CODIGO");

  // A second rebuild keeps the first backup and numbers its own.
  form.UpdateFixed();
  EXPECT_EQ(ReadRows(Datos(), "SFixedOrigen0001"), original);
  EXPECT_EQ(ReadRows(Datos(), "SFixedOrigen0002").size(), 3u);
}

TEST_F(CostosTest, AnItemTableInUseElsewhereStopsTheRebuildBeforeAnythingChanges) {
  const std::vector<TRow> original = CreateItems();
  {
    TVORLEXTable other;
    other.SetDatabaseName(Datos());
    other.SetTableName("SFixed");
    other.SetExclusive(true);
    other.Open();
    EXPECT_THROW(form.UpdateFixed(), EVORLEXEngineError);
  }
  EXPECT_FALSE(form.PanelProgress.Visible);
  EXPECT_FALSE(OnDisk("sfixedorigen0001.dat"));
  EXPECT_EQ(ReadRows(Datos(), "SFixed"), original);

  // Once free, the same run goes through.
  form.UpdateFixed();
  EXPECT_EQ(ReadRows(Datos(), "SFixedOrigen0001"), original);
}

TEST_F(CostosTest, TheTablesShareTheGivenComponentsOneTableAtATime) {
  CreateItems();
  std::shared_ptr<TVORLEXTable> first, second;
  std::shared_ptr<TCostosTables> tables = MakeCostosTables({&first, &second});

  auto a = tables->Table(Datos(), "SFixed.DAT");
  auto b = tables->Table(Datos(), "SFixed");
  auto c = tables->Table(Datos(), "sfixed");
  a->Open();
  b->Open();
  c->Open();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->Active());
  EXPECT_TRUE(second->Active());
  EXPECT_EQ(c->RecordCount(), 3);
  b->Next();
  EXPECT_EQ(b->GetValue("FX_CODIGO"), TVariant(std::string("ART-2")));
  EXPECT_EQ(a->GetValue("FX_CODIGO"), TVariant(std::string("ART-1")));

  // A pending edit is dropped when its table closes or goes away.
  a->Edit();
  a->SetValue("FX_PRECIO", 99.0);
  a->WriteBlob("FX_ESTADISTICA", Bytes("nuevo"));
  a->Close();
  a->Close();
  EXPECT_FALSE(first->Active());
  c->Next();
  c->Next();
  c->Edit();
  c->SetValue("FX_PRECIO", 77.0);
  c.reset();
  b.reset();
  EXPECT_FALSE(second->Active());
  std::vector<TRow> rows = ReadRows(Datos(), "SFixed");
  EXPECT_EQ(rows[0].at("FX_PRECIO"), TVariant(10.5));
  EXPECT_EQ(rows[0].at("FX_ESTADISTICA"), TVariant(Pattern(40000, 1)));
  EXPECT_EQ(rows[2].at("FX_PRECIO"), TVariant(31.5));

  // A component serves the next table once its table went away; reads are
  // cut to the size asked for.
  a.reset();
  auto d = tables->Table(Datos(), "SFixed");
  d->Open();
  EXPECT_TRUE(first->Active());
  EXPECT_EQ(d->ReadBlob("FX_ESTADISTICA", 10), Pattern(10, 1));
  EXPECT_EQ(d->ReadBlob("FX_ESTADISTICA", 100000), Pattern(40000, 1));
  d->Next();
  EXPECT_EQ(d->ReadBlob("FX_COSTOS", 1 << 20).size(), OldRegCostos::kSize);
  d->Edit();
  d->WriteBlob("FX_LASTOPERATION", Bytes("corto"));
  d->Post();
  d->Close();
  EXPECT_EQ(ReadRows(Datos(), "SFixed")[1].at("FX_LASTOPERATION"), TVariant(std::string("corto")));
}

TEST_F(CostosTest, CopyEmptyAndRenameOfWholeTables) {
  const std::vector<TRow> original = CreateItems();
  std::shared_ptr<TCostosTables> tables = form.CostosTables;
  ASSERT_TRUE(tables);

  // A copy replaces a table of that name, whatever it held.
  CreateTable(Datos(), "Copia", {{"OTRO", ftInteger}}, "OTRO");
  tables->CopyTable(Datos(), "SFixed.DAT", "Copia.DAT");
  EXPECT_EQ(ReadRows(Datos(), "Copia"), original);
  tables->EmptyTable(Datos(), "Copia");
  EXPECT_TRUE(ReadRows(Datos(), "Copia").empty());
  auto copia = tables->Table(Datos(), "Copia");
  copia->Open();
  EXPECT_EQ(copia->Fields().size(), kItemColumns.size());
  copia->Close();

  // A rename onto an existing table fails and leaves both as they were.
  EXPECT_THROW(tables->RenameTable(Datos(), "Copia", "SFixed.DAT"), EVORLEXEngineError);
  EXPECT_EQ(ReadRows(Datos(), "SFixed"), original);
  EXPECT_TRUE(ReadRows(Datos(), "Copia").empty());
  tables->RenameTable(Datos(), "SFixed", "Guardada.DAT");
  EXPECT_FALSE(OnDisk("sfixed.dat"));
  EXPECT_EQ(ReadRows(Datos(), "Guardada"), original);

  // Tables that are not there are reported.
  EXPECT_THROW(tables->EmptyTable(Datos(), "SFixed"), EVORLEXEngineError);
  EXPECT_THROW(tables->CopyTable(Datos(), "SFixed", "Otra"), EVORLEXEngineError);
}

}  // namespace
}  // namespace vorlex::test
