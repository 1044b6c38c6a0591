// Layouts of the old and current cost records, the writer of fillers and
// decoys, and the random helpers behind it.
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <random>
#include <set>
#include <vector>

#include "driver/VexorFileLibrary.h"
#include "driver/VexorLibrary.h"
#include "samples.h"

namespace vorlex::test {
namespace {

using TBytesOut = std::vector<uint8_t>;

// ---- expected bytes of one field, written out independently ----

TBytesOut LE(uint64_t v, size_t n) {
  // The low n bytes of v, least significant first: LE(0x0102, 2) gives {0x02, 0x01}.
  TBytesOut out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
  return out;
}
// The cast to uint16_t keeps the two's-complement bytes of negative values.
TBytesOut I16(int16_t v) { return LE(static_cast<uint16_t>(v), 2); }
TBytesOut I32(int32_t v) { return LE(static_cast<uint32_t>(v), 4); }
TBytesOut U8(uint8_t v) { return {v}; }
TBytesOut B(bool v) { return {static_cast<uint8_t>(v ? 1 : 0)}; }
// std::bit_cast writes the raw IEEE bits, so the check is exact and not a float comparison.
TBytesOut F32(float v) { return LE(std::bit_cast<uint32_t>(v), 4); }
TBytesOut F64(double v) { return LE(std::bit_cast<uint64_t>(v), 8); }
TBytesOut Cur(TCurrency v) { return LE(static_cast<uint64_t>(v.Value), 8); }
// Ten bytes: the eight mantissa bytes, then SignExponent low byte first.
TBytesOut Ext(const TExtended& v) {
  TBytesOut out = LE(v.Mantissa, 8);
  out.push_back(static_cast<uint8_t>(v.SignExponent));
  out.push_back(static_cast<uint8_t>(v.SignExponent >> 8));
  return out;
}
// n + 1 bytes: the length byte, the text, then zeros; callers pass texts of at most n characters.
TBytesOut Str(size_t n, const std::string& s) {
  TBytesOut out(n + 1, 0);
  out[0] = static_cast<uint8_t>(s.size());
  for (size_t i = 0; i < s.size(); ++i) out[1 + i] = static_cast<uint8_t>(s[i]);
  return out;
}
// The three doubles back to back, 24 bytes.
TBytesOut F64x3(const std::array<double, 3>& v) {
  TBytesOut out;
  for (double d : v) {
    TBytesOut one = F64(d);
    out.insert(out.end(), one.begin(), one.end());
  }
  return out;
}

struct TSlot {
  const char* Field;
  size_t Offset;
  TBytesOut Bytes;
};

// Each field's bytes at its offset, and zero everywhere else.
void ExpectLayout(const TBytes& record, const std::vector<TSlot>& slots) {
  // Besides each field's bytes, fields may not overlap and every byte no field covers must be
  // zero, so padding and gaps are checked too; a slot running past the record ends the check
  // through ASSERT_LE.
  std::vector<bool> covered(record.size(), false);
  for (const TSlot& s : slots) {
    SCOPED_TRACE(s.Field);
    ASSERT_LE(s.Offset + s.Bytes.size(), record.size());
    EXPECT_EQ(TBytesOut(record.begin() + s.Offset, record.begin() + s.Offset + s.Bytes.size()), s.Bytes);
    for (size_t i = 0; i < s.Bytes.size(); ++i) {
      EXPECT_FALSE(covered[s.Offset + i]) << "overlap at " << s.Offset + i;
      covered[s.Offset + i] = true;
    }
  }
  for (size_t i = 0; i < record.size(); ++i) {
    if (!covered[i]) {
      EXPECT_EQ(record[i], 0) << "byte " << i << " no field covers";
    }
  }
}

// Moves the slots of one price block to its place in the record before adding them.
void Shift(std::vector<TSlot>& slots, size_t by, std::vector<TSlot> more) {
  for (TSlot& s : more) {
    s.Offset += by;
    slots.push_back(std::move(s));
  }
}

// Offsets inside a 72-byte price block; bytes 2 to 7 and 65 to 71 belong to no field and must be
// zero.
std::vector<TSlot> OldPrecioSlots(const OldRegUnPrecio& p) {
  return {{"PorcUtil", 0, B(p.PorcUtil)},          {"PorcUtilEx", 1, B(p.PorcUtilEx)},
          {"Utilidad", 8, Cur(p.Utilidad)},        {"UtilidadEx", 16, Cur(p.UtilidadEx)},
          {"SinImpuesto", 24, Cur(p.SinImpuesto)}, {"MtoImpuesto1", 32, Cur(p.MtoImpuesto1)},
          {"MtoImpuesto2", 40, Cur(p.MtoImpuesto2)}, {"TotalPrecio", 48, Cur(p.TotalPrecio)},
          {"TotalPrecioEx", 56, Cur(p.TotalPrecioEx)}, {"TipoRound", 64, U8(p.TipoRound)}};
}

TEST(OldRegCostos, FieldsSitAtTheirOffsets) {
  OldRegCostos o = SampleOld(3);
  o.NumeroDeLote = std::string(42, 'L');
  const TBytes bytes = EncodeOldRegCostos(o);
  // 624 bytes: 192 for the main part plus six price blocks of 72.
  ASSERT_EQ(bytes.size(), 624u);
  std::vector<TSlot> slots = {
      {"CodeCompra", 0, Str(50, o.CodeCompra)},
      {"VImpuesto1", 51, B(o.VImpuesto1)},
      {"VImpuesto2", 52, B(o.VImpuesto2)},
      {"CostoAnteriorBs", 56, Cur(o.CostoAnteriorBs)},
      {"CostoAnteriorEx", 64, Cur(o.CostoAnteriorEx)},
      {"CostoActualBs", 72, Cur(o.CostoActualBs)},
      {"CostoActualEx", 80, Cur(o.CostoActualEx)},
      {"CostoPromedioBs", 88, Cur(o.CostoPromedioBs)},
      {"CostoPromedioEx", 96, Cur(o.CostoPromedioEx)},
      {"MImpuesto1", 104, Cur(o.MImpuesto1)},
      {"MImpuesto2", 112, Cur(o.MImpuesto2)},
      {"PorcentImp1", 120, B(o.PorcentImp1)},
      {"Excento1", 121, B(o.Excento1)},
      {"PorcentImp2", 122, B(o.PorcentImp2)},
      {"Excento2", 123, B(o.Excento2)},
      {"FechaVencimiento", 128, F64(o.FechaVencimiento)},
      {"NumeroDeLote", 136, Str(42, o.NumeroDeLote)},
      {"CostoReferencia", 184, F64(o.CostoReferencia)},
  };
  // Price i starts at 192 + 72 * i, e.g. the last at 552.
  for (size_t i = 0; i < 6; ++i) Shift(slots, 192 + 72 * i, OldPrecioSlots(o.Precios[i]));
  ExpectLayout(bytes, slots);
  EXPECT_EQ(DecodeOldRegCostos(bytes), o);
}

TEST(OldRegCostos, ShortRecordsReadAsZeroAndLongTextsAreCut) {
  const OldRegCostos o = SampleOld(1);
  TBytes bytes = EncodeOldRegCostos(o);
  // Bytes 56 to 59 keep only the low half of CostoAnteriorBs, so it decodes as its low 32 bits and
  // every later field as zero.
  bytes.resize(60);  // up to the middle of CostoAnteriorBs
  const OldRegCostos d = DecodeOldRegCostos(bytes);
  EXPECT_EQ(d.CodeCompra, o.CodeCompra);
  EXPECT_TRUE(d.VImpuesto1);
  EXPECT_EQ(d.CostoAnteriorBs.Value, o.CostoAnteriorBs.Value & 0xFFFFFFFF);
  EXPECT_EQ(d.CostoPromedioBs.Value, 0);
  EXPECT_EQ(d.Precios[5], OldRegUnPrecio{});
  // An empty record decodes to the default record.
  EXPECT_EQ(DecodeOldRegCostos(TBytes()), OldRegCostos{});

  OldRegCostos longTexts;
  longTexts.CodeCompra = std::string(80, 'C');
  longTexts.NumeroDeLote = std::string(60, 'N');
  // Encoding cuts texts to their field sizes, 50 for CodeCompra and 42 for NumeroDeLote.
  const OldRegCostos back = DecodeOldRegCostos(EncodeOldRegCostos(longTexts));
  EXPECT_EQ(back.CodeCompra, std::string(50, 'C'));
  EXPECT_EQ(back.NumeroDeLote, std::string(42, 'N'));
  // A damaged length byte cannot read past the field.
  TBytes damaged = EncodeOldRegCostos(o);
  // A length byte of 200 is clamped to the field's 50 characters on decoding.
  damaged[0] = 200;
  EXPECT_EQ(DecodeOldRegCostos(damaged).CodeCompra.size(), 50u);
}

// A record with a distinct value in every field.
RegCostos DistinctRecord() {
  // Every draw advances n, so no two fields share a value and the text letter changes per field; a
  // field written at another's offset then shows up as a mismatch. TipoRound 200 and the true
  // flags keep those bytes nonzero.
  int64_t n = 1;
  auto cur = [&] { return TCurrency{1000003 * n++}; };
  auto ext = [&] { return TExtended::FromQuotient(n++ * 7919, 13); };
  auto dbl = [&] { return 0.25 * static_cast<double>(n++); };
  auto i16 = [&] { return static_cast<int16_t>(-300 * n++); };
  auto i32 = [&] { return static_cast<int32_t>(-70001 * n++); };
  auto f32 = [&] { return 1.5f * static_cast<float>(n++); };
  auto str = [&](size_t len) { return std::string(len, static_cast<char>('A' + n++ % 26)); };

  RegCostos r;
  r.Code01 = i16(), r.Code02 = ext(), r.Code03 = ext(), r.CostoPromedio1 = cur();
  r.CodeCompra = str(50), r.VImpuesto1 = true, r.VImpuesto2 = true, r.Code04 = i16(), r.Code05 = ext();
  r.CostoPromedio2 = cur(), r.Code06 = ext(), r.Code07 = str(10), r.CostoAnteriorBs = cur(), r.Code08 = i32();
  r.Code09 = ext(), r.Code10 = ext(), r.Code11 = str(4), r.CostoAnteriorEx = cur(), r.CostoActualBs = cur();
  r.Code12 = f32(), r.IndexPrecioH = dbl(), r.Code13 = ext(), r.CostoActualEx = cur();
  r.CostoPromedioBs = cur();
  r.Code14 = f32(), r.Code15 = ext(), r.CostoPromedio3 = cur(), r.Code16 = true, r.Code17 = str(8);
  r.CostoPromedioEx = cur(), r.MImpuesto1 = cur(), r.MImpuesto2 = cur(), r.Code18 = i32(), r.Code19 = ext();
  r.Percibido = true, r.Code21 = str(5), r.PorcentImp1 = true, r.Excento1 = true, r.PorcentImp2 = true;
  r.Excento2 = true, r.CostoPromedio4 = cur(), r.FechaVencimiento = dbl(), r.NumeroDeLote = str(3);
  r.CostoReferencia = dbl(), r.Code22 = {dbl(), dbl(), dbl()};
  for (RegUnPrecio& p : r.Precios) {
    p.Code30 = i16(), p.Code31 = ext(), p.Code32 = ext(), p.SinImpuesto1 = cur(), p.TotalPrecio1 = cur();
    p.PorcUtil = true, p.PorcUtilEx = true, p.Code33 = i16(), p.Code34 = ext(), p.Code35 = ext();
    p.Code36 = str(10), p.Utilidad = cur(), p.UtilidadEx = cur(), p.Code37 = i32(), p.Code38 = ext();
    p.SinImpuesto2 = cur(), p.TotalPrecio2 = cur(), p.Code39 = ext(), p.Code40 = str(4);
    p.Code41 = {dbl(), dbl(), dbl()}, p.SinImpuesto = cur(), p.Code42 = i32(), p.Code43 = ext();
    p.SinImpuesto4 = cur(), p.TotalPrecio4 = cur(), p.Code44 = true, p.Code45 = str(2), p.MtoImpuesto1 = cur();
    p.MtoImpuesto2 = cur(), p.TotalPrecio = cur(), p.TotalPrecioEx = cur(), p.TipoRound = 200, p.Code46 = true;
    p.SinImpuesto3 = cur(), p.TotalPrecio3 = cur(), p.Code47 = f32();
  }
  return r;
}

// Offsets inside a 320-byte price block; the gaps, e.g. bytes 2 to 7 after Code30, must be zero.
std::vector<TSlot> PrecioSlots(const RegUnPrecio& p) {
  return {
      {"Code30", 0, I16(p.Code30)},         {"Code31", 8, Ext(p.Code31)},
      {"Code32", 24, Ext(p.Code32)},        {"SinImpuesto1", 40, Cur(p.SinImpuesto1)},
      {"TotalPrecio1", 48, Cur(p.TotalPrecio1)}, {"PorcUtil", 56, B(p.PorcUtil)},
      {"PorcUtilEx", 57, B(p.PorcUtilEx)},  {"Code33", 58, I16(p.Code33)},
      {"Code34", 64, Ext(p.Code34)},        {"Code35", 80, Ext(p.Code35)},
      {"Code36", 90, Str(10, p.Code36)},    {"Utilidad", 104, Cur(p.Utilidad)},
      {"UtilidadEx", 112, Cur(p.UtilidadEx)}, {"Code37", 120, I32(p.Code37)},
      {"Code38", 128, Ext(p.Code38)},       {"SinImpuesto2", 144, Cur(p.SinImpuesto2)},
      {"TotalPrecio2", 152, Cur(p.TotalPrecio2)}, {"Code39", 160, Ext(p.Code39)},
      {"Code40", 170, Str(4, p.Code40)},    {"Code41", 176, F64x3(p.Code41)},
      {"SinImpuesto", 200, Cur(p.SinImpuesto)}, {"Code42", 208, I32(p.Code42)},
      {"Code43", 216, Ext(p.Code43)},       {"SinImpuesto4", 232, Cur(p.SinImpuesto4)},
      {"TotalPrecio4", 240, Cur(p.TotalPrecio4)}, {"Code44", 248, B(p.Code44)},
      {"Code45", 249, Str(5, p.Code45)},    {"MtoImpuesto1", 256, Cur(p.MtoImpuesto1)},
      {"MtoImpuesto2", 264, Cur(p.MtoImpuesto2)}, {"TotalPrecio", 272, Cur(p.TotalPrecio)},
      {"TotalPrecioEx", 280, Cur(p.TotalPrecioEx)}, {"TipoRound", 288, U8(p.TipoRound)},
      {"Code46", 289, B(p.Code46)},         {"SinImpuesto3", 296, Cur(p.SinImpuesto3)},
      {"TotalPrecio3", 304, Cur(p.TotalPrecio3)}, {"Code47", 312, F32(p.Code47)},
  };
}

TEST(RegCostos, FieldsSitAtTheirOffsetsPacked) {
  const RegCostos r = DistinctRecord();
  const TBytes bytes = EncodeRegCostos(r);
  // The main part has no gaps, e.g. CodeCompra at 30 = 2 + 10 + 10 + 8, and ends at 387; with six
  // 320-byte price blocks that gives 2307.
  ASSERT_EQ(bytes.size(), 2307u);
  std::vector<TSlot> slots = {
      {"Code01", 0, I16(r.Code01)},
      {"Code02", 2, Ext(r.Code02)},
      {"Code03", 12, Ext(r.Code03)},
      {"CostoPromedio1", 22, Cur(r.CostoPromedio1)},
      {"CodeCompra", 30, Str(50, r.CodeCompra)},
      {"VImpuesto1", 81, B(r.VImpuesto1)},
      {"VImpuesto2", 82, B(r.VImpuesto2)},
      {"Code04", 83, I16(r.Code04)},
      {"Code05", 85, Ext(r.Code05)},
      {"CostoPromedio2", 95, Cur(r.CostoPromedio2)},
      {"Code06", 103, Ext(r.Code06)},
      {"Code07", 113, Str(10, r.Code07)},
      {"CostoAnteriorBs", 124, Cur(r.CostoAnteriorBs)},
      {"Code08", 132, I32(r.Code08)},
      {"Code09", 136, Ext(r.Code09)},
      {"Code10", 146, Ext(r.Code10)},
      {"Code11", 156, Str(4, r.Code11)},
      {"CostoAnteriorEx", 161, Cur(r.CostoAnteriorEx)},
      {"CostoActualBs", 169, Cur(r.CostoActualBs)},
      {"Code12", 177, F32(r.Code12)},
      {"IndexPrecioH", 181, F64(r.IndexPrecioH)},
      {"Code13", 189, Ext(r.Code13)},
      {"CostoActualEx", 199, Cur(r.CostoActualEx)},
      {"CostoPromedioBs", 207, Cur(r.CostoPromedioBs)},
      {"Code14", 215, F32(r.Code14)},
      {"Code15", 219, Ext(r.Code15)},
      {"CostoPromedio3", 229, Cur(r.CostoPromedio3)},
      {"Code16", 237, B(r.Code16)},
      {"Code17", 238, Str(8, r.Code17)},
      {"CostoPromedioEx", 247, Cur(r.CostoPromedioEx)},
      {"MImpuesto1", 255, Cur(r.MImpuesto1)},
      {"MImpuesto2", 263, Cur(r.MImpuesto2)},
      {"Code18", 271, I32(r.Code18)},
      {"Code19", 275, Ext(r.Code19)},
      {"Percibido", 285, B(r.Percibido)},
      {"Code21", 286, Str(5, r.Code21)},
      {"PorcentImp1", 292, B(r.PorcentImp1)},
      {"Excento1", 293, B(r.Excento1)},
      {"PorcentImp2", 294, B(r.PorcentImp2)},
      {"Excento2", 295, B(r.Excento2)},
      {"CostoPromedio4", 296, Cur(r.CostoPromedio4)},
      {"FechaVencimiento", 304, F64(r.FechaVencimiento)},
      {"NumeroDeLote", 312, Str(42, r.NumeroDeLote)},
      {"CostoReferencia", 355, F64(r.CostoReferencia)},
      {"Code22", 363, F64x3(r.Code22)},
  };
  // Price i starts at 387 + 320 * i, e.g. the last at 1987.
  for (size_t i = 0; i < 6; ++i) Shift(slots, 387 + 320 * i, PrecioSlots(r.Precios[i]));
  ExpectLayout(bytes, slots);
  EXPECT_EQ(DecodeRegCostos(bytes), r);
}

// Draws like RandomAllow from a fixed seed, except the decoy number, which
// is forced; counts the decoy draws.
struct TScriptedRandom {
  std::mt19937 Generator{12345};
  int Selector = 1;
  int SelectorDraws = 0;
  int32_t operator()(int32_t base, int32_t maxim) {
    if (base == 0 && maxim == 5) {
      ++SelectorDraws;
      return Selector;
    }
    return std::uniform_int_distribution<int32_t>(base + 1, maxim - 1)(Generator);
  }
};

// Exactly length characters, all coded 2 to 249, the range GenString draws from.
bool TextFiller(const std::string& text, size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    const uint8_t code = static_cast<uint8_t>(c);
    if (code < 2 || code > 249) return false;
  }
  return true;
}

TEST(WriteFixedCostos, HidesTheValuesInTheSelectedDecoys) {
  const OldRegCostos old = SampleOld(7);
  for (int k = 1; k <= 4; ++k) {
    SCOPED_TRACE("decoy " + std::to_string(k));
    TScriptedRandom script;
    script.Selector = k;
    RegCostos r = RegCostosFromOld(old);
    WriteFixedCostos(r, std::ref(script));
    // The decoy number is drawn once per record, not once per price.
    EXPECT_EQ(script.SelectorDraws, 1);

    EXPECT_EQ(r.IndexPrecioH, 3182 + k);
    EXPECT_EQ(r.Selector(), k);
    // The selected decoy k carries the true values, the other decoys hold nonzero values that
    // differ from them, and the plain SinImpuesto and TotalPrecio fields no longer hold the true
    // prices.
    EXPECT_EQ(r.CostoPromedioBs, old.CostoPromedioBs);
    for (int slot = 1; slot <= 4; ++slot) {
      if (slot == k) {
        EXPECT_EQ(r.CostoPromedioDecoy(slot), old.CostoPromedioBs);
      } else {
        EXPECT_NE(r.CostoPromedioDecoy(slot), old.CostoPromedioBs);
        EXPECT_NE(r.CostoPromedioDecoy(slot).Value, 0) << "unselected decoy " << slot << " left empty";
      }
    }
    for (size_t i = 0; i < 6; ++i) {
      SCOPED_TRACE("price " + std::to_string(i + 1));
      const RegUnPrecio& p = r.Precios[i];
      EXPECT_EQ(p.SinImpuestoDecoy(k), old.Precios[i].SinImpuesto);
      EXPECT_EQ(p.TotalPrecioDecoy(k), old.Precios[i].TotalPrecio);
      EXPECT_NE(p.SinImpuesto, old.Precios[i].SinImpuesto);
      EXPECT_NE(p.TotalPrecio, old.Precios[i].TotalPrecio);
      for (int pair = 1; pair <= 4; ++pair) {
        if (pair == k) continue;
        EXPECT_NE(p.SinImpuestoDecoy(pair), old.Precios[i].SinImpuesto);
        EXPECT_NE(p.TotalPrecioDecoy(pair).Value, 0);
      }
      EXPECT_FALSE(p.Code44);
      EXPECT_TRUE(p.Code46);
      EXPECT_TRUE(TextFiller(p.Code36, 10) && TextFiller(p.Code40, 4) && TextFiller(p.Code45, 5));
      EXPECT_GT(p.Code47, 999999.0f);
      EXPECT_GE(p.Code37, 1);
    }
    EXPECT_TRUE(r.Code16);
    EXPECT_FALSE(r.Percibido);
    EXPECT_TRUE(TextFiller(r.Code07, 10) && TextFiller(r.Code11, 4) && TextFiller(r.Code17, 8) &&
                TextFiller(r.Code21, 5));
    EXPECT_GT(r.Code12, 999999.0f);
    EXPECT_GT(r.Code02.ToDouble(), 0.9);
    // Nothing of the old record is lost.
    EXPECT_EQ(OldFromNew(DecodeRegCostos(EncodeRegCostos(r))), old);

    // A reader of the stored bytes finds the values at the decoy offsets.
    const TBytes bytes = EncodeRegCostos(r);
    auto i64At = [&](size_t offset) { return TBytesOut(bytes.begin() + offset, bytes.begin() + offset + 8); };
    // Indexed by decoy number with entry 0 unused. The costs sit at CostoPromedio1 to 4 (22, 95,
    // 229, 296); in each price block decoy 3 is at SinImpuesto3 and TotalPrecio3 (296, 304) and
    // decoy 4 at SinImpuesto4 and TotalPrecio4 (232, 240), out of offset order.
    const size_t costoDecoy[] = {0, 22, 95, 229, 296};
    const size_t netDecoy[] = {0, 40, 144, 296, 232}, totalDecoy[] = {0, 48, 152, 304, 240};
    EXPECT_EQ(i64At(181), F64(3182.0 + k));
    EXPECT_EQ(i64At(costoDecoy[k]), Cur(old.CostoPromedioBs));
    for (size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(i64At(387 + 320 * i + netDecoy[k]), Cur(old.Precios[i].SinImpuesto));
      EXPECT_EQ(i64At(387 + 320 * i + totalDecoy[k]), Cur(old.Precios[i].TotalPrecio));
    }
  }
}

// Uses the real generator; 200 records leave little chance of a decoy number never being drawn.
TEST(WriteFixedCostos, DrawsEveryDecoyNumber) {
  std::set<int> seen;
  for (int i = 0; i < 200; ++i) {
    RegCostos r = RegCostosFromOld(SampleOld(i));
    WriteFixedCostos(r);
    const int k = r.Selector();
    ASSERT_GE(k, 1);
    ASSERT_LE(k, 4);
    seen.insert(k);
  }
  EXPECT_EQ(seen, (std::set<int>{1, 2, 3, 4}));
}

TEST(RandomAllow, ResultsLieAboveTheBaseAndBelowTheLimit) {
  std::set<int32_t> seen;
  // Draws lie strictly between base and limit, so (0, 5) can give only 1 to 4, (3, 5) only 4 and
  // (-1, 1) only 0.
  for (int i = 0; i < 2000; ++i) seen.insert(RandomAllow(0, 5));
  EXPECT_EQ(seen, (std::set<int32_t>{1, 2, 3, 4}));
  for (int i = 0; i < 100; ++i) {
    const int32_t v = RandomAllow(999999, MaxInt);
    EXPECT_GT(v, 999999);
    EXPECT_LT(v, MaxInt);
  }
  EXPECT_EQ(RandomAllow(3, 5), 4);
  EXPECT_EQ(RandomAllow(-1, 1), 0);
  // Ranges with nothing to draw would never end.
  for (auto [base, maxim] : {std::pair{4, 5}, {0, 1}, {0, 0}, {10, 5}, {-5, -1}})
    EXPECT_THROW(RandomAllow(base, maxim), std::invalid_argument) << base << "," << maxim;
}

TEST(GenString, CharactersFromTwoTo249) {
  std::set<uint8_t> codes;
  // 4000 characters make both ends of the range, 2 and 249, all but certain to appear.
  for (int i = 0; i < 100; ++i) {
    const std::string s = GenString(40);
    ASSERT_EQ(s.size(), 40u);
    for (char c : s) codes.insert(static_cast<uint8_t>(c));
  }
  EXPECT_EQ(*codes.begin(), 2);
  EXPECT_EQ(*codes.rbegin(), 249);
  EXPECT_EQ(GenString(0), "");
  // GenString draws each character as (1, 250); this generator answers that draw with 65, so every
  // character is "A".
  auto letterA = [](int32_t base, int32_t maxim) { return base == 1 && maxim == 250 ? 65 : 0; };
  EXPECT_EQ(GenString(3, letterA), "AAA");
}

}  // namespace
}  // namespace vorlex::test
