/*
 * Holds, as static data built on first use, every table the demo installation writes. For each
 * table it keeps the new version's layout and the differences that turn it into the older layout a
 * company copy has. MakeDataTables and MakeAnulacionesTables fill vectors of TCatalogTable once.
 * DataTables, AnulacionesTables and Empresas hand out references to those statics, and DataTable
 * searches both vectors by name. TCatalogTable::Older derives an older layout from a template by
 * dropping the listed fields and indexes and putting back the listed older field types. The
 * configuration tables share the one layout ConfigTable builds, and HistoryPairs names the tables
 * a closed period copies.
 */
#include "demo/DemoCatalog.h"

#include <algorithm>
#include <stdexcept>

#include "engine/platform/osfile.h"

namespace vorlex::demo {

namespace {

// Field-design shorthands for the catalogue. Each returns {name, type, size}; only S passes a real
// size, the string's length, and the others leave the size at zero.
TFieldDesign S(const char* name, int size) { return {name, ftString, size}; }
TFieldDesign I(const char* name) { return {name, ftInteger, 0}; }
TFieldDesign N(const char* name) { return {name, ftSmallint, 0}; }
TFieldDesign F(const char* name) { return {name, ftFloat, 0}; }
TFieldDesign C(const char* name) { return {name, ftCurrency, 0}; }
TFieldDesign D(const char* name) { return {name, ftDate, 0}; }
TFieldDesign T(const char* name) { return {name, ftDateTime, 0}; }
TFieldDesign B(const char* name) { return {name, ftBoolean, 0}; }
TFieldDesign M(const char* name) { return {name, ftMemo, 0}; }
TFieldDesign L(const char* name) { return {name, ftBlob, 0}; }
// Dec puts its decimals in the slot S uses for a string's size, so Dec("FB_SALDO", 2) becomes
// {FB_SALDO, ftBCD, 2}.
TFieldDesign Dec(const char* name, int decimals) { return {name, ftBCD, decimals}; }

// The second argument lists the index's fields in key order, separated by ';'. IxNoCase adds the
// ixCaseInsensitive option, while Ix passes no options.
TIndexDesign Ix(const char* name, const char* fields) { return {name, fields, {}}; }
TIndexDesign IxNoCase(const char* name, const char* fields) { return {name, fields, {ixCaseInsensitive}}; }

// Each entry is {template, missing fields, missing indexes, older types}. The template in turn is
// {name, fields in record order, primary key as a ';'-separated field list or "" for none,
// secondary indexes}. A name in a missing list only has an effect when it matches a template field
// or index exactly, letter case included.
std::vector<TCatalogTable> MakeDataTables() {
  // DataTables() returns the tables in this push_back order, and DataTable() searches them in it.
  std::vector<TCatalogTable> t;
  // Company-wide settings: one record.
  t.push_back({{"SSistema",
                {S("EMPRESA", 60), S("RIF", 20), S("DIRECCION", 120), S("TELEFONOS", 40), S("MONEDA", 10),
                 S("IMPUESTO1", 20), F("PORCENTAJE1"), S("IMPUESTO2", 20), F("PORCENTAJE2"),
                 I("DECIMALESXDEFECTO"), I("DECIMALES_CANTIDAD"), S("MODO_IVA", 1), I("NO_CONSECUTIVO"),
                 I("NO_RETENCIONPROVEEDOR"), I("NO_RETENCIONESPECIAL"), S("TIPOCOSTO", 1), C("PORCENT_ESPECIAL"),
                 S("TIPO_PERSONAJURIDICA", 1), I("NO_CAUSACION"), F("MTO_DCTOIVA"), F("MTO_TOPEDCTOIVA"),
                 D("FECHA_CIERRE"), S("ULTIMO_PERIODO", 20)},
                "",
                {}},
               {"DECIMALES_CANTIDAD", "TIPOCOSTO", "PORCENT_ESPECIAL", "TIPO_PERSONAJURIDICA", "NO_CAUSACION",
                "MTO_DCTOIVA", "MTO_TOPEDCTOIVA"},
               {},
               {}});
  // Users and their menu permissions.
  t.push_back({{"SUsuarios",
                {S("CodeUsuario", 10), S("NombreUsuario", 40), S("ClaveUsuario", 20), I("NivelAcceso"),
                 M("NameMenuADM"), B("AccesoRestaurant"), I("StatusPOS"), I("StatusRep"), T("UltimoAcceso"),
                 S("CorreoUsuario", 60)},
                "CodeUsuario",
                {IxNoCase("NombreUsuario", "NombreUsuario")}},
               {"CorreoUsuario"},
               {"NombreUsuario"},
               {}});
  // Items, with their cost records, statistics and last operation.
  t.push_back({{"SFixed",
                {S("FX_CODIGO", 20), S("FX_DESCRIPCION", 60), S("FX_TIPO", 1), S("FX_GRUPO", 10), S("FX_MARCA", 30),
                 S("FX_UNIDAD", 10), F("FX_EXISTENCIA"), F("FX_MINIMO"), F("FX_MAXIMO"), D("FX_ULTIMACOMPRA"),
                 B("FX_ACTIVO"), L("FX_COSTOS"), L("FX_ESTADISTICA"), L("FX_LASTOPERATION"), S("FX_REFERENCIA", 30),
                 F("FX_PESO")},
                "FX_CODIGO",
                {Ix("FX_GRUPO", "FX_GRUPO;FX_CODIGO"), IxNoCase("FX_DESCRIPCION", "FX_DESCRIPCION")}},
               {"FX_REFERENCIA", "FX_PESO"},
               {"FX_DESCRIPCION"},
               {}});
  // Bar codes of the items; the code type was a letter in older versions.
  t.push_back({{"SBarras",
                {S("FBARRA_CODIGO", 30), S("FBARRA_ARTICULO", 20), N("FBARRA_TIPO"), F("FBARRA_CANTIDAD")},
                "FBARRA_CODIGO",
                {Ix("FBARRA_ARTICULO", "FBARRA_ARTICULO")}},
               {},
               {},
               {S("FBARRA_TIPO", 2)}});
  // All three difference lists are empty, so the layout is the same in both versions and Older()
  // returns an unchanged copy of the template.
  t.push_back({{"SGrupos", {S("FG_CODIGO", 10), S("FG_NOMBRE", 40), F("FG_MARGEN")}, "FG_CODIGO", {}}, {}, {}, {}});
  t.push_back({{"SDepositos", {S("FD_CODIGO", 10), S("FD_NOMBRE", 40), S("FD_RESPONSABLE", 40), B("FD_VENTAS")},
                "FD_CODIGO",
                {}},
               {},
               {},
               {}});
  // The primary key spans two fields, item then warehouse. The FID_DEPOSITO index holds the same
  // pair reversed, for reading the stock warehouse by warehouse.
  t.push_back({{"SInvDep",
                {S("FID_ARTICULO", 20), S("FID_DEPOSITO", 10), F("FID_EXISTENCIA"), F("FID_COMPROMETIDO"),
                 S("FID_UBICACION", 20)},
                "FID_ARTICULO;FID_DEPOSITO",
                {Ix("FID_DEPOSITO", "FID_DEPOSITO;FID_ARTICULO")}},
               {"FID_UBICACION"},
               {},
               {}});
  // A field and an index differ here: the older layout lacks FC_ZONA and the case-insensitive
  // FC_NOMBRE index, while the primary key and the FC_RIF index exist in both.
  t.push_back({{"SClientes",
                {S("FC_CODIGO", 10), S("FC_NOMBRE", 60), S("FC_RIF", 20), S("FC_DIRECCION", 120), S("FC_CIUDAD", 30),
                 S("FC_TELEFONO", 30), S("FC_EMAIL", 60), C("FC_LIMITECREDITO"), B("FC_CONTRIBUYENTE"),
                 D("FC_FECHAALTA"), S("FC_VENDEDOR", 10), S("FC_ZONA", 10)},
                "FC_CODIGO",
                {IxNoCase("FC_NOMBRE", "FC_NOMBRE"), Ix("FC_RIF", "FC_RIF")}},
               {"FC_ZONA"},
               {"FC_NOMBRE"},
               {}});
  t.push_back({{"SProveedores",
                {S("FP_CODIGO", 10), S("FP_NOMBRE", 60), S("FP_RIF", 20), S("FP_DIRECCION", 120),
                 S("FP_TELEFONO", 30), S("FP_CONTACTO", 40), I("FP_DIASCREDITO"), F("FP_RETENCION")},
                "FP_CODIGO",
                {IxNoCase("FP_NOMBRE", "FP_NOMBRE")}},
               {},
               {},
               {}});
  t.push_back({{"SVendedores", {S("FV_CODIGO", 10), S("FV_NOMBRE", 40), F("FV_COMISION"), B("FV_ACTIVO")},
                "FV_CODIGO",
                {}},
               {},
               {},
               {}});
  // FB_SALDO is the one BCD field of the catalogue, with two decimals passed through Dec.
  t.push_back({{"SBancos",
                {S("FB_CODIGO", 10), S("FB_NOMBRE", 40), S("FB_CUENTA", 25), Dec("FB_SALDO", 2), D("FB_APERTURA")},
                "FB_CODIGO",
                {}},
               {},
               {},
               {}});
  // Currencies: new in this version, the company has none yet.
  t.push_back({{"SMonedas", {S("FM_CODIGO", 3), S("FM_NOMBRE", 30), S("FM_SIMBOLO", 5), F("FM_TASA"), D("FM_FECHA")},
                "FM_CODIGO",
                {}},
               {},
               {},
               {}});
  // Operations (sales, purchases, returns, adjustments) and their lines.
  t.push_back({{"SOperacionInv",
                {I("FTI_NUMERO"), I("FTI_TIPO"), S("FTI_DOCUMENTO", 20), D("FTI_FECHAEMISION"), D("FTI_FECHALIBRO"),
                 S("FTI_TERCERO", 10), S("FTI_NOMBRETERCERO", 60), C("FTI_SUBTOTAL"), C("FTI_IMPUESTO"),
                 C("FTI_TOTAL"), B("FTI_ANULADA"), S("FTI_USUARIO", 10), S("FTI_DIVISA", 3), F("FTI_TASACAMBIO")},
                "FTI_NUMERO",
                {Ix("FTI_KEYDOCUMENTO", "FTI_TIPO;FTI_DOCUMENTO"), Ix("FTI_FECHA", "FTI_FECHAEMISION;FTI_NUMERO"),
                 Ix("FTI_TERCERO", "FTI_TERCERO;FTI_FECHAEMISION")}},
               {"FTI_DIVISA", "FTI_TASACAMBIO"},
               {"FTI_TERCERO"},
               {}});
  // Lines are keyed by operation number and line number. FDI_NUMERO carries the FTI_NUMERO of the
  // SOperacionInv record they belong to.
  t.push_back({{"SDetalleInv",
                {I("FDI_NUMERO"), I("FDI_LINEA"), S("FDI_ARTICULO", 20), S("FDI_DEPOSITO", 10), F("FDI_CANTIDAD"),
                 C("FDI_COSTO"), S("FDI_LOTE", 20)},
                "FDI_NUMERO;FDI_LINEA",
                {Ix("FDI_ARTICULO", "FDI_ARTICULO;FDI_NUMERO")}},
               {"FDI_LOTE"},
               {},
               {}});
  // MissingIndexes names the index FDV_ARTICULO; the field of the same name stays in the older
  // layout, because only MissingFields removes fields.
  t.push_back({{"SDetalleVenta",
                {I("FDV_NUMERO"), I("FDV_LINEA"), S("FDV_ARTICULO", 20), S("FDV_DESCRIPCION", 60), F("FDV_CANTIDAD"),
                 C("FDV_PRECIO"), F("FDV_DESCUENTO"), C("FDV_IMPUESTO"), C("FDV_TOTAL"), S("FDV_VENDEDOR", 10)},
                "FDV_NUMERO;FDV_LINEA",
                {Ix("FDV_ARTICULO", "FDV_ARTICULO;FDV_NUMERO")}},
               {"FDV_VENDEDOR"},
               {"FDV_ARTICULO"},
               {}});
  t.push_back({{"SDetalleCompra",
                {I("FDC_NUMERO"), I("FDC_LINEA"), S("FDC_ARTICULO", 20), S("FDC_DESCRIPCION", 60), F("FDC_CANTIDAD"),
                 C("FDC_COSTO"), C("FDC_IMPUESTO"), C("FDC_TOTAL"), S("FDC_LOTE", 20), D("FDC_FECHAVENCE")},
                "FDC_NUMERO;FDC_LINEA",
                {Ix("FDC_ARTICULO", "FDC_ARTICULO;FDC_NUMERO")}},
               {"FDC_FECHAVENCE"},
               {},
               {}});
  // Receivables and payables.
  t.push_back({{"SCuentasxCobrar",
                {S("FCC_NUMERO", 20), S("FCC_CLIENTE", 10), I("FCC_TIPO"), D("FCC_FECHA"), D("FCC_VENCIMIENTO"),
                 C("FCC_MONTO"), C("FCC_SALDO"), S("FCC_DESCRIPCION", 60), S("FCC_VENDEDOR", 10)},
                "FCC_CLIENTE;FCC_NUMERO",
                {Ix("FCC_VENCIMIENTO", "FCC_VENCIMIENTO;FCC_CLIENTE")}},
               {"FCC_VENDEDOR"},
               {"FCC_VENCIMIENTO"},
               {}});
  // The older layout lacks FCP_DOCUMENTOAFECTADO, but it keeps both indexes.
  t.push_back({{"SCuentasxPagar",
                {S("FCP_NUMERO", 20), S("FCP_PROVEEDOR", 10), I("FCP_TIPO"), D("FCP_FECHA"), D("FCP_VENCIMIENTO"),
                 C("FCP_MONTO"), C("FCP_SALDO"), S("FCP_DESCRIPCION", 60), S("FCP_DOCUMENTOAFECTADO", 20)},
                "FCP_PROVEEDOR;FCP_NUMERO",
                {Ix("FCP_VENCIMIENTO", "FCP_VENCIMIENTO;FCP_PROVEEDOR")}},
               {"FCP_DOCUMENTOAFECTADO"},
               {},
               {}});
  // Tax withheld by customers and from suppliers.
  t.push_back({{"SRetencionCliente",
                {S("FRC_NUMERO", 20), S("FRC_CLIENTE", 10), D("FRC_FECHA"), S("FRC_DOCUMENTO", 20), C("FRC_BASE"),
                 F("FRC_PORCENTAJE"), C("FRC_MONTO"), S("FRC_COMPROBANTE", 20)},
                "FRC_CLIENTE;FRC_NUMERO",
                {}},
               {"FRC_COMPROBANTE"},
               {},
               {}});
  // Here an index and a field are missing together: the older layout has neither the FRP_FECHA
  // index nor the FRP_COMPROBANTE field.
  t.push_back({{"SRetencionProveedor",
                {S("FRP_NUMERO", 20), S("FRP_PROVEEDOR", 10), D("FRP_FECHA"), S("FRP_DOCUMENTO", 20), C("FRP_BASE"),
                 F("FRP_PORCENTAJE"), C("FRP_MONTO"), S("FRP_COMPROBANTE", 20)},
                "FRP_PROVEEDOR;FRP_NUMERO",
                {Ix("FRP_FECHA", "FRP_FECHA")}},
               {"FRP_COMPROBANTE"},
               {"FRP_FECHA"},
               {}});
  // Bank and cash account movements.
  t.push_back({{"SAdmCuentas",
                {S("FAC_CUENTA", 10), I("FAC_NUMERO"), D("FAC_FECHA"), S("FAC_REFERENCIA", 20), I("FAC_TIPO"),
                 S("FAC_DESCRIPCION", 60), C("FAC_DEBE"), C("FAC_HABER"), B("FAC_CONCILIADO")},
                "FAC_CUENTA;FAC_NUMERO",
                {Ix("FAC_FECHA", "FAC_FECHA;FAC_CUENTA")}},
               {"FAC_CONCILIADO"},
               {},
               {}});
  // Returned by value; DataTables() keeps the one long-lived copy in its static.
  return t;
}

// Tables of the ANULACIONES sub-directory, kept apart so callers can write them there; DataTable
// still finds them after the data tables.
std::vector<TCatalogTable> MakeAnulacionesTables() {
  std::vector<TCatalogTable> t;
  // Voided documents are keyed by operation type and document number, the same pair the
  // FTI_KEYDOCUMENTO index of SOperacionInv orders by.
  t.push_back({{"SDocumentosAnulados",
                {I("FDA_TIPO"), S("FDA_DOCUMENTO", 20), D("FDA_FECHA"), S("FDA_MOTIVO", 60), S("FDA_USUARIO", 10),
                 S("FDA_AUTORIZADO", 10)},
                "FDA_TIPO;FDA_DOCUMENTO",
                {Ix("FDA_FECHA", "FDA_FECHA")}},
               {"FDA_AUTORIZADO"},
               {},
               {}});
  // New in this version.
  t.push_back({{"SMotivosAnulacion", {S("FMA_CODIGO", 5), S("FMA_DESCRIPCION", 60)}, "FMA_CODIGO", {}}, {}, {}, {}});
  return t;
}

}  // namespace

// Works on a copy, so Template is never changed. Fields and indexes are removed first, then older
// types replace what remains.
TTableDesign TCatalogTable::Older() const {
  TTableDesign older = Template;
  // True when name occurs in names, compared exactly and with letter case.
  auto missing = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  // std::erase_if keeps the order of the fields that remain, so the older record has the new one's
  // fields in the same sequence with the missing ones taken out.
  std::erase_if(older.Fields, [&](const TFieldDesign& f) { return missing(MissingFields, f.Name); });
  std::erase_if(older.Indexes, [&](const TIndexDesign& i) { return missing(MissingIndexes, i.Name); });
  // Each OlderTypes entry replaces the whole design of the field with the same name, type and size
  // together. For SBarras, FBARRA_TIPO goes from ftSmallint with size 0 to ftString with size 2. A
  // name that matches no remaining field changes nothing.
  for (const TFieldDesign& changed : OlderTypes)
    for (TFieldDesign& f : older.Fields)
      if (f.Name == changed.Name) f = changed;
  return older;
}

// The lambda runs once, on the first call, and later calls return the same object. C++ makes that
// initialisation happen once even when several threads call first.
const TCatalogTable& Empresas() {
  static const TCatalogTable table = [] {
    // The eight MissingFields are exactly the template's last eight fields, FE_COMPRESSION through
    // FE_FECHAALTA, in the same order, so the older record is a leading part of the new one.
    TCatalogTable t{{"SEmpresas",
                     {S("FE_CODIGO", 10), S("FE_NOMBRE", 60), S("FE_RIF", 20), S("FE_DIRECCION", 120),
                      S("FE_TELEFONO", 30), S("FE_DIRECTORIO", 120), L("FE_ESTADISTICAS"), B("FE_TIPOCONEXION"),
                      S("FE_HOSTNAME", 60), I("FE_MAINPORT"), S("FE_MAINIP", 20), I("FE_ADMINPORT"),
                      S("FE_ADMINIP", 20), I("FE_TIMEOUT"), B("FE_ACTIVEPING"), I("FE_PINGINTERVAL"),
                      S("FE_COMPRESSION", 10), S("FE_USERADM", 20), S("FE_PASSWORDADM", 20), S("FE_USERBD", 20),
                      S("FE_PASSWORDBD", 20), S("FE_EMAIL", 60), S("FE_MONEDA", 3), D("FE_FECHAALTA")},
                     "FE_CODIGO",
                     {}},
                    {"FE_COMPRESSION", "FE_USERADM", "FE_PASSWORDADM", "FE_USERBD", "FE_PASSWORDBD", "FE_EMAIL",
                     "FE_MONEDA", "FE_FECHAALTA"},
                    {},
                    {}};
    return t;
  }();
  return table;
}

// Built on the first call and kept until exit, so references from here and from DataTable stay
// valid for the rest of the program.
const std::vector<TCatalogTable>& DataTables() {
  static const std::vector<TCatalogTable> tables = MakeDataTables();
  return tables;
}

// Same lifetime as DataTables; the two vectors are independent statics, each built on its own
// first call.
const std::vector<TCatalogTable>& AnulacionesTables() {
  static const std::vector<TCatalogTable> tables = MakeAnulacionesTables();
  return tables;
}

// Only names: ConfigTable gives each of them the same layout.
const std::vector<std::string>& ConfigTableNames() {
  static const std::vector<std::string> names = {"SClientesConfig", "SProveedoresConfig", "SFixedConfig",
                                                 "SOperacionInvConfig"};
  return names;
}

// Returns a fresh design on each call, and only the name varies. FS_CAMPO is the primary key, so a
// table holds one row per field name, and the FS_ORDEN index orders rows by column position.
TTableDesign ConfigTable(const std::string& name) {
  return {name,
          {S("FS_CAMPO", 30), S("FS_TITULO", 40), I("FS_ANCHO"), B("FS_VISIBLE"), I("FS_ORDEN")},
          "FS_CAMPO",
          {Ix("FS_ORDEN", "FS_ORDEN")}};
}

// Ten pairs. Several template names differ in letter case from the catalogue, such as
// "Scuentasxcobrar" against "SCuentasxCobrar" and "SinvDep" against "SInvDep". They are matched
// through DataTable, which compares with os::SameName. Callers pair each entry with data by
// position, so reordering this list changes which data goes into which table.
const std::vector<THistoryPair>& HistoryPairs() {
  static const std::vector<THistoryPair> pairs = {
      {"SOperacionInv", "HIST_SOperacionInv"},
      {"SDetalleInv", "HIST_SDetalleInv"},
      {"SDetalleVenta", "HIST_SDetalleVenta"},
      {"SDetalleCompra", "HIST_SDetalleCompra"},
      {"Scuentasxcobrar", "HIST_Scuentasxcobrar"},
      {"SRetencioncliente", "HIST_SRetencioncliente"},
      {"Scuentasxpagar", "HIST_Scuentasxpagar"},
      {"SRetencionProveedor", "HIST_SRetencionProveedor"},
      {"SAdmCuentas", "HIST_SAdmCuentas"},
      {"SinvDep", "HIST_SinvDep"},
  };
  return pairs;
}

// Linear search, data tables first and then ANULACIONES; the first match wins. A name in neither
// raises std::out_of_range carrying the name, so a misspelt name fails at the call instead of
// yielding an empty design.
const TCatalogTable& DataTable(const std::string& name) {
  for (const TCatalogTable& t : DataTables())
    if (os::SameName(t.Template.Name, name)) return t;
  for (const TCatalogTable& t : AnulacionesTables())
    if (os::SameName(t.Template.Name, name)) return t;
  throw std::out_of_range("no table " + name);
}

}  // namespace vorlex::demo
