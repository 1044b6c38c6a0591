/*
 * Converts item cost records between the old aligned byte layout and the current packed one, and
 * fills the fields that only the current layout has. Each layout is written once, as a visit
 * template over its field offsets. TWriter and TReader walk that same visit to encode and decode,
 * so a field's offset and type are stated in one place. TExtended converts doubles and integer
 * quotients to and from the 10-byte extended format, and TryExtendedToCurrency scales such a value
 * to the four-decimal Currency. RegCostosFromOld carries the shared fields over; WriteFixedCostos
 * then fills the rest from a random source and moves the real average cost and prices into the
 * slot a selector names. It takes the visible fields as the real values, so it must run after they
 * are set, and only once.
 */
#include "driver/VexorFileLibrary.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "access/bytecoding.h"

namespace vorlex {

namespace {

// Unsigned 128-bit integer, a GCC/Clang extension, for the quotients and rounding remainders that
// pass 64 bits.
__extension__ typedef unsigned __int128 uint128;

// ---- layouts -----------------------------------------------------------------------

// Old cost record: fields aligned.
namespace old_costos {
// Byte offsets of the old record. The static_assert below ties the end of the price array to the
// record size, so a field moved without the size following fails to compile.
constexpr size_t CodeCompra = 0;
constexpr size_t VImpuesto1 = 51;
constexpr size_t VImpuesto2 = 52;
// VImpuesto2 at 52 takes one byte, so bytes 53 to 55 are padding and this 8-byte Currency starts
// at 56, a multiple of 8.
constexpr size_t CostoAnteriorBs = 56;
constexpr size_t CostoAnteriorEx = 64;
constexpr size_t CostoActualBs = 72;
constexpr size_t CostoActualEx = 80;
constexpr size_t CostoPromedioBs = 88;
constexpr size_t CostoPromedioEx = 96;
constexpr size_t MImpuesto1 = 104;
constexpr size_t MImpuesto2 = 112;
constexpr size_t PorcentImp1 = 120;
constexpr size_t Excento1 = 121;
constexpr size_t PorcentImp2 = 122;
constexpr size_t Excento2 = 123;
// Excento2 at 123 is the last one-byte field; bytes 124 to 127 pad the date up to 128.
constexpr size_t FechaVencimiento = 128;
constexpr size_t NumeroDeLote = 136;
constexpr size_t CostoReferencia = 184;
constexpr size_t Precios = 192;
static_assert(Precios + OldRegCostos::kPrecios * OldRegUnPrecio::kSize == OldRegCostos::kSize);
}  // namespace old_costos

// One price of the old record: fields aligned.
namespace old_precio {
// The two booleans take bytes 0 and 1; bytes 2 to 7 are padding before Utilidad at 8.
constexpr size_t PorcUtil = 0;
constexpr size_t PorcUtilEx = 1;
constexpr size_t Utilidad = 8;
constexpr size_t UtilidadEx = 16;
constexpr size_t SinImpuesto = 24;
constexpr size_t MtoImpuesto1 = 32;
constexpr size_t MtoImpuesto2 = 40;
constexpr size_t TotalPrecio = 48;
constexpr size_t TotalPrecioEx = 56;
constexpr size_t TipoRound = 64;
static_assert(TipoRound < OldRegUnPrecio::kSize);
}  // namespace old_precio

// Current cost record: packed, no gaps.
namespace costos {
// Each field starts where the previous one ends: Code01 is a 2-byte integer at 0, Code02 and
// Code03 are 10-byte extended values at 2 and 12, and CostoPromedio1 is an 8-byte Currency at 22.
constexpr size_t Code01 = 0;
constexpr size_t Code02 = 2;
constexpr size_t Code03 = 12;
constexpr size_t CostoPromedio1 = 22;
// CodeCompra takes 51 bytes (30 to 80), the same span as in the old record (0 to 50).
constexpr size_t CodeCompra = 30;
constexpr size_t VImpuesto1 = 81;
constexpr size_t VImpuesto2 = 82;
constexpr size_t Code04 = 83;
constexpr size_t Code05 = 85;
constexpr size_t CostoPromedio2 = 95;
constexpr size_t Code06 = 103;
constexpr size_t Code07 = 113;
// Code07 at 113 ends at 123: 11 bytes, one more than kCode07Length. That extra byte is the short
// string's length prefix.
constexpr size_t CostoAnteriorBs = 124;
constexpr size_t Code08 = 132;
constexpr size_t Code09 = 136;
constexpr size_t Code10 = 146;
constexpr size_t Code11 = 156;
constexpr size_t CostoAnteriorEx = 161;
constexpr size_t CostoActualBs = 169;
constexpr size_t Code12 = 177;
constexpr size_t IndexPrecioH = 181;
constexpr size_t Code13 = 189;
constexpr size_t CostoActualEx = 199;
constexpr size_t CostoPromedioBs = 207;
constexpr size_t Code14 = 215;
constexpr size_t Code15 = 219;
constexpr size_t CostoPromedio3 = 229;
constexpr size_t Code16 = 237;
constexpr size_t Code17 = 238;
constexpr size_t CostoPromedioEx = 247;
constexpr size_t MImpuesto1 = 255;
constexpr size_t MImpuesto2 = 263;
constexpr size_t Code18 = 271;
constexpr size_t Code19 = 275;
constexpr size_t Percibido = 285;
constexpr size_t Code21 = 286;
constexpr size_t PorcentImp1 = 292;
constexpr size_t Excento1 = 293;
constexpr size_t PorcentImp2 = 294;
constexpr size_t Excento2 = 295;
constexpr size_t CostoPromedio4 = 296;
constexpr size_t FechaVencimiento = 304;
constexpr size_t NumeroDeLote = 312;
constexpr size_t CostoReferencia = 355;
constexpr size_t Code22 = 363;
// The price array follows the fixed part directly; the static_assert checks that it fills the
// record exactly.
constexpr size_t Precios = 387;
static_assert(Precios + RegCostos::kPrecios * RegUnPrecio::kSize == RegCostos::kSize);
}  // namespace costos

// One price of the current record: fields aligned inside the element.
namespace precio {
// Unlike the record, each price element keeps alignment. For example, Code31 starts at 8, not at
// 2, and Utilidad at 104 follows Code36, whose 11 bytes end at 100.
constexpr size_t Code30 = 0;
constexpr size_t Code31 = 8;
constexpr size_t Code32 = 24;
constexpr size_t SinImpuesto1 = 40;
constexpr size_t TotalPrecio1 = 48;
constexpr size_t PorcUtil = 56;
constexpr size_t PorcUtilEx = 57;
constexpr size_t Code33 = 58;
constexpr size_t Code34 = 64;
constexpr size_t Code35 = 80;
constexpr size_t Code36 = 90;
constexpr size_t Utilidad = 104;
constexpr size_t UtilidadEx = 112;
constexpr size_t Code37 = 120;
constexpr size_t Code38 = 128;
constexpr size_t SinImpuesto2 = 144;
constexpr size_t TotalPrecio2 = 152;
constexpr size_t Code39 = 160;
constexpr size_t Code40 = 170;
constexpr size_t Code41 = 176;
constexpr size_t SinImpuesto = 200;
constexpr size_t Code42 = 208;
constexpr size_t Code43 = 216;
constexpr size_t SinImpuesto4 = 232;
constexpr size_t TotalPrecio4 = 240;
constexpr size_t Code44 = 248;
constexpr size_t Code45 = 249;
constexpr size_t MtoImpuesto1 = 256;
constexpr size_t MtoImpuesto2 = 264;
constexpr size_t TotalPrecio = 272;
constexpr size_t TotalPrecioEx = 280;
constexpr size_t TipoRound = 288;
constexpr size_t Code46 = 289;
constexpr size_t SinImpuesto3 = 296;
constexpr size_t TotalPrecio3 = 304;
constexpr size_t Code47 = 312;
// The element is padded to a multiple of 8 after its last field.
static_assert(Code47 + sizeof(float) + 4 == RegUnPrecio::kSize);
}  // namespace precio

// Lengths of the texts of the current record.
constexpr size_t kCode07Length = 10;
// A text field occupies its length plus one prefix byte, as the offsets above show: Code11 at 156
// ends where CostoAnteriorEx begins at 161.
constexpr size_t kCode11Length = 4;
constexpr size_t kCode17Length = 8;
constexpr size_t kCode21Length = 5;
constexpr size_t kCode36Length = 10;
constexpr size_t kCode40Length = 4;
constexpr size_t kCode45Length = 5;

// ---- field writer and reader ----------------------------------------------------------
//
// Each layout is listed once, as a visit of its fields at their offsets; the
// writer encodes a record through the visit and the reader decodes one.

class TWriter {
 public:
  // Writes at a raw pointer with no bounds check, so the buffer must cover the whole layout;
  // EncodeRegCostos allocates kSize for this. At() gives a writer rebased on a nested element, so
  // the price visits use offsets relative to that element.
  explicit TWriter(uint8_t* p) : P(p) {}
  TWriter At(size_t offset) const { return TWriter(P + offset); }

