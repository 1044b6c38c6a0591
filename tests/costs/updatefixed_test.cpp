// The item table rebuild: every item carried into a copy of the table with
// its cost record converted, and the renames that put the copy in place and
// keep the table as it was, also when the conversion fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "common/testutil.h"
#include "driver/Costos.h"
#include "driver/UnitRovalenti4.h"
#include "driver/VexorFileLibrary.h"
#include "faketables.h"
#include "samples.h"

namespace vorlex::test {
namespace {

// Meter positions the rebuild sets.
class TMeterView : public TRovalentiView {
 public:
  explicit TMeterView(TUnitRovalenti4Form& form) : FForm(form) {}
  std::vector<int> Positions;
  void Refresh(TRefresh part) override {
    if (part == TRefresh::Meter) Positions.push_back(FForm.Pb1.Position);
  }

 private:
  TUnitRovalenti4Form& FForm;
};

TBytes Pattern(size_t size, uint8_t seed) {
  TBytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + seed);
  return bytes;
}

const std::vector<TCostosField> kItemFields = {
    {"FX_ID", ftAutoInc},           {"FX_CODIGO", ftString}, {"FX_TIPO", ftString},
    {"FX_PRECIO", ftFloat},         {"FX_ALTA", ftDate},     {"FX_COSTOS", ftBlob},
    {"FX_ESTADISTICA", ftBlob},     {"FX_LASTOPERATION", ftMemo}, {"FX_FOTO", ftGraphic},
};

// An item with every kind of field; a "B" item carries an old cost record.
TCostosRow Item(int n, const std::string& tipo, const TBytes& costos, size_t estadistica = 100) {
  return {{"FX_ID", int32_t{n}},
          {"FX_CODIGO", "ART-" + std::to_string(n)},
          {"FX_TIPO", tipo},
          {"FX_PRECIO", 10.5 * n},
          {"FX_ALTA", TDateTime{43000.0 + n}},
          {"FX_COSTOS", costos},
          {"FX_ESTADISTICA", Pattern(estadistica, static_cast<uint8_t>(n))},
          {"FX_LASTOPERATION", Pattern(20, static_cast<uint8_t>(n + 100))},
          {"FX_FOTO", Pattern(50, 7)}};
}

// A company data directory with its item table and a form set for the
// rebuild.
struct TCompany {
  TCompany() : Data(Dir.Path() + "Empre001/Data/"), View(Form) {
    std::filesystem::create_directories(Data);
    Tables = std::make_shared<TFakeCostosTables>();
    Form.CostosTables = Tables;
    Form.Directorio_Datos.SetText(Data);
    Form.ConfigAnterior = true;
    Form.SetView(&View);
  }

  // Three items: a "B" item with a 40000-byte statistics BLOB, another kind
  // of item, and a "B" item whose cost record is shorter than the old one.
  void CreateItems() {
    const TBytes third = EncodeOldRegCostos(SampleOld(3));
    Original = {Item(1, "B", EncodeOldRegCostos(SampleOld(1)), 40000),
                Item(2, "S", EncodeOldRegCostos(SampleOld(2))),
                Item(3, "B", TBytes(third.begin(), third.begin() + 100))};
    Tables->Create(Data, "SFixed", {kItemFields, Original});
  }

  std::vector<TCostosRow> Rows(const std::string& name) {
    auto data = Tables->Find(Data, name);
    return data ? data->Rows : std::vector<TCostosRow>{};
  }
  bool OnDisk(const std::string& name) { return std::filesystem::exists(Data + name); }

  TempDir Dir;
  std::string Data;
  TUnitRovalenti4Form Form;
  TMeterView View;
  std::shared_ptr<TFakeCostosTables> Tables;
  std::vector<TCostosRow> Original;
};

TEST(UpdateFixed, ConvertsEveryItemAndKeepsTheTableAsItWas) {
  TCompany c;
  c.CreateItems();
  c.Form.UpdateFixed();

  // The table as it was is the backup; the rebuilt copy took its name.
  EXPECT_EQ(c.Rows("SFixedOrigen0001"), c.Original);
  EXPECT_TRUE(c.OnDisk("SFixedOrigen0001.DAT"));
  EXPECT_TRUE(c.OnDisk("SFixed.DAT"));
  EXPECT_FALSE(c.OnDisk("SFixedIva.DAT"));
  EXPECT_EQ(c.Tables->Find(c.Data, "SFixedIva"), nullptr);

  const std::vector<TCostosRow> rows = c.Rows("SFixed");
  ASSERT_EQ(rows.size(), 3u);
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("item " + std::to_string(i + 1));
    const TCostosRow& row = rows[i];
    const TCostosRow& was = c.Original[i];
    for (const char* plain : {"FX_CODIGO", "FX_TIPO", "FX_PRECIO", "FX_ALTA"})
      EXPECT_EQ(row.at(plain), was.at(plain)) << plain;
    // Auto-increment values and BLOBs other than the carried ones stay behind.
    EXPECT_FALSE(row.count("FX_ID"));
    EXPECT_FALSE(row.count("FX_FOTO"));
    EXPECT_EQ(row.at("FX_LASTOPERATION"), was.at("FX_LASTOPERATION"));
  }

