// The item cost records kept in the BLOB field "FX_COSTOS" of the item table,
// in the short layout of earlier versions (OldRegCostos) and in the long one
// of the current version (RegCostos), with their byte-exact encoding, the
// 10-byte extended-precision values they hold, and the writer of the random
// fillers and decoys of the long record.
//
// The long record hides the real values among random fillers: the average
// cost is kept in CostoPromedioBs and again in one of four decoy slots, and
// each price's net and total values only in one of four decoy pairs; the slot
// number k is stored as IndexPrecioH = k + 3182. A reader therefore finds the
// values with Selector().
//
// All values are little-endian. Texts are single-byte (Windows-1252) strings
// stored with a length byte; the bytes after a text are written as zero.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "access/fieldtypes.h"
#include "driver/VexorLibrary.h"

namespace vorlex {

// ---- extended precision -------------------------------------------------------------

// A 10-byte x87 extended-precision value as stored: a 64-bit significand with
// an explicit integer bit (bytes 0..7), then a 16-bit word holding the sign
// (bit 15) and the exponent biased by 16383 (bits 0..14). The raw bits are
// kept as they are, so any stored value reads back and writes out unchanged.
struct TExtended {
  static constexpr size_t kSize = 10;
  static constexpr int kBias = 16383;
  static constexpr uint16_t kMaxExponent = 0x7FFF;  // infinities and NaNs

  uint64_t Mantissa = 0;
  uint16_t SignExponent = 0;

  bool Negative() const { return (SignExponent & 0x8000) != 0; }
  uint16_t Exponent() const { return SignExponent & kMaxExponent; }
  bool IsNaN() const;
  bool IsInfinite() const;

  // Every double has an exact extended form (NaNs keep their payload and
  // become quiet).
  static TExtended FromDouble(double value);
  // The extended value nearest to Numerator / Denominator (ties to even);
  // Denominator > 0, both below 2^63 in magnitude.
  static TExtended FromQuotient(int64_t Numerator, int64_t Denominator);
  // The nearest double, ties to even, as the coprocessor stores one:
  // overflow gives an infinity, values below the double range become
  // subnormal or zero. Encodings without the integer bit are read by their
  // mathematical value (unnormals, pseudo-denormals); an exponent of all
  // ones without the integer bit reads as NaN.
  double ToDouble() const;

  static TExtended Get(const uint8_t* p);
  void Put(uint8_t* p) const;

  bool operator==(const TExtended&) const = default;
};

// The value times 10000 rounded to the nearest integer (ties to even, as the
// coprocessor rounds); false for NaNs, infinities and values outside the
// Currency range.
bool TryExtendedToCurrency(const TExtended& value, TCurrency& out);

// ---- old cost record ------------------------------------------------------------------

struct OldRegUnPrecio {
  static constexpr size_t kSize = 72;

  bool PorcUtil = false;
  bool PorcUtilEx = false;
  TCurrency Utilidad;
  TCurrency UtilidadEx;
  TCurrency SinImpuesto;
  TCurrency MtoImpuesto1;
  TCurrency MtoImpuesto2;
  TCurrency TotalPrecio;
  TCurrency TotalPrecioEx;
  uint8_t TipoRound = 0;

  bool operator==(const OldRegUnPrecio&) const = default;
};

struct OldRegCostos {
  static constexpr size_t kSize = 624;
  static constexpr size_t kPrecios = 6;
  static constexpr size_t kCodeCompraLength = 50;
  static constexpr size_t kNumeroDeLoteLength = 42;

  std::string CodeCompra;
  bool VImpuesto1 = false;
  bool VImpuesto2 = false;
  TCurrency CostoAnteriorBs;
  TCurrency CostoAnteriorEx;
  TCurrency CostoActualBs;
  TCurrency CostoActualEx;
  TCurrency CostoPromedioBs;
  TCurrency CostoPromedioEx;
  TCurrency MImpuesto1;
  TCurrency MImpuesto2;
  bool PorcentImp1 = false;
  bool Excento1 = false;
  bool PorcentImp2 = false;
  bool Excento2 = false;
  double FechaVencimiento = 0;  // a date
  std::string NumeroDeLote;
  double CostoReferencia = 0;
  std::array<OldRegUnPrecio, kPrecios> Precios{};

  bool operator==(const OldRegCostos&) const = default;
};

// The record's 624 bytes; texts longer than their field are cut.
TBytes EncodeOldRegCostos(const OldRegCostos& record);
// Reads the first 624 bytes; a shorter buffer reads as if the missing bytes
// were zero (an empty cost record reads as a record of zeros).
OldRegCostos DecodeOldRegCostos(const TBytes& bytes);

// ---- current cost record ----------------------------------------------------------------

struct RegUnPrecio {
  static constexpr size_t kSize = 320;