  void I16(size_t o, int16_t v) { bytes::PutI16(P + o, v); }
  void I32(size_t o, int32_t v) { bytes::PutI32(P + o, v); }
  void U8(size_t o, uint8_t v) { bytes::PutU8(P + o, v); }
  void Bool(size_t o, bool v) { bytes::PutBool(P + o, v); }
  // Stores the float's bit pattern through the 32-bit integer put, so its byte order matches the
  // other integers.
  void F32(size_t o, float v) { bytes::PutU32(P + o, std::bit_cast<uint32_t>(v)); }
  void F64(size_t o, double v) { bytes::PutF64(P + o, v); }
  // The raw scaled 64-bit value is stored, not a converted amount.
  void Cur(size_t o, TCurrency v) { bytes::PutI64(P + o, v.Value); }
  void Ext(size_t o, const TExtended& v) { v.Put(P + o); }
  void Str(size_t o, size_t maxLen, const std::string& v) { bytes::PutShortString(P + o, maxLen, v); }
  void F64x3(size_t o, const std::array<double, 3>& v) {
    for (size_t i = 0; i < v.size(); ++i) F64(o + i * sizeof(double), v[i]);
  }

 private:
  uint8_t* P;
};

// Mirror of TWriter with output parameters. With it, the same visit decodes when R is a non-const
// record; for encoding R deduces as const, which the writer's by-value and const-reference
// parameters accept.
class TReader {
 public:
  explicit TReader(const uint8_t* p) : P(p) {}
  TReader At(size_t offset) const { return TReader(P + offset); }