  // BLOBs are cut to their first 32767 bytes.
  const TBytes& big = std::get<TBytes>(c.Original[0].at("FX_ESTADISTICA"));
  EXPECT_EQ(std::get<TBytes>(rows[0].at("FX_ESTADISTICA")), TBytes(big.begin(), big.begin() + 32767));
  EXPECT_EQ(rows[1].at("FX_ESTADISTICA"), c.Original[1].at("FX_ESTADISTICA"));

  // "B" items: the old values are found where a reader looks for them.
  for (size_t i : {size_t{0}, size_t{2}}) {
    const TBytes& costos = std::get<TBytes>(rows[i].at("FX_COSTOS"));
    ASSERT_EQ(costos.size(), 2307u);
    const RegCostos r = DecodeRegCostos(costos);
    const int k = r.Selector();
    ASSERT_GE(k, 1);
    ASSERT_LE(k, 4);
    EXPECT_EQ(costos[285], 0) << "Percibido";
    EXPECT_TRUE(r.Code16);
    for (const RegUnPrecio& p : r.Precios) EXPECT_TRUE(!p.Code44 && p.Code46);
    EXPECT_EQ(r.CostoPromedioDecoy(k), r.CostoPromedioBs);
    const OldRegCostos expected = DecodeOldRegCostos(std::get<TBytes>(c.Original[i].at("FX_COSTOS")));
    EXPECT_EQ(OldFromNew(r), expected);
    for (size_t p = 0; p < 6; ++p) {
      EXPECT_NE(r.Precios[p].SinImpuesto, expected.Precios[p].SinImpuesto);
      EXPECT_NE(r.Precios[p].TotalPrecio, expected.Precios[p].TotalPrecio);
    }
  }
  // The short record of item 3 converted as far as it went, the rest zero.
  EXPECT_EQ(DecodeRegCostos(std::get<TBytes>(rows[2].at("FX_COSTOS"))).CodeCompra, SampleOld(3).CodeCompra);
  EXPECT_EQ(DecodeRegCostos(std::get<TBytes>(rows[2].at("FX_COSTOS"))).MImpuesto2.Value, 0);
  // Other items keep an empty cost record.
  EXPECT_FALSE(rows[1].count("FX_COSTOS"));

  EXPECT_EQ(c.View.Positions, (std::vector<int>{33, 66, 100}));
  EXPECT_FALSE(c.Form.PanelProgress.Visible);
  EXPECT_EQ(c.Form.LabelMessage, "Actualizando Registros de Costos y Precios ...");
  EXPECT_EQ(c.Tables->Log,
            (std::vector<std::string>{"Copy:SFixed", "Empty:SFixedIva", "Open:SFixedIva", "Open:SFixed",
                                      "Post:SFixedIva", "Post:SFixedIva", "Post:SFixedIva", "Close:SFixedIva",
                                      "Close:SFixed", "Rename:SFixed", "Rename:SFixedIva"}));
}

TEST(UpdateFixed, AnEarlierBackupKeepsItsNumber) {
  TCompany c;
  c.CreateItems();
  c.Tables->Create(c.Data, "SFixedOrigen0001", {kItemFields, {Item(9, "B", {})}});
  c.Form.UpdateFixed();
  EXPECT_EQ(c.Rows("SFixedOrigen0001").size(), 1u);
  EXPECT_EQ(c.Rows("SFixedOrigen0002"), c.Original);
  EXPECT_EQ(GetUniqueFile(c.Data, "SFixedOrigen"), "SFixedOrigen0003.DAT");
  EXPECT_EQ(GetUniqueFile(c.Data, "Otro"), "Otro0001.DAT");
}