  int16_t Code30 = 0;
  TExtended Code31;
  TExtended Code32;
  TCurrency SinImpuesto1;
  TCurrency TotalPrecio1;
  bool PorcUtil = false;
  bool PorcUtilEx = false;
  int16_t Code33 = 0;
  TExtended Code34;
  TExtended Code35;
  std::string Code36;  // 10 characters
  TCurrency Utilidad;
  TCurrency UtilidadEx;
  int32_t Code37 = 0;
  TExtended Code38;
  TCurrency SinImpuesto2;
  TCurrency TotalPrecio2;
  TExtended Code39;
  std::string Code40;  // 4 characters
  std::array<double, 3> Code41{};
  TCurrency SinImpuesto;
  int32_t Code42 = 0;
  TExtended Code43;
  TCurrency SinImpuesto4;
  TCurrency TotalPrecio4;
  bool Code44 = false;
  std::string Code45;  // 5 characters
  TCurrency MtoImpuesto1;
  TCurrency MtoImpuesto2;
  TCurrency TotalPrecio;
  TCurrency TotalPrecioEx;
  uint8_t TipoRound = 0;
  bool Code46 = false;
  TCurrency SinImpuesto3;
  TCurrency TotalPrecio3;
  float Code47 = 0;

  // The price decoy pair k (1 to 4); std::out_of_range for any other k.
  TCurrency& SinImpuestoDecoy(int k);
  TCurrency& TotalPrecioDecoy(int k);
  const TCurrency& SinImpuestoDecoy(int k) const;
  const TCurrency& TotalPrecioDecoy(int k) const;

  bool operator==(const RegUnPrecio&) const = default;
};

struct RegCostos {
  static constexpr size_t kSize = 2307;
  static constexpr size_t kPrecios = 6;
  // IndexPrecioH holds the decoy number plus this offset.
  static constexpr int kSelectorOffset = 3182;

  int16_t Code01 = 0;
  TExtended Code02;
  TExtended Code03;
  TCurrency CostoPromedio1;
  std::string CodeCompra;  // 50 characters
  bool VImpuesto1 = false;
  bool VImpuesto2 = false;
  int16_t Code04 = 0;
  TExtended Code05;
  TCurrency CostoPromedio2;
  TExtended Code06;
  std::string Code07;  // 10 characters
  TCurrency CostoAnteriorBs;
  int32_t Code08 = 0;
  TExtended Code09;
  TExtended Code10;
  std::string Code11;  // 4 characters
  TCurrency CostoAnteriorEx;
  TCurrency CostoActualBs;
  float Code12 = 0;
  double IndexPrecioH = 0;
  TExtended Code13;
  TCurrency CostoActualEx;
  TCurrency CostoPromedioBs;
  float Code14 = 0;
  TExtended Code15;
  TCurrency CostoPromedio3;
  bool Code16 = false;
  std::string Code17;  // 8 characters
  TCurrency CostoPromedioEx;
  TCurrency MImpuesto1;
  TCurrency MImpuesto2;
  int32_t Code18 = 0;
  TExtended Code19;
  bool Percibido = false;
  std::string Code21;  // 5 characters
  bool PorcentImp1 = false;
  bool Excento1 = false;
  bool PorcentImp2 = false;
  bool Excento2 = false;
  TCurrency CostoPromedio4;
  double FechaVencimiento = 0;
  std::string NumeroDeLote;  // 42 characters
  double CostoReferencia = 0;
  std::array<double, 3> Code22{};
  std::array<RegUnPrecio, kPrecios> Precios{};

  // The average cost decoy k (1 to 4); std::out_of_range for any other k.
  TCurrency& CostoPromedioDecoy(int k);
  const TCurrency& CostoPromedioDecoy(int k) const;
  // The decoy number IndexPrecioH holds (1 to 4), or 0 when it holds none.
  int Selector() const;

  bool operator==(const RegCostos&) const = default;
};

// The record's 2307 bytes. Bytes no field covers are zero, and so are the
// bytes after each text.
TBytes EncodeRegCostos(const RegCostos& record);
// Reads the first 2307 bytes; a shorter buffer reads as if the missing bytes
// were zero.
RegCostos DecodeRegCostos(const TBytes& bytes);

// A new record holding every value of an old one under the same names:
// texts, Booleans, Currencies, Doubles and, for each price, PorcUtil,
// PorcUtilEx, Utilidad, UtilidadEx, SinImpuesto, MtoImpuesto1, MtoImpuesto2,
// TotalPrecio, TotalPrecioEx and TipoRound. Every other field is zero.
RegCostos RegCostosFromOld(const OldRegCostos& old);

// Hides the values of a record filled by RegCostosFromOld: writes the fillers
// of the record's own fields, draws the decoy number k (1 to 4), copies
// CostoPromedioBs into decoy slot k, and for each price writes its fillers,
// fills the eight price decoys, moves SinImpuesto and TotalPrecio into decoy
// pair k and overwrites them with fillers; finally IndexPrecioH becomes
// k + 3182. The three unselected average cost decoys get fillers too and
// Percibido stays as it is, so that every field of the record has a value.
// The draws come from random, in the order of the fields.
void WriteFixedCostos(RegCostos& SourceNodoCosto, const TRandomAllow& random = RandomAllow);

}  // namespace vorlex