  void I16(size_t o, int16_t& v) { v = bytes::GetI16(P + o); }
  void I32(size_t o, int32_t& v) { v = bytes::GetI32(P + o); }
  void U8(size_t o, uint8_t& v) { v = bytes::GetU8(P + o); }
  void Bool(size_t o, bool& v) { v = bytes::GetBool(P + o); }
  void F32(size_t o, float& v) { v = std::bit_cast<float>(bytes::GetU32(P + o)); }
  void F64(size_t o, double& v) { v = bytes::GetF64(P + o); }
  void Cur(size_t o, TCurrency& v) { v.Value = bytes::GetI64(P + o); }
  void Ext(size_t o, TExtended& v) { v = TExtended::Get(P + o); }
  void Str(size_t o, size_t maxLen, std::string& v) { v = bytes::GetShortString(P + o, maxLen); }
  void F64x3(size_t o, std::array<double, 3>& v) {
    for (size_t i = 0; i < v.size(); ++i) F64(o + i * sizeof(double), v[i]);
  }

 private:
  const uint8_t* P;
};

// Receives a visitor already rebased on the element (see VisitOldCostos), so the old_precio
// offsets are element-relative.
template <class V, class R>
void VisitOldUnPrecio(V v, R& r) {
  using namespace old_precio;
  v.Bool(PorcUtil, r.PorcUtil);
  v.Bool(PorcUtilEx, r.PorcUtilEx);
  v.Cur(Utilidad, r.Utilidad);
  v.Cur(UtilidadEx, r.UtilidadEx);
  v.Cur(SinImpuesto, r.SinImpuesto);
  v.Cur(MtoImpuesto1, r.MtoImpuesto1);
  v.Cur(MtoImpuesto2, r.MtoImpuesto2);
  v.Cur(TotalPrecio, r.TotalPrecio);
  v.Cur(TotalPrecioEx, r.TotalPrecioEx);
  v.U8(TipoRound, r.TipoRound);
}

// The order of the calls does not affect the bytes, since each call names its own offset; they
// follow the layout for reading.
template <class V, class R>
void VisitOldCostos(V v, R& r) {
  using namespace old_costos;
  v.Str(CodeCompra, OldRegCostos::kCodeCompraLength, r.CodeCompra);
  v.Bool(VImpuesto1, r.VImpuesto1);
  v.Bool(VImpuesto2, r.VImpuesto2);
  v.Cur(CostoAnteriorBs, r.CostoAnteriorBs);
  v.Cur(CostoAnteriorEx, r.CostoAnteriorEx);
  v.Cur(CostoActualBs, r.CostoActualBs);
  v.Cur(CostoActualEx, r.CostoActualEx);
  v.Cur(CostoPromedioBs, r.CostoPromedioBs);
  v.Cur(CostoPromedioEx, r.CostoPromedioEx);
  v.Cur(MImpuesto1, r.MImpuesto1);
  v.Cur(MImpuesto2, r.MImpuesto2);
  v.Bool(PorcentImp1, r.PorcentImp1);
  v.Bool(Excento1, r.Excento1);
  v.Bool(PorcentImp2, r.PorcentImp2);
  v.Bool(Excento2, r.Excento2);
  v.F64(FechaVencimiento, r.FechaVencimiento);
  v.Str(NumeroDeLote, OldRegCostos::kNumeroDeLoteLength, r.NumeroDeLote);
  v.F64(CostoReferencia, r.CostoReferencia);
  // Price i starts at 192 + i * OldRegUnPrecio::kSize.
  for (size_t i = 0; i < OldRegCostos::kPrecios; ++i)
    VisitOldUnPrecio(v.At(Precios + i * OldRegUnPrecio::kSize), r.Precios[i]);
}

template <class V, class R>
void VisitUnPrecio(V v, R& r) {
  using namespace precio;
  v.I16(Code30, r.Code30);
  v.Ext(Code31, r.Code31);
  v.Ext(Code32, r.Code32);
  v.Cur(SinImpuesto1, r.SinImpuesto1);
  v.Cur(TotalPrecio1, r.TotalPrecio1);
  v.Bool(PorcUtil, r.PorcUtil);
  v.Bool(PorcUtilEx, r.PorcUtilEx);
  v.I16(Code33, r.Code33);
  v.Ext(Code34, r.Code34);
  v.Ext(Code35, r.Code35);
  v.Str(Code36, kCode36Length, r.Code36);
  v.Cur(Utilidad, r.Utilidad);
  v.Cur(UtilidadEx, r.UtilidadEx);
  v.I32(Code37, r.Code37);
  v.Ext(Code38, r.Code38);
  v.Cur(SinImpuesto2, r.SinImpuesto2);
  v.Cur(TotalPrecio2, r.TotalPrecio2);
  v.Ext(Code39, r.Code39);
  v.Str(Code40, kCode40Length, r.Code40);
  v.F64x3(Code41, r.Code41);
  v.Cur(SinImpuesto, r.SinImpuesto);
  v.I32(Code42, r.Code42);
  v.Ext(Code43, r.Code43);
  v.Cur(SinImpuesto4, r.SinImpuesto4);
  v.Cur(TotalPrecio4, r.TotalPrecio4);
  v.Bool(Code44, r.Code44);
  v.Str(Code45, kCode45Length, r.Code45);
  v.Cur(MtoImpuesto1, r.MtoImpuesto1);
  v.Cur(MtoImpuesto2, r.MtoImpuesto2);
  v.Cur(TotalPrecio, r.TotalPrecio);
  v.Cur(TotalPrecioEx, r.TotalPrecioEx);
  v.U8(TipoRound, r.TipoRound);
  v.Bool(Code46, r.Code46);
  v.Cur(SinImpuesto3, r.SinImpuesto3);
  v.Cur(TotalPrecio3, r.TotalPrecio3);
  v.F32(Code47, r.Code47);
}

// CodeCompra and NumeroDeLote use OldRegCostos' lengths, so both layouts store these texts with
// the same maximum, which RegCostosFromOld relies on when it cuts them.
template <class V, class R>
void VisitCostos(V v, R& r) {
  using namespace costos;
  v.I16(Code01, r.Code01);
  v.Ext(Code02, r.Code02);
  v.Ext(Code03, r.Code03);
  v.Cur(CostoPromedio1, r.CostoPromedio1);
  v.Str(CodeCompra, OldRegCostos::kCodeCompraLength, r.CodeCompra);
  v.Bool(VImpuesto1, r.VImpuesto1);
  v.Bool(VImpuesto2, r.VImpuesto2);
  v.I16(Code04, r.Code04);
  v.Ext(Code05, r.Code05);
  v.Cur(CostoPromedio2, r.CostoPromedio2);
  v.Ext(Code06, r.Code06);
  v.Str(Code07, kCode07Length, r.Code07);
  v.Cur(CostoAnteriorBs, r.CostoAnteriorBs);
  v.I32(Code08, r.Code08);
  v.Ext(Code09, r.Code09);
  v.Ext(Code10, r.Code10);
  v.Str(Code11, kCode11Length, r.Code11);
  v.Cur(CostoAnteriorEx, r.CostoAnteriorEx);
  v.Cur(CostoActualBs, r.CostoActualBs);
  v.F32(Code12, r.Code12);
  v.F64(IndexPrecioH, r.IndexPrecioH);
  v.Ext(Code13, r.Code13);
  v.Cur(CostoActualEx, r.CostoActualEx);
  v.Cur(CostoPromedioBs, r.CostoPromedioBs);
  v.F32(Code14, r.Code14);
  v.Ext(Code15, r.Code15);
  v.Cur(CostoPromedio3, r.CostoPromedio3);
  v.Bool(Code16, r.Code16);
  v.Str(Code17, kCode17Length, r.Code17);
  v.Cur(CostoPromedioEx, r.CostoPromedioEx);
  v.Cur(MImpuesto1, r.MImpuesto1);
  v.Cur(MImpuesto2, r.MImpuesto2);
  v.I32(Code18, r.Code18);
  v.Ext(Code19, r.Code19);
  v.Bool(Percibido, r.Percibido);
  v.Str(Code21, kCode21Length, r.Code21);
  v.Bool(PorcentImp1, r.PorcentImp1);
  v.Bool(Excento1, r.Excento1);
  v.Bool(PorcentImp2, r.PorcentImp2);
  v.Bool(Excento2, r.Excento2);
  v.Cur(CostoPromedio4, r.CostoPromedio4);
  v.F64(FechaVencimiento, r.FechaVencimiento);
  v.Str(NumeroDeLote, OldRegCostos::kNumeroDeLoteLength, r.NumeroDeLote);
  v.F64(CostoReferencia, r.CostoReferencia);
  v.F64x3(Code22, r.Code22);
  // Rebases on each element at 387 + i * RegUnPrecio::kSize.
  for (size_t i = 0; i < RegCostos::kPrecios; ++i)
    VisitUnPrecio(v.At(Precios + i * RegUnPrecio::kSize), r.Precios[i]);
}

// The first size bytes of a buffer, zero-filled when it is shorter.
TBytes Padded(const TBytes& bytes, size_t size) {
  // A stored record may be shorter than the layout; its missing tail decodes as zeros, and a
  // longer input is cut to size.
  TBytes out(size, 0);
  std::copy_n(bytes.begin(), std::min(size, bytes.size()), out.begin());
  return out;
}

// ---- extended precision helpers --------------------------------------------------------

constexpr uint64_t kIntegerBit = uint64_t{1} << 63;
constexpr uint64_t kQuietBit = uint64_t{1} << 62;  // of an extended NaN
constexpr uint16_t kSignBit = 0x8000;
constexpr int kMantissaBits = 64;
constexpr int kDoubleBias = 1023;
constexpr int kDoubleMaxExponent = 1023;
constexpr int kDoubleMinExponent = -1022;
constexpr int kDoubleFractionBits = 52;
constexpr int kDoubleSubnormalExponent = -1074;  // weight of the lowest subnormal bit
constexpr uint64_t kDoubleFractionMask = (uint64_t{1} << kDoubleFractionBits) - 1;
constexpr uint64_t kDoubleExponentAll = 0x7FF;
constexpr uint64_t kDoubleQuietBit = uint64_t{1} << (kDoubleFractionBits - 1);
// Significand bits an extended value has beyond a double's 53.
constexpr int kExtraBits = kMantissaBits - kDoubleFractionBits - 1;
constexpr int64_t kCurrencyScale = TCurrency::SCALE;

// m / 2^shift rounded to the nearest integer, ties to even.
uint128 RoundShiftRight(uint128 m, int shift) {
  if (shift <= 0) return m;
  // Beyond 128 bits, every m is below half of the divisor, so the result rounds to 0.
  if (shift > 128) return 0;
  // At exactly 128 the quotient is 0 and the remainder is m; the result is 1 only when m passes
  // half (2^127), and a tie rounds to the even 0.
  if (shift == 128) return m > (uint128{1} << 127) ? 1 : 0;
  const uint128 q = m >> shift;
  const uint128 r = m - (q << shift);
  const uint128 half = uint128{1} << (shift - 1);
  return (r > half || (r == half && (q & 1))) ? q + 1 : q;
}

// Reinterprets the IEEE bits; no numeric conversion takes place.
double DoubleFromBits(uint64_t bits) { return std::bit_cast<double>(bits); }

}  // namespace

// ---- TExtended -----------------------------------------------------------------------------

bool TExtended::IsNaN() const { return Exponent() == kMaxExponent && Mantissa != kIntegerBit; }

// Only the integer bit set under the top exponent means infinity; IsNaN counts every other
// mantissa under that exponent, zero included, as a NaN.
bool TExtended::IsInfinite() const { return Exponent() == kMaxExponent && Mantissa == kIntegerBit; }

// Exact for every double, since the extended format has a wider exponent and significand.
TExtended TExtended::FromDouble(double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  const uint16_t sign = (bits >> 63) ? kSignBit : 0;
  const int exponent = static_cast<int>((bits >> kDoubleFractionBits) & kDoubleExponentAll);
  const uint64_t fraction = bits & kDoubleFractionMask;
  TExtended x;
  if (exponent == static_cast<int>(kDoubleExponentAll)) {
    x.SignExponent = sign | kMaxExponent;
    // The integer bit is always set. A NaN's fraction moves to the top and gets the quiet bit, so
    // a signaling double NaN becomes a quiet one.
    x.Mantissa = kIntegerBit | (fraction ? kQuietBit | (fraction << kExtraBits) : 0);
  } else if (exponent == 0) {
    // Zero keeps only its sign.
    x.SignExponent = sign;
    if (fraction != 0) {
      // A subnormal double is a normal extended value.
      const int lz = std::countl_zero(fraction);
      x.Mantissa = fraction << lz;
      // Example: fraction 1 (2^-1074) has lz 63, so the mantissa becomes 2^63 and the exponent
      // becomes kBias - 1074. That is 1.0 * 2^-1074, now normal.
      x.SignExponent |= static_cast<uint16_t>(kBias + kDoubleSubnormalExponent + (kMantissaBits - 1) - lz);
    }
  } else {
    // The implicit leading 1 becomes the explicit integer bit, and the 52 fraction bits move up by
    // 11. For 1.0 this gives mantissa 2^63 with exponent field kBias.
    x.Mantissa = kIntegerBit | (fraction << kExtraBits);
    x.SignExponent = sign | static_cast<uint16_t>(exponent - kDoubleBias + kBias);
  }
  return x;
}

// n/d rounded to 64 significant bits, ties to even. A denominator of zero or below throws, and a
// zero numerator returns the default value.
TExtended TExtended::FromQuotient(int64_t Numerator, int64_t Denominator) {
  if (Denominator <= 0) throw std::invalid_argument("TExtended::FromQuotient: denominator not positive");
  const bool negative = Numerator < 0;
  // Unsigned negation, so the lowest int64 gives magnitude 2^63 without signed overflow.
  const uint64_t n = negative ? 0 - static_cast<uint64_t>(Numerator) : static_cast<uint64_t>(Numerator);
  const uint64_t d = static_cast<uint64_t>(Denominator);
  TExtended x;
  if (n == 0) return x;
  // e such that 2^e <= n / d < 2^(e + 1).
  int e = std::bit_width(n) - std::bit_width(d);
  // The bit-width difference is exact or one too high; this lowers it. For n = 2, d = 3 the
  // estimate is 0, and since 3 > 2 it becomes -1 (0.5 <= 0.667 < 1).
  if (e >= 0 ? (uint128{d} << e) > n : (uint128{n} << -e) < d) --e;
  // 64 significant bits of the quotient and the rounding of the rest; both
  // operands below 2^63 keep every intermediate inside 128 bits.
  const uint128 scaled = uint128{n} << (kMantissaBits - 1 - e);
  // Scaling by 2^(63 - e) puts the quotient's top bit at bit 63. For n = 3, d = 2, e = 0, q is 3 *
  // 2^62 with no remainder.
  uint128 q = scaled / d;
  const uint128 r = scaled % d;
  // Round half to even, on the remainder against half of d.
  if (2 * r > d || (2 * r == d && (q & 1))) ++q;
  // Rounding a quotient just under 2^64 carries to 2^64; halving that is exact, and the exponent
  // rises by one.
  if (q >> kMantissaBits) {
    q >>= 1;
    ++e;
  }
  x.Mantissa = static_cast<uint64_t>(q);
  // For n below 2^64 and d at least 1, e stays within -63 to 63, so the biased field fits.
  x.SignExponent = static_cast<uint16_t>((negative ? kSignBit : 0) | (e + kBias));
  return x;
}

// Rounds to nearest, ties to even. Values too large give an infinity of the same sign; values too
// small give a subnormal or a signed zero.
double TExtended::ToDouble() const {
  const uint64_t sign = Negative() ? uint64_t{1} << 63 : 0;
  const uint64_t infinity = sign | (kDoubleExponentAll << kDoubleFractionBits);
  if (Exponent() == kMaxExponent) {
    if (Mantissa == kIntegerBit) return DoubleFromBits(infinity);
    // A NaN keeps the top bits of its payload and is quiet.
    return DoubleFromBits(infinity | kDoubleQuietBit | ((Mantissa >> kExtraBits) & kDoubleFractionMask));
  }
  // A zero mantissa is a signed zero under any exponent.
  if (Mantissa == 0) return DoubleFromBits(sign);
  // value = m * 2^(x - 63) with m normalised to its top bit.
  const int lz = std::countl_zero(Mantissa);
  const uint64_t m = Mantissa << lz;
  // An exponent field of 0 counts as 1, as for denormals. Subtracting lz also handles mantissas
  // whose integer bit is clear, so x is the exponent of the top set bit.
  int x = (Exponent() == 0 ? 1 : Exponent()) - kBias - lz;
  if (x > kDoubleMaxExponent) return DoubleFromBits(infinity);
  if (x >= kDoubleMinExponent) {
    // Keeps 53 bits by rounding off the 11 extra ones.
    uint64_t q = static_cast<uint64_t>(RoundShiftRight(m, kExtraBits));
    // The rounding carried to 2^53: halve the value and raise the exponent, which may overflow to
    // infinity.
    if (q >> (kDoubleFractionBits + 1)) {
      q >>= 1;
      if (++x > kDoubleMaxExponent) return DoubleFromBits(infinity);
    }
    // The masked top bit is the double's implicit 1.
    return DoubleFromBits(sign | (static_cast<uint64_t>(x + kDoubleBias) << kDoubleFractionBits) |
                          (q & kDoubleFractionMask));
  }
  // Below the normal range: count in units of the lowest subnormal. A
  // rounding up to 2^52 units lands on the smallest normal, whose encoding
  // is that same number.
  const int shift = (kMantissaBits - 1) + kDoubleSubnormalExponent - x;
  return DoubleFromBits(sign | static_cast<uint64_t>(RoundShiftRight(m, shift)));
}

// Eight bytes of mantissa, then two of sign and exponent: the 10 bytes each Ext offset leaves, as
// with Code02 at 2 and Code03 at 12.
TExtended TExtended::Get(const uint8_t* p) {
  TExtended x;
  x.Mantissa = bytes::GetU64(p);
  x.SignExponent = bytes::GetU16(p + 8);
  return x;
}

void TExtended::Put(uint8_t* p) const {
  bytes::PutU64(p, Mantissa);
  bytes::PutU16(p + 8, SignExponent);
}

// Returns false for infinities, NaNs and magnitudes outside the Currency range, leaving out
// untouched; otherwise value * 10000, rounded half to even.
bool TryExtendedToCurrency(const TExtended& value, TCurrency& out) {
  if (value.Exponent() == TExtended::kMaxExponent) return false;
  if (value.Mantissa == 0) {
    out.Value = 0;
    return true;
  }
  // value * 10000 = Mantissa * 10000 * 2^shift, the product below 2^78.
  const int exponent = value.Exponent() == 0 ? 1 : value.Exponent();
  // With this shift, value = Mantissa * 2^shift.
  const int shift = exponent - TExtended::kBias - (kMantissaBits - 1);
  const uint128 product = uint128{value.Mantissa} * static_cast<uint64_t>(kCurrencyScale);
  constexpr uint128 kLimit = uint128{1} << 63;  // magnitude of the lowest Currency
  uint128 q;
  if (shift >= 0) {
    // Already 10000 * 2^50 passes the Currency range.
    if (shift >= 50) return false;
    // Below shift 50 the product (under 2^78) shifted left stays under 2^128.
    q = product << shift;
  } else {
    q = RoundShiftRight(product, -shift);
  }
  // The negative side may reach exactly 2^63 (the lowest Currency); the positive side stops at
  // 2^63 - 1.
  if (q > kLimit || (q == kLimit && !value.Negative())) return false;
  const uint64_t magnitude = static_cast<uint64_t>(q);
  // Unsigned negation, so a magnitude of 2^63 becomes the lowest int64 without signed overflow.
  out.Value = static_cast<int64_t>(value.Negative() ? 0 - magnitude : magnitude);
  return true;
}

// ---- old cost record -----------------------------------------------------------------------

TBytes EncodeOldRegCostos(const OldRegCostos& record) {
  // Zero-filled, so the padding between aligned fields encodes as zeros.
  TBytes bytes(OldRegCostos::kSize, 0);
  VisitOldCostos(TWriter(bytes.data()), record);
  return bytes;
}

OldRegCostos DecodeOldRegCostos(const TBytes& bytes) {
  // Padded first, so the reader never reads past a short input.
  const TBytes full = Padded(bytes, OldRegCostos::kSize);
  OldRegCostos record;
  VisitOldCostos(TReader(full.data()), record);
  return record;
}

// ---- current cost record -------------------------------------------------------------------

namespace {
// Maps 1 to 4 to the matching reference; any other k throws std::out_of_range with the number in
// its message.
template <class T>
T& Decoy(int k, T& one, T& two, T& three, T& four) {
  switch (k) {
    case 1: return one;
    case 2: return two;
    case 3: return three;
    case 4: return four;
    default: throw std::out_of_range("decoy number " + std::to_string(k));
  }
}
}  // namespace

// Each pair of accessors picks one of the four numbered fields through Decoy.
TCurrency& RegUnPrecio::SinImpuestoDecoy(int k) {
  return Decoy(k, SinImpuesto1, SinImpuesto2, SinImpuesto3, SinImpuesto4);
}
TCurrency& RegUnPrecio::TotalPrecioDecoy(int k) {
  return Decoy(k, TotalPrecio1, TotalPrecio2, TotalPrecio3, TotalPrecio4);
}
const TCurrency& RegUnPrecio::SinImpuestoDecoy(int k) const {
  return Decoy(k, SinImpuesto1, SinImpuesto2, SinImpuesto3, SinImpuesto4);
}
const TCurrency& RegUnPrecio::TotalPrecioDecoy(int k) const {
  return Decoy(k, TotalPrecio1, TotalPrecio2, TotalPrecio3, TotalPrecio4);
}

TCurrency& RegCostos::CostoPromedioDecoy(int k) {
  return Decoy(k, CostoPromedio1, CostoPromedio2, CostoPromedio3, CostoPromedio4);
}
const TCurrency& RegCostos::CostoPromedioDecoy(int k) const {
  return Decoy(k, CostoPromedio1, CostoPromedio2, CostoPromedio3, CostoPromedio4);
}

// Undoes the offset that WriteFixedCostos adds last. It returns 1 to 4 only when the difference is
// exactly that integer, and 0 for anything else, including a non-integral value.
int RegCostos::Selector() const {
  const double k = IndexPrecioH - kSelectorOffset;
  for (int i = 1; i <= 4; ++i) {
    if (k == i) return i;
  }
  return 0;
}

// Zero-filled, then every field is written at its offset through VisitCostos.
TBytes EncodeRegCostos(const RegCostos& record) {
  TBytes bytes(RegCostos::kSize, 0);
  VisitCostos(TWriter(bytes.data()), record);
  return bytes;
}

RegCostos DecodeRegCostos(const TBytes& bytes) {
  const TBytes full = Padded(bytes, RegCostos::kSize);
  RegCostos record;
  VisitCostos(TReader(full.data()), record);
  return record;
}

// Copies only the fields both layouts share. Every Code field, the numbered slots and IndexPrecioH
// keep RegCostos' defaults until WriteFixedCostos fills them.
RegCostos RegCostosFromOld(const OldRegCostos& old) {
  RegCostos n;
  // Cut to the same maximum that VisitCostos stores for this text.
  n.CodeCompra = old.CodeCompra.substr(0, OldRegCostos::kCodeCompraLength);
  n.VImpuesto1 = old.VImpuesto1;
  n.VImpuesto2 = old.VImpuesto2;
  n.CostoAnteriorBs = old.CostoAnteriorBs;
  n.CostoAnteriorEx = old.CostoAnteriorEx;
  n.CostoActualBs = old.CostoActualBs;
  n.CostoActualEx = old.CostoActualEx;
  n.CostoPromedioBs = old.CostoPromedioBs;
  n.CostoPromedioEx = old.CostoPromedioEx;
  n.MImpuesto1 = old.MImpuesto1;
  n.MImpuesto2 = old.MImpuesto2;
  n.PorcentImp1 = old.PorcentImp1;
  n.Excento1 = old.Excento1;
  n.PorcentImp2 = old.PorcentImp2;
  n.Excento2 = old.Excento2;
  n.FechaVencimiento = old.FechaVencimiento;
  n.NumeroDeLote = old.NumeroDeLote.substr(0, OldRegCostos::kNumeroDeLoteLength);
  n.CostoReferencia = old.CostoReferencia;
  for (size_t i = 0; i < RegCostos::kPrecios; ++i) {
    const OldRegUnPrecio& o = old.Precios[i];
    RegUnPrecio& p = n.Precios[i];
    p.PorcUtil = o.PorcUtil;
    p.PorcUtilEx = o.PorcUtilEx;
    p.Utilidad = o.Utilidad;
    p.UtilidadEx = o.UtilidadEx;
    p.SinImpuesto = o.SinImpuesto;
    p.MtoImpuesto1 = o.MtoImpuesto1;
    p.MtoImpuesto2 = o.MtoImpuesto2;
    p.TotalPrecio = o.TotalPrecio;
    p.TotalPrecioEx = o.TotalPrecioEx;
    p.TipoRound = o.TipoRound;
  }
  return n;
}

// ---- fillers and decoys ---------------------------------------------------------------------

namespace {

// The random fillers of the current record.
class TFillers {
 public:
  // Keeps a reference, so the random source must outlive the TFillers object.
  explicit TFillers(const TRandomAllow& random) : FRandom(random) {}