TEST(UpdateFixed, RunsOnlyForACompanyFromAnEarlierVersion) {
  TCompany c;
  c.CreateItems();
  c.Form.UpdateFixed();
  const std::vector<TCostosRow> converted = c.Rows("SFixed");
  c.Tables->Log.clear();

  // The next run finds the configuration current: nothing is converted again.
  c.Form.ConfigAnterior = false;
  c.Form.UpdateFixed();
  EXPECT_TRUE(c.Tables->Log.empty());
  EXPECT_EQ(c.Rows("SFixed"), converted);
  EXPECT_FALSE(c.OnDisk("SFixedOrigen0002.DAT"));

  // Without tables a company that needs no rebuild is no obstacle; one that
  // needs it stops the run rather than being passed over.
  c.Form.CostosTables.reset();
  EXPECT_NO_THROW(c.Form.UpdateFixed());
  c.Form.ConfigAnterior = true;
  EXPECT_THROW(c.Form.UpdateFixed(), ErrorHandles);
  EXPECT_EQ(c.Rows("SFixed"), converted);
}

TEST(UpdateFixed, AFailedConversionStillSwapsTheTablesAndSaysWhereTheOriginalIs) {
  TCompany c;
  c.CreateItems();
  c.Tables->OnOperation = [posts = 0](const std::string& op) mutable {
    if (op == "Post:SFixedIva" && ++posts == 2) throw std::runtime_error("disco lleno");
  };
  try {
    c.Form.UpdateFixed();
    FAIL() << "no error";
  } catch (const ErrorHandles& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("disco lleno"), std::string::npos) << message;
    EXPECT_NE(message.find(UpperCase(c.Data) + "SFixedOrigen0001.DAT"), std::string::npos) << message;
  }
  EXPECT_EQ(c.Rows("SFixed").size(), 1u);
  EXPECT_EQ(c.Rows("SFixedOrigen0001"), c.Original);
  EXPECT_EQ(c.Tables->Find(c.Data, "SFixedIva"), nullptr);
  EXPECT_FALSE(c.Form.PanelProgress.Visible);
}

TEST(UpdateFixed, AFailedRenameLeavesTheItemTableInPlace) {
  for (const char* failing : {"Rename:SFixed", "Rename:SFixedIva"}) {
    SCOPED_TRACE(failing);
    TCompany c;
    c.CreateItems();
    c.Tables->OnOperation = [failing = std::string(failing)](const std::string& op) {
      if (op == failing) throw std::runtime_error("archivo en uso");
    };
    try {
      c.Form.UpdateFixed();
      ADD_FAILURE() << "no error";
    } catch (const ErrorHandles& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("archivo en uso"), std::string::npos) << message;
      EXPECT_NE(message.find(UpperCase(c.Data) + "SFixedIva.DAT"), std::string::npos) << message;
    }
    // The company still has its item table as it was; the converted copy waits.
    EXPECT_EQ(c.Rows("SFixed"), c.Original);
    EXPECT_EQ(c.Rows("SFixedIva").size(), 3u);
    EXPECT_TRUE(c.OnDisk("SFixed.DAT"));
    EXPECT_FALSE(c.OnDisk("SFixedOrigen0001.DAT"));
  }
}

TEST(MoveBlobField, CopiesUpToTheSizeAndReplacesTheTarget) {
  TempDir dir;
  TFakeCostosTables tables;
  const std::vector<TCostosField> fields = {{"B", ftBlob}};
  tables.Create(dir.Path(), "Origen", {fields, {{{"B", Pattern(10, 1)}}}});
  tables.Create(dir.Path(), "Destino", {fields, {{{"B", Pattern(20, 2)}}}});
  auto source = tables.Table(dir.Path(), "Origen");
  auto target = tables.Table(dir.Path(), "Destino");
  source->Open();
  target->Open();
  target->Edit();
  MoveBlobField(*source, *target, "B", 4);
  target->Post();
  EXPECT_EQ(std::get<TBytes>(tables.Find(dir.Path(), "Destino")->Rows[0].at("B")), Pattern(4, 1));
  target->Edit();
  MoveBlobField(*source, *target, "B", 32767);
  target->Post();
  EXPECT_EQ(std::get<TBytes>(tables.Find(dir.Path(), "Destino")->Rows[0].at("B")), Pattern(10, 1));
}

}  // namespace
}  // namespace vorlex::test
