// Cost records for the tests: an old record with a distinct value in every
// field, and the old record a reader recovers from a converted one.
#pragma once

#include <string>

#include "driver/VexorFileLibrary.h"

namespace vorlex::test {

// Texts fill their fields; amounts are distinct and differ per seed.
inline OldRegCostos SampleOld(int seed) {
  OldRegCostos o;
  const int64_t base = 10000 * (seed + 1);
  o.CodeCompra = "COMPRA-" + std::to_string(seed) + std::string(50, 'x');
  o.CodeCompra.resize(OldRegCostos::kCodeCompraLength);
  o.CodeCompra[1] = static_cast<char>(0xD1);  // an accented letter (Windows-1252 "Ñ")
  o.VImpuesto1 = true;
  o.VImpuesto2 = false;
  o.CostoAnteriorBs = {base + 1};
  o.CostoAnteriorEx = {-(base + 2)};
  o.CostoActualBs = {base + 3};
  o.CostoActualEx = {base + 4};
  o.CostoPromedioBs = {base + 5};
  o.CostoPromedioEx = {base + 6};
  o.MImpuesto1 = {base + 7};
  o.MImpuesto2 = {base + 8};
  o.PorcentImp1 = true;
  o.Excento1 = false;
  o.PorcentImp2 = false;
  o.Excento2 = true;
  o.FechaVencimiento = 43100.0 + seed;
  o.NumeroDeLote = "LOTE " + std::to_string(seed);
  o.CostoReferencia = 1234.5678 + seed;
  for (size_t i = 0; i < OldRegCostos::kPrecios; ++i) {
    OldRegUnPrecio& p = o.Precios[i];
    const int64_t b = base + 100 * static_cast<int64_t>(i + 1);
    p.PorcUtil = i % 2 == 0;
    p.PorcUtilEx = i % 3 == 0;
    p.Utilidad = {b + 11};
    p.UtilidadEx = {b + 12};
    p.SinImpuesto = {b + 13};
    p.MtoImpuesto1 = {b + 14};
    p.MtoImpuesto2 = {b + 15};
    p.TotalPrecio = {b + 16};
    p.TotalPrecioEx = {b + 17};
    p.TipoRound = static_cast<uint8_t>(i + 1);
  }
  return o;
}

// What a reader of a converted record finds: the plain values, and each
// price's net and total values in the decoy pair IndexPrecioH names.
inline OldRegCostos OldFromNew(const RegCostos& r) {
  OldRegCostos o;
  o.CodeCompra = r.CodeCompra;
  o.VImpuesto1 = r.VImpuesto1;
  o.VImpuesto2 = r.VImpuesto2;
  o.CostoAnteriorBs = r.CostoAnteriorBs;
  o.CostoAnteriorEx = r.CostoAnteriorEx;
  o.CostoActualBs = r.CostoActualBs;
  o.CostoActualEx = r.CostoActualEx;
  o.CostoPromedioBs = r.CostoPromedioBs;
  o.CostoPromedioEx = r.CostoPromedioEx;
  o.MImpuesto1 = r.MImpuesto1;
  o.MImpuesto2 = r.MImpuesto2;
  o.PorcentImp1 = r.PorcentImp1;
  o.Excento1 = r.Excento1;
  o.PorcentImp2 = r.PorcentImp2;
  o.Excento2 = r.Excento2;
  o.FechaVencimiento = r.FechaVencimiento;
  o.NumeroDeLote = r.NumeroDeLote;
  o.CostoReferencia = r.CostoReferencia;
  const int k = r.Selector();
  for (size_t i = 0; i < OldRegCostos::kPrecios; ++i) {
    const RegUnPrecio& p = r.Precios[i];
    OldRegUnPrecio& q = o.Precios[i];
    q.PorcUtil = p.PorcUtil;
    q.PorcUtilEx = p.PorcUtilEx;
    q.Utilidad = p.Utilidad;
    q.UtilidadEx = p.UtilidadEx;
    q.SinImpuesto = k ? p.SinImpuestoDecoy(k) : TCurrency{};
    q.MtoImpuesto1 = p.MtoImpuesto1;
    q.MtoImpuesto2 = p.MtoImpuesto2;
    q.TotalPrecio = k ? p.TotalPrecioDecoy(k) : TCurrency{};
    q.TotalPrecioEx = p.TotalPrecioEx;
    q.TipoRound = p.TipoRound;
  }
  return o;
}

}  // namespace vorlex::test