  // F16: a draw above 100, its low 16 bits.
  int16_t F16() { return static_cast<int16_t>(static_cast<uint16_t>(FRandom(100, MaxInt))); }
  // F32: any positive draw.
  int32_t F32() { return FRandom(0, MaxInt); }
  // FS: a draw above 999999 as a Single.
  float FS() { return static_cast<float>(FRandom(999999, MaxInt)); }
  // R: a draw plus a hundredth of another (above 90), in extended precision.
  TExtended R() {
    constexpr int64_t kHundred = 100;
    const int64_t whole = FRandom(0, MaxInt);
    const int64_t hundredths = FRandom(90, MaxInt);
    // Whole plus hundredths over 100, rounded once by FromQuotient. For example, whole 5 with
    // hundredths 123 gives 623 / 100 = 6.23.
    return TExtended::FromQuotient(whole * kHundred + hundredths, kHundred);
  }
  // R rounded to the nearest double.
  double RDouble() { return R().ToDouble(); }
  std::array<double, 3> RDoubles() {
    std::array<double, 3> out{};
    for (double& d : out) d = RDouble();
    return out;
  }
  // An R rounded to the nearest 1/10000; any R lies well inside the range.
  TCurrency RCurrency() {
    TCurrency c;
    // A value out of the Currency range would give 0 here.
    if (!TryExtendedToCurrency(R(), c)) c.Value = 0;
    return c;
  }
  // The length is cast to uint8_t; every length used here is below 256.
  std::string Text(size_t length) { return GenString(static_cast<uint8_t>(length), FRandom); }
  int32_t Selector() { return FRandom(0, 5); }

 private:
  const TRandomAllow& FRandom;
};

}  // namespace

void WriteFixedCostos(RegCostos& SourceNodoCosto, const TRandomAllow& random) {
  RegCostos& r = SourceNodoCosto;
  TFillers fill(random);

  // Every field with no counterpart in the old record gets a fresh draw.
  r.Code01 = fill.F16();
  r.Code02 = fill.R();
  r.Code03 = fill.R();
  r.Code04 = fill.F16();
  r.Code05 = fill.R();
  r.Code06 = fill.R();
  r.Code07 = fill.Text(kCode07Length);
  r.Code08 = fill.F32();
  r.Code09 = fill.R();
  r.Code10 = fill.R();
  r.Code11 = fill.Text(kCode11Length);
  r.Code12 = fill.FS();
  r.Code13 = fill.R();
  r.Code14 = fill.FS();
  r.Code15 = fill.R();
  // Code16, Code44 and Code46 are fixed values, not draws.
  r.Code16 = true;
  r.Code17 = fill.Text(kCode17Length);
  r.Code18 = fill.F32();
  r.Code19 = fill.R();
  r.Code21 = fill.Text(kCode21Length);
  r.Code22 = fill.RDoubles();

  // IndexPrecioH holds the raw k until the offset is added at the end.
  const int k = fill.Selector();
  r.IndexPrecioH = k;
  // The unselected average cost slots look like the selected one.
  for (int slot = 1; slot <= 4; ++slot)
    r.CostoPromedioDecoy(slot) = slot == k ? r.CostoPromedioBs : fill.RCurrency();

  for (RegUnPrecio& p : r.Precios) {
    p.Code30 = fill.F16();
    p.Code31 = fill.R();
    p.Code32 = fill.R();
    p.Code33 = fill.F16();
    p.Code34 = fill.R();
    p.Code35 = fill.R();
    p.Code36 = fill.Text(kCode36Length);
    p.Code37 = fill.F32();
    p.Code38 = fill.R();
    p.Code39 = fill.R();
    p.Code40 = fill.Text(kCode40Length);
    p.Code41 = fill.RDoubles();
    p.Code42 = fill.F32();
    p.Code43 = fill.R();
    p.Code44 = false;
    p.Code45 = fill.Text(kCode45Length);
    p.Code46 = true;
    p.Code47 = fill.FS();
    // All four pairs get random amounts first; slot k is then overwritten with the real ones.
    for (int pair = 1; pair <= 4; ++pair) {
      p.SinImpuestoDecoy(pair) = fill.RCurrency();
      p.TotalPrecioDecoy(pair) = fill.RCurrency();
    }
    // Must run before the two lines below overwrite the visible SinImpuesto and TotalPrecio; after
    // them, the real price survives only in slot k.
    p.SinImpuestoDecoy(k) = p.SinImpuesto;
    p.TotalPrecioDecoy(k) = p.TotalPrecio;
    p.SinImpuesto = fill.RCurrency();
    p.TotalPrecio = fill.RCurrency();
  }

  // Added last, so Selector() recovers k: for k = 3, IndexPrecioH becomes 3 + kSelectorOffset and
  // Selector() returns 3.
  r.IndexPrecioH += RegCostos::kSelectorOffset;
}

}  // namespace vorlex
