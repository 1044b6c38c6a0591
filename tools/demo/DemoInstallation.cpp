#include "demo/DemoInstallation.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "demo/DemoCatalog.h"
#include "demo/DemoRandom.h"
#include "demo/DemoTables.h"
#include "driver/VexorFileLibrary.h"
#include "engine/platform/osfile.h"
#include "engine/platform/oslocale.h"

namespace vorlex::demo {

namespace fs = std::filesystem;

namespace {

// Texts are written here in UTF-8; tables and the product's files hold
// Windows-1252.
std::string A(std::string_view utf8) { return os::Utf8ToCp1252(utf8); }

// Throws std::invalid_argument when TryEncodeDate rejects the year, month and day, so an
// impossible date stops generation instead of returning an unset value.
TDateTime Date(int year, int month, int day) {
  TDateTime d;
  if (!TryEncodeDate(year, month, day, d)) throw std::invalid_argument("bad date");
  return d;
}

// Adds whole days to the day count in Value; a negative count moves back, as the purchase date
// slips in Operaciones use.
TDateTime Plus(TDateTime d, int days) { return TDateTime{d.Value + days}; }

// Converts through TryFloatToCurrency; every currency column is written from the TCurrency this
// returns.
TCurrency Money(double amount) {
  TCurrency c;
  TryFloatToCurrency(amount, c);
  return c;
}

// Rounds to two decimals, half away from zero, by truncating after adding or subtracting 0.5.
// 7.125 gives 712.5 + 0.5 = 713, hence 7.13; -7.125 gives -713, hence -7.13.
double Round2(double v) { return static_cast<double>(static_cast<int64_t>(v * 100 + (v < 0 ? -0.5 : 0.5))) / 100; }

// Left-pads the decimal digits with zeros up to width. A number already as wide comes back
// unchanged, so Pad(7, 5) is "00007" and Pad(123456, 3) is "123456".
std::string Pad(int number, int width) {
  std::string s = std::to_string(number);
  return std::string(width > static_cast<int>(s.size()) ? width - s.size() : 0, '0') + s;
}

// ---- files -------------------------------------------------------------------------

void WriteBytes(const fs::path& path, const std::string& bytes) {
  // Creates missing parent directories first, so callers can write where Run made no directory,
  // such as the country folders.
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  // Checked after close so that a failure while flushing also raises runtime_error.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Lines of the product's text files: Windows-1252, each ended by CR LF.
void WriteLines(const fs::path& path, const std::vector<std::string>& utf8Lines) {
  // Converts each line to Windows-1252 on its own and ends it with CR LF, the last line included,
  // so every file ends with a line break.
  std::string text;
  for (const std::string& line : utf8Lines) text += A(line) + "\r\n";
  WriteBytes(path, text);
}

// The product's directories on disk, and the same directory in the
// product's spelling for the table component.
struct TDirs {
  fs::path Root;
  fs::path Disk(const std::string& rel) const { return Root / rel; }
  // The same path as Disk, but converted to Windows-1252 and ended with a backslash; this is the
  // directory spelling WriteTable receives.
  std::string Db(const std::string& rel) const {
    return os::IncludeTrailingBackslash(os::Utf8ToCp1252((Root / rel).string()));
  }
};

// ---- Spanish business data ----------------------------------------------------------

const std::vector<std::string> kNombres = {"José", "María", "Luis", "Carmen", "Carlos", "Ana", "Jorge", "Rosa",
                                           "Miguel", "Isabel", "Pedro", "Lucía", "Andrés", "Elena", "Rafael",
                                           "Gabriela", "Fernando", "Patricia", "Ramón", "Beatriz"};
// Persona draws two surnames from this list independently, so a name may repeat a surname.
const std::vector<std::string> kApellidos = {"González", "Rodríguez", "Pérez", "Hernández", "García", "Martínez",
                                             "López", "Díaz", "Sánchez", "Ramírez", "Torres", "Flores",
                                             "Rivas", "Morales", "Castillo", "Núñez", "Rojas", "Mendoza",
                                             "Herrera", "Medina", "Suárez", "Guzmán", "Peña", "Salazar"};
const std::vector<std::string> kRazones = {"Inversiones", "Distribuidora", "Comercial", "Ferretería",
                                           "Construcciones", "Suministros", "Materiales", "Corporación",
                                           "Servicios Técnicos", "Importadora", "Almacenes", "Depósito"};
const std::vector<std::string> kNucleos = {"El Progreso", "La Esquina", "San Rafael", "Los Andes", "Del Centro",
                                           "Santa Bárbara", "El Roble", "La Victoria", "Las Mercedes",
                                           "Monte Claro", "Río Grande", "La Candelaria", "El Llano", "Buena Vista",
                                           "Tres Picos", "San José", "La Ceiba", "Altamira"};
// "C.A." appears twice, so it comes up more often than each other suffix.
const std::vector<std::string> kSociedades = {"C.A.", "S.A.", "S.R.L.", "C.A.", "S.A.S."};
const std::vector<std::string> kCiudades = {"Caracas", "Valencia", "Maracay", "Barquisimeto", "Maracaibo",
                                            "Puerto La Cruz", "Mérida", "San Cristóbal", "Ciudad Guayana",
                                            "Barcelona", "Cumaná", "Punto Fijo"};
const std::vector<std::string> kCalles = {"Av. Bolívar", "Calle Sucre", "Av. Urdaneta", "Calle Miranda",
                                          "Av. Libertador", "Calle Páez", "Av. Las Américas", "Calle Comercio",
                                          "Av. Principal", "Calle Real"};

// Articulos multiplies CostoBase by kTasaDivisa to get an item's cost in bolívares, so it reads
// the base cost as dollars.
struct TProducto {
  const char* Nombre;
  const char* Grupo;
  const char* Unidad;
  double CostoBase;
};
// Every Grupo here is a code of kGrupos, and items copy it into FX_GRUPO unchanged.
const std::vector<TProducto> kProductos = {
    {"Tornillo autorroscante", "FERRE", "CAJA", 4.5},   {"Tuerca hexagonal", "FERRE", "CAJA", 3.2},
    {"Arandela plana", "FERRE", "CAJA", 2.1},            {"Bisagra de acero", "FERRE", "UND", 1.8},
    {"Cerradura de pomo", "FERRE", "UND", 12.5},         {"Candado de latón", "FERRE", "UND", 6.9},
    {"Martillo de uña", "HERRA", "UND", 8.4},            {"Alicate universal", "HERRA", "UND", 7.2},
    {"Destornillador de estrella", "HERRA", "UND", 2.6}, {"Llave ajustable", "HERRA", "UND", 9.8},
    {"Taladro percutor", "HERRA", "UND", 64.0},          {"Cinta métrica", "HERRA", "UND", 3.9},
    {"Cable THW calibre 12", "ELECT", "ROLLO", 38.0},    {"Interruptor sencillo", "ELECT", "UND", 1.9},
    {"Tomacorriente doble", "ELECT", "UND", 2.4},        {"Bombillo LED", "ELECT", "UND", 1.6},
    {"Breaker de 20 amperios", "ELECT", "UND", 7.5},     {"Tubo PVC de media pulgada", "PLOME", "UND", 3.1},
    {"Codo PVC de 90 grados", "PLOME", "UND", 0.45},     {"Llave de paso", "PLOME", "UND", 5.3},
    {"Grifo para lavamanos", "PLOME", "UND", 18.0},      {"Teflón", "PLOME", "UND", 0.6},
    {"Pintura de caucho blanca", "PINTU", "GALON", 14.0}, {"Esmalte sintético", "PINTU", "GALON", 17.5},
    {"Brocha de cerda", "PINTU", "UND", 2.2},            {"Rodillo de felpa", "PINTU", "UND", 3.4},
    {"Cemento gris", "CONST", "SACO", 7.8},              {"Cabilla de media pulgada", "CONST", "UND", 6.1},
    {"Bloque de arcilla", "CONST", "UND", 0.55},         {"Malla electrosoldada", "CONST", "UND", 22.0},
    {"Manguera de jardín", "JARDI", "UND", 11.0},        {"Tijera de podar", "JARDI", "UND", 6.3},
    {"Carretilla", "JARDI", "UND", 48.0},                {"Pala cuadrada", "JARDI", "UND", 9.1},
};
const std::vector<std::string> kMarcas = {"Truper", "Stanley", "Pretul", "Bellota", "Tigre", "Montana",
                                          "Sherwin", "Vencemos", "Phillips", "Black & Decker", "Pavco",
                                          "Genérica"};
// The two empty entries leave some products without a size word, because Articulos appends a word
// only when the pick is non-empty.
const std::vector<std::string> kMedidas = {"", "", "pequeño", "mediano", "grande", "de 1/4", "de 3/8", "de 1/2",
                                           "de 3/4", "reforzado", "profesional", "económico"};
// Descriptions of service items, which get no cost record, stock, statistics or bar code.
const std::vector<std::string> kServicios = {"Servicio de instalación eléctrica", "Servicio de plomería",
                                             "Corte de madera a medida", "Mezcla de pintura",
                                             "Flete a domicilio", "Mantenimiento de herramientas"};

struct TGrupo {
  const char* Codigo;
  const char* Nombre;
};
// SERVI is used only by service items; every other code comes from kProductos.
const std::vector<TGrupo> kGrupos = {{"FERRE", "Ferretería"}, {"HERRA", "Herramientas"}, {"ELECT", "Electricidad"},
                                     {"PLOME", "Plomería"},  {"PINTU", "Pinturas"},     {"CONST", "Construcción"},
                                     {"JARDI", "Jardinería"}, {"SERVI", "Servicios"}};
// Articulos always stocks PRINCIPAL and the other two by chance, and Maestros marks every
// warehouse but TRANSITO as selling.
const std::vector<TGrupo> kDepositos = {
    {"PRINCIPAL", "Almacén Principal"}, {"TIENDA", "Tienda Centro"}, {"TRANSITO", "Mercancía en Tránsito"}};

// Operation types of the operation table.
enum : int32_t {
  // Values stored in FTI_TIPO and FDA_TIPO. Operaciones indexes its ten-entry document counters
  // and prefixes by them, so each value must stay below 10.
  kFactura = 1,
  kDevolucionVenta = 2,
  kNotaEntrega = 3,
  kCompra = 6,
  kDevolucionCompra = 7,
  kAjuste = 9
};

// A fraction, matching the PORCENTAJE1 of 16 written to SSistema.
constexpr double kIva = 0.16;
// Costs and prices are divided by this rate to give dollar amounts, and dollar base costs are
// multiplied by it to give bolívares.
constexpr double kTasaDivisa = 36.5;  // bolívares per dollar

// Builds the Spanish business text from R. The text comes back in UTF-8, and callers convert it
// with A before storing it. R is public because the steps also draw from it directly.
class TDatos {
 public:
  explicit TDatos(uint64_t seed) : R(seed) {}
  TDemoRandom R;

  std::string Persona() { return R.Pick(kNombres) + " " + R.Pick(kApellidos) + " " + R.Pick(kApellidos); }
  std::string Empresa() { return R.Pick(kRazones) + " " + R.Pick(kNucleos) + " " + R.Pick(kSociedades); }
  // The kind letter, a dash, eight digits, a dash and one digit: twelve characters in all.
  std::string Rif(char kind) { return std::string(1, kind) + "-" + R.Digits(8) + "-" + R.Digits(1); }
  std::string Telefono() {
    static const std::vector<std::string> codes = {"0212", "0241", "0243", "0251", "0261", "0414", "0424", "0416"};
    return R.Pick(codes) + "-" + R.Digits(3) + "-" + R.Digits(4);
  }
  // Street, then "Local" or "Edif." with a number from 1 to 240, then a city.
  std::string Direccion() {
    return R.Pick(kCalles) + ", " + (R.Chance(50) ? "Local " : "Edif. ") + std::to_string(R.Between(1, 240)) +
           ", " + R.Pick(kCiudades);
  }
  // Keeps only the ASCII letters of the name, lower-cased, and stops at twelve. Spaces, accented
  // letters (several bytes each in UTF-8) and punctuation are dropped, so "José Díaz Peña" gives
  // "josdazpea". A name with no ASCII letters gives only the "@" and the domain.
  std::string Correo(const std::string& name) {
    std::string user;
    for (char c : name) {
      if (c >= 'A' && c <= 'Z') user.push_back(static_cast<char>(c - 'A' + 'a'));
      else if (c >= 'a' && c <= 'z') user.push_back(c);
      if (user.size() >= 12) break;
    }
    return user + "@" + (R.Chance(50) ? "gmail.com" : "hotmail.com");
  }
  // Adds 0 to 364 days to the first of January, so the result always falls inside that year, leap
  // or not.
  TDateTime Dia(int year) { return Plus(Date(year, 1, 1), R.Between(0, 364)); }
};

// ---- the menu ------------------------------------------------------------------------------

// A section of the menu: its caption, its options, then consultations and
// reports of its entities, cut to the section's length.
std::vector<std::string> Seccion(const char* titulo, std::vector<std::string> opciones,
                                 const std::vector<std::string>& entidades, size_t largo) {
  // The caption comes first, then the options, then one line per verb and entity, with all lines
  // of one verb before the next.
  std::vector<std::string> s = {titulo};
  s.insert(s.end(), opciones.begin(), opciones.end());
  for (const char* verbo : {"Consulta de ", "Reporte de ", "Listado de "})
    for (const std::string& e : entidades) s.push_back(verbo + e);
  // A section shorter than largo raises logic_error; a longer one is cut at largo. "&Inventario"
  // builds 1 + 21 + 3 × 8 = 46 lines and keeps 40.
  if (s.size() < largo) throw std::logic_error(std::string("menu section too short: ") + titulo);
  s.resize(largo);
  return s;
}

// The section lengths add up to 12 + 40 + 77 + 20 + 11 + 30 + 15 + 10 = 215. That is the line
// count of the full user lists in Usuarios, and NewMenuEntries' positions are indexes into this
// list.
std::vector<std::string> MakeOlderMenu() {
  std::vector<std::string> m;
  auto add = [&](std::vector<std::string> s) { m.insert(m.end(), s.begin(), s.end()); };
  // No entities and 1 + 11 lines, exactly the 12 asked for, so this section has no slack: dropping
  // an option would make Seccion throw.
  add(Seccion("&Archivo",
              {"Empresas", "Usuarios", "Cambiar Usuario", "Configuración General", "Configuración de Impresoras",
               "Respaldar Datos", "Restaurar Datos", "Cierre de Período", "Reconstruir Índices",
               "Parámetros del Sistema", "Salir"},
              {}, 12));
  add(Seccion("&Inventario",
              {"Artículos", "Grupos", "Marcas", "Unidades de Medida", "Depósitos", "Servicios", "Producto Compuesto",
               "Lotes", "Seriales", "Códigos de Barra", "Listas de Precios", "Cambio de Precios",
               "Ajustes de Inventario", "Traslados entre Depósitos", "Conteo Físico", "Etiquetas",
               "Recálculo de Costos", "Ofertas", "Promociones", "Importar Artículos", "Exportar Artículos"},
              {"Existencias", "Movimientos", "Kardex de Artículos", "Costos de Artículos", "Artículos sin Movimiento",
               "Artículos bajo Mínimo", "Artículos sobre Máximo", "Valorización del Inventario"},
              40));
  add(Seccion("&Ventas",
              {"Clientes", "Vendedores", "Zonas", "Facturación", "Facturación Rápida", "Punto de Venta",
               "Notas de Entrega", "Pedidos", "Presupuestos", "Devoluciones de Venta", "Notas de Crédito",
               "Notas de Débito", "Comisiones de Vendedores", "Cierre de Caja", "Arqueo de Caja", "Libro de Ventas",
               "Contribuyentes Especiales", "Retenciones de Clientes", "Descuentos a Clientes",
               "Límites de Crédito", "Impresora Fiscal", "Reporte X", "Reporte Z"},
              {"Facturas", "Notas de Entrega", "Pedidos", "Presupuestos", "Devoluciones de Venta",
               "Ventas por Cliente", "Ventas por Vendedor", "Ventas por Artículo", "Ventas por Grupo",
               "Ventas por Zona", "Ventas Diarias", "Ventas Mensuales", "Utilidad en Ventas", "Clientes",
               "Vendedores", "Comisiones", "Retenciones de Clientes", "Libro de Ventas"},
              77));
  add(Seccion("&Compras",
              {"Proveedores", "Compras de Mercancía", "Devoluciones de Compra", "Órdenes de Compra",
               "Recepción de Mercancía", "Gastos", "Libro de Compras", "Retenciones a Proveedores",
               "Comprobantes de Retención"},
              {"Compras", "Órdenes de Compra", "Compras por Proveedor", "Compras por Artículo", "Proveedores"}, 20));
  add(Seccion("C&uentas",
              {"Cuentas por Cobrar", "Cobranzas", "Cuentas por Pagar", "Pagos a Proveedores", "Anticipos"},
              {"Vencimientos", "Estados de Cuenta"}, 11));
  add(Seccion("&Reportes",
              {"Reporte General de Ventas", "Reporte General de Compras", "Balance de Inventario",
               "Resumen de Operaciones", "Resumen de Impuestos"},
              {"Operaciones Anuladas", "Operaciones del Día", "Auditoría", "Estadísticas de Ventas",
               "Estadísticas de Compras", "Estadísticas de Artículos", "Cuentas por Cobrar", "Cuentas por Pagar",
               "Retenciones", "Libros Fiscales"},
              30));
  add(Seccion("&Bancos",
              {"Bancos", "Cuentas Bancarias", "Depósitos Bancarios", "Cheques", "Transferencias",
               "Conciliación Bancaria", "Caja Chica", "Notas Bancarias"},
              {"Movimientos Bancarios", "Cheques Emitidos", "Saldos Bancarios"}, 15));
  add(Seccion("U&tilidades",
              {"Calculadora", "Agenda", "Mensajes", "Bitácora", "Reparar Tablas", "Actualizar Versión",
               "Acerca de", "Ayuda", "Soporte Técnico"},
              {}, 10));
  return m;
}

// ---- tables --------------------------------------------------------------------------------

class TGenerador {
 public:
  // FDatos is seeded from options.Seed here; every later draw comes from it.
  TGenerador(const fs::path& root, const TDemoOptions& options)
      : FDirs{root}, FOptions(options), FDatos(options.Seed) {}

  TDemoInstallation Run();

 private:
  // Writes a company table (counted) or a template table (not counted).
  void Company(const std::string& dir, const TTableDesign& design, const std::vector<TRow>& rows, int version) {
    WriteTable(FDirs.Db(dir), design, rows, version);
    ++FResult.TablesByVersion[version];
  }
  // Templates are always written at CurrentFormatVersion, with the template's full layout.
  void Template(const std::string& dir, const TTableDesign& design, const std::vector<TRow>& rows) {
    WriteTable(FDirs.Db(dir), design, rows, CurrentFormatVersion());
  }
  // A table of the company data (older layout) and its template.
  void DataPair(const std::string& sub, const TCatalogTable& t, const std::vector<TRow>& rows, int version,
                const std::vector<TRow>& templateRows = {}) {
    // The company copy goes under kCompany/DATA/sub in the layout Older() derives; the template
    // goes under kTemplates/DATA/sub in the full layout. An empty sub writes straight into DATA,
    // and templateRows defaults to none, so most templates hold no records.
    Company(std::string(kCompany) + "/DATA/" + sub, t.Older(), rows, version);
    Template(std::string(kTemplates) + "/DATA/" + sub, t.Template, templateRows);
  }

  void Programas();
  void Plantillas();
  void Empresas();
  void Sistema();
  void Usuarios();
  void Maestros();
  void Articulos();
  void Movimientos();
  void Configuracion();
  void Historia();
  void Formas();
  void Formatos();
  void Varios();

  // Operations of one span of time, with their lines, receivables,
  // payables, withholdings and bank movements.
  struct TMovimientos {
    // One vector per table written from them. InvDep stays empty in what Operaciones returns, and
    // only Historia fills it.
    std::vector<TRow> Operaciones, DetalleInv, DetalleVenta, DetalleCompra, CxC, CxP, RetCli, RetProv, Cuentas,
        InvDep, Anuladas;
  };
  TMovimientos Operaciones(int year, int count, int firstNumber, bool purchaseDateSlips);

  const TDirs FDirs;
  const TDemoOptions FOptions;
  TDatos FDatos;
  TDemoInstallation FResult;
  std::string FEmpresa;
  // Filled by Maestros and Articulos and read by Operaciones. Maestros always makes at least 8
  // customers and 5 suppliers, and GenerateInstallation demands at least one item, so every Pick
  // there has a list to choose from.
  std::vector<TRow> FClientes, FProveedores, FArticulos;
  // Index-aligned with FArticulos; Operaciones uses one index into both.
  std::vector<double> FCostos;  // cost of each item (0 for a service)
  // Salesperson codes, filled by Maestros and used for the customers' FC_VENDEDOR.
  std::vector<std::string> FVendedores;
};

// The steps below must keep their order. Maestros and Articulos fill the lists Movimientos and
// Historia read, and FEmpresa must be set before Empresas, Sistema and Varios. Moving a step also
// changes the random values every later step gets.
TDemoInstallation TGenerador::Run() {
  FResult.Directory = FDirs.Root.string();
  // Creates the company tree and the template tree, with their sub-directories, before anything is
  // written into them.
  for (const char* d : {"EMPRE001/DATA/ANULACIONES", "EMPRE001/FILECONFIG", "EMPRE001/HISTORIA",
                        "EMPRE001/USERSCONFIG", "EMPRE001/CONFIGR", "EMPRE001/REPORTS", "EMPRE001/TMP",
                        "Rovalenti22/DATA/ANULACIONES", "Rovalenti22/FileConfig", "Rovalenti22/HISTORIA",
                        "Rovalenti22/USERSCONFIG", "Rovalenti22/CONFIGR", "Rovalenti22/Server"})
    fs::create_directories(FDirs.Disk(d));
  FEmpresa = "Ferretería " + FDatos.R.Pick(kNucleos) + " C.A.";
  Programas();
  Empresas();
  Sistema();
  Usuarios();
  Maestros();
  Articulos();
  Movimientos();
  Configuracion();
  Historia();
  Formas();
  Formatos();
  Varios();
  return FResult;
}

// The programs of the installation and of the template tree.
void TGenerador::Programas() {
  auto program = [&](const std::string& rel, const std::string& name) {
    // Each program is a 64-byte prefix, the two letters MZ, one more byte and zeros, followed by
    // one line of text naming the program.
    WriteBytes(FDirs.Disk(rel), "MZ\x90" + std::string(61, '\0') + "Rovalenti - " + name + " (demo)\r\n");
  };
  // The product's program; the validation looks for it as "VIRERIR.EXE".
  program("viRerir.exe", "kw Tesmaral");
  program("Rovalenti22/kwVista.Exe", "kwVista");
  const char* server[] = {"kwServer.exe", "kwserver.lgb", "kwserver.log_", "kwServer.scb", "kwserver.log",
                          "kwServer.ini", "kwServer.Scf"};
  // Only the executable and the .ini get real content; every other server file is a single comment
  // line naming itself.
  for (const char* name : server) {
    const std::string rel = std::string("Rovalenti22/Server/") + name;
    if (std::string(name) == "kwServer.exe")
      program(rel, "kwServer");
    else if (std::string(name) == "kwServer.ini")
      WriteLines(FDirs.Disk(rel), {"[Servidor]", "Nombre=kwServer", "PuertoPrincipal=12005",
                                   "PuertoAdministracion=12006", "Compresion=6", "TiempoEspera=300",
                                   "[Registro]", "Archivo=kwserver.log"});
    else
      WriteLines(FDirs.Disk(rel), {std::string("; ") + name + " - kwServer 2022"});
  }
  // The template converter: records each start beside itself.
  const fs::path convert = FDirs.Disk("ConvertPlantillas.EXE");
  // A shell script under an .EXE name. Each run appends a timestamp and its first argument to
  // ConvertPlantillas.log in the script's own directory.
  WriteBytes(convert,
             "#!/bin/sh\n"
             "# Template converter of the demo installation: records that it was started,\n"
             "# and with which data directory.\n"
             "printf '%s %s\\n' \"$(date '+%Y-%m-%d %H:%M:%S')\" \"$1\" >> \"$(dirname \"$0\")/ConvertPlantillas.log\"\n");
  ::chmod(convert.c_str(), 0755);
  // Country files of an international installation.
  WriteLines(FDirs.Disk("kwFolderServicePack/Colombia/kwPais.ini"),
             {"[Pais]", "Nombre=Colombia", "Moneda=COP", "Impuesto=IVA", "Porcentaje=19"});
  WriteLines(FDirs.Disk("kwFolderServicePack/Colombia/Retenciones.ini"),
             {"[Retencion]", "ReteFuente=2.5", "ReteICA=0.966"});
  WriteLines(FDirs.Disk("kwFolderServicePack/Panama/kwPais.ini"),
             {"[Pais]", "Nombre=Panamá", "Moneda=PAB", "Impuesto=ITBMS", "Porcentaje=7"});
}

void TGenerador::Empresas() {
  const TCatalogTable& t = demo::Empresas();
  // The company's statistics and the installed connection settings.
  TBytes estadisticas;
  // Twelve lines, one per month, with random sales and purchase counts, converted to Windows-1252
  // and stored as the FE_ESTADISTICAS blob.
  for (int month = 1; month <= 12; ++month) {
    const std::string line = A("Mes " + Pad(month, 2) + ": ventas " + std::to_string(FDatos.R.Between(80, 400)) +
                               ", compras " + std::to_string(FDatos.R.Between(20, 90)) + "\r\n");
    estadisticas.insert(estadisticas.end(), line.begin(), line.end());
  }
  // Sets only fields that exist in the older layout: the eight trailing fields it lacks are absent
  // from this row.
  TRow empresa = {{"FE_CODIGO", std::string("EMPRE001")},
                  {"FE_NOMBRE", A(FEmpresa)},
                  {"FE_RIF", FDatos.Rif('J')},
                  {"FE_DIRECCION", A(FDatos.Direccion())},
                  {"FE_TELEFONO", FDatos.Telefono()},
                  {"FE_DIRECTORIO", std::string("C:\\KW\\EMPRE001\\")},
                  {"FE_ESTADISTICAS", estadisticas},
                  {"FE_TIPOCONEXION", false},
                  {"FE_HOSTNAME", std::string("SERVIDOR-VIEJO")},
                  {"FE_MAINPORT", int32_t{9005}},
                  {"FE_MAINIP", std::string("192.168.1.10")},
                  {"FE_ADMINPORT", int32_t{9006}},
                  {"FE_ADMINIP", std::string("192.168.1.10")},
                  {"FE_TIMEOUT", int32_t{60}},
                  {"FE_ACTIVEPING", false},
                  {"FE_PINGINTERVAL", int32_t{0}}};
  // An empty directory names the installation root itself, so the company register sits there, at
  // format version 4.
  Company("", t.Older(), {empresa}, 4);
  // The template's record carries the connection settings of the new
  // version.
  TRow plantilla = {{"FE_CODIGO", std::string("EMPRE000")},
                    {"FE_NOMBRE", std::string("EMPRESA DEMO")},
                    {"FE_TIPOCONEXION", true},
                    {"FE_HOSTNAME", std::string("localhost")},
                    {"FE_MAINPORT", int32_t{12005}},
                    {"FE_MAINIP", std::string("127.0.0.1")},
                    {"FE_ADMINPORT", int32_t{12006}},
                    {"FE_ADMINIP", std::string("127.0.0.1")},
                    {"FE_TIMEOUT", int32_t{300}},
                    {"FE_ACTIVEPING", true},
                    {"FE_PINGINTERVAL", int32_t{60}},
                    {"FE_COMPRESSION", std::string("6")},
                    {"FE_USERADM", std::string("Admin")},
                    {"FE_PASSWORDADM", std::string("kwAdmin22")},
                    {"FE_USERBD", std::string("kwUsuario")},
                    {"FE_PASSWORDBD", std::string("kwUsuario22")},
                    {"FE_MONEDA", std::string("VES")}};
  // The template copy is renamed "Sempresas", differing in letter case from the catalogue's
  // "SEmpresas", and written into the template directory's root.
  TTableDesign design = t.Template;
  design.Name = "Sempresas";
  Template(kTemplates, design, {plantilla});
}

void TGenerador::Sistema() {
  // Leaves out every field the older layout lacks, such as DECIMALES_CANTIDAD and TIPOCOSTO.
  TRow sistema = {{"EMPRESA", A(FEmpresa)},
                  {"RIF", FDatos.Rif('J')},
                  {"DIRECCION", A(FDatos.Direccion())},
                  {"TELEFONOS", FDatos.Telefono() + " / " + FDatos.Telefono()},
                  {"MONEDA", std::string("Bs.")},
                  {"IMPUESTO1", std::string("IVA")},
                  {"PORCENTAJE1", 16.0},
                  {"IMPUESTO2", std::string("Lujo")},
                  {"PORCENTAJE2", 15.0},
                  {"DECIMALESXDEFECTO", int32_t{2}},
                  {"MODO_IVA", std::string("1")},
                  {"NO_CONSECUTIVO", int32_t{FOptions.Items + 1250}},
                  {"NO_RETENCIONPROVEEDOR", int32_t{87}},
                  {"NO_RETENCIONESPECIAL", int32_t{3}},
                  {"FECHA_CIERRE", Date(2023, 12, 31)},
                  {"ULTIMO_PERIODO", std::string("PERIODO_2023")}};
  // Written at version 3; the template gets no record, because DataPair's templateRows defaults to
  // empty.
  DataPair("", DataTable("SSistema"), {sistema}, 3);
}

void TGenerador::Usuarios() {
  const std::vector<std::string>& menu = OlderMenu();
  // Each line is a menu caption, then '0' for refused or '1' for granted, then CR LF. Each line is
  // refused with the given chance, so ADMIN's 0 refuses nothing. A count below 215 stops early, as
  // VENDEDOR's 196 does. The count may not exceed the menu's 215 lines.
  auto lista = [&](size_t lines, int refusedPercent, bool blankAtEnd) {
    std::string text;
    for (size_t i = 0; i < lines; ++i)
      text += A(menu[i]) + (FDatos.R.Chance(refusedPercent) ? "0" : "1") + "\r\n";
    if (blankAtEnd) text += "\r\n";
    return text;
  };
  struct TUsuario {
    const char* Codigo;
    int Nivel;
    size_t Lineas;
    int Negados;
    bool Blanco;
  };
  // Most lists have the older menu's 215 entries; one was written by a
  // still older version, one has a blank line at the end.
  const TUsuario usuarios[] = {{"ADMIN", 9, 215, 0, false},   {"CAJA1", 3, 215, 30, false},
                               {"ALMACEN", 4, 215, 20, false}, {"VENDEDOR", 2, 196, 40, false},
                               {"SUPERVISOR", 6, 215, 10, true}};
  std::vector<TRow> rows;
  for (const TUsuario& u : usuarios) {
    const std::string nombre = FDatos.Persona();
    rows.push_back({{"CodeUsuario", std::string(u.Codigo)},
                    {"NombreUsuario", A(nombre)},
                    {"ClaveUsuario", std::string("****")},
                    {"NivelAcceso", int32_t{u.Nivel}},
                    {"NameMenuADM", lista(u.Lineas, u.Negados, u.Blanco)},
                    {"AccesoRestaurant", false},
                    {"StatusPOS", int32_t{FDatos.R.Between(0, 2)}},
                    {"StatusRep", int32_t{FDatos.R.Between(0, 2)}},
                    {"UltimoAcceso", TDateTime{Date(2024, 5, 1).Value + FDatos.R.Between(0, 60) + 0.375}}});
  }
  // Users counts the company's users only. Menus keeps each list by user code, exactly as stored
  // in Windows-1252.
  FResult.Users = static_cast<int>(rows.size());
  for (const TRow& r : rows)
    FResult.Menus[std::get<std::string>(r.at("CodeUsuario"))] = std::get<std::string>(r.at("NameMenuADM"));
  // The template user carries the new version's menu, every option granted.
  std::vector<std::string> nuevo = menu;
  // Insertions are applied in list order, so each Position counts the lines already inserted. 129
  // is 12 + 40 + 77, putting the first new entry right after the Ventas section; the later
  // positions refer to a list one and then two lines longer.
  for (const TMenuInsertion& e : NewMenuEntries()) nuevo.insert(nuevo.begin() + e.Position, e.Caption);
  std::string text;
  // Every line of the template's menu ends in '1', so every option is granted.
  for (const std::string& caption : nuevo) text += A(caption) + "1\r\n";
  // The company table is written at version 4. The template holds one record, PLANTILLA, with the
  // new menu.
  DataPair("", DataTable("SUsuarios"), rows, 4,
           {{{"CodeUsuario", std::string("PLANTILLA")},
             {"NombreUsuario", A("Usuario plantilla")},
             {"NivelAcceso", int32_t{1}},
             {"NameMenuADM", text},
             {"AccesoRestaurant", true},
             {"StatusPOS", int32_t{0}},
             {"StatusRep", int32_t{0}}}});
}

void TGenerador::Maestros() {
  std::vector<TRow> grupos, depositos, vendedores, bancos, monedas;
  // Margins are whole percentages from 15 to 45.
  for (const TGrupo& g : kGrupos)
    grupos.push_back({{"FG_CODIGO", std::string(g.Codigo)}, {"FG_NOMBRE", A(g.Nombre)},
                      {"FG_MARGEN", static_cast<double>(FDatos.R.Between(15, 45))}});
  // These three tables use CurrentFormatVersion for the company copy too, so they need no format
  // conversion.
  DataPair("", DataTable("SGrupos"), grupos, CurrentFormatVersion());
  for (const TGrupo& d : kDepositos)
    depositos.push_back({{"FD_CODIGO", std::string(d.Codigo)}, {"FD_NOMBRE", A(d.Nombre)},
                         {"FD_RESPONSABLE", A(FDatos.Persona())},
                         {"FD_VENTAS", std::string(d.Codigo) != "TRANSITO"}});
  DataPair("", DataTable("SDepositos"), depositos, CurrentFormatVersion());
  // Codes V001 to V005; V004 is the one inactive salesperson.
  for (int i = 1; i <= 5; ++i) {
    FVendedores.push_back("V" + Pad(i, 3));
    vendedores.push_back({{"FV_CODIGO", FVendedores.back()}, {"FV_NOMBRE", A(FDatos.Persona())},
                          {"FV_COMISION", static_cast<double>(FDatos.R.Between(2, 6))}, {"FV_ACTIVO", i != 4}});
  }
  DataPair("", DataTable("SVendedores"), vendedores, CurrentFormatVersion());

  // 100 items give 25 customers and 10 items give the minimum of 8, coded C00001 upwards.
  const int clientes = std::max(8, FOptions.Items / 4);
  for (int i = 1; i <= clientes; ++i) {
    // Seven in ten customers are companies, with a 'J' identity and the contributor flag; persons
    // get 'V' and no flag. The mail is built from the UTF-8 name, before conversion.
    const bool empresa = FDatos.R.Chance(70);
    const std::string nombre = empresa ? FDatos.Empresa() : FDatos.Persona();
    FClientes.push_back({{"FC_CODIGO", "C" + Pad(i, 5)},
                         {"FC_NOMBRE", A(nombre)},
                         {"FC_RIF", FDatos.Rif(empresa ? 'J' : 'V')},
                         {"FC_DIRECCION", A(FDatos.Direccion())},
                         {"FC_CIUDAD", A(FDatos.R.Pick(kCiudades))},
                         {"FC_TELEFONO", FDatos.Telefono()},
                         {"FC_EMAIL", FDatos.Correo(nombre)},
                         {"FC_LIMITECREDITO", Money(FDatos.R.Between(5, 200) * 100.0)},
                         {"FC_CONTRIBUYENTE", empresa},
                         {"FC_FECHAALTA", FDatos.Dia(FDatos.R.Between(2015, 2023))},
                         {"FC_VENDEDOR", FDatos.R.Pick(FVendedores)}});
  }
  DataPair("", DataTable("SClientes"), FClientes, 3);

  // At least five suppliers, P0001 upwards; their table is written at format version 0.
  const int proveedores = std::max(5, FOptions.Items / 10);
  for (int i = 1; i <= proveedores; ++i)
    FProveedores.push_back({{"FP_CODIGO", "P" + Pad(i, 4)},
                            {"FP_NOMBRE", A(FDatos.Empresa())},
                            {"FP_RIF", FDatos.Rif('J')},
                            {"FP_DIRECCION", A(FDatos.Direccion())},
                            {"FP_TELEFONO", FDatos.Telefono()},
                            {"FP_CONTACTO", A(FDatos.Persona())},
                            {"FP_DIASCREDITO", int32_t{FDatos.R.Pick(std::vector<int>{0, 15, 30, 45, 60})}},
                            {"FP_RETENCION", FDatos.R.Chance(60) ? 75.0 : 100.0}});
  DataPair("", DataTable("SProveedores"), FProveedores, 0);

  const char* nombresBanco[] = {"Banco de Venezuela", "Banesco", "Mercantil", "Provincial", "Caja Principal"};
  // Codes B01 to B05, the codes Operaciones' FAC_CUENTA values "B0" plus 1 to 5 refer to. The
  // fifth, the cash box, has an empty account number, and each balance gets 0 to 99 cents.
  for (int i = 0; i < 5; ++i)
    bancos.push_back({{"FB_CODIGO", "B" + Pad(i + 1, 2)},
                      {"FB_NOMBRE", std::string(nombresBanco[i])},
                      {"FB_CUENTA", i == 4 ? std::string() : "0" + FDatos.R.Digits(3) + "-" + FDatos.R.Digits(16)},
                      {"FB_SALDO", Money(FDatos.R.Between(1000, 250000) + FDatos.R.Between(0, 99) / 100.0)},
                      {"FB_APERTURA", FDatos.Dia(FDatos.R.Between(2010, 2020))}});
  DataPair("", DataTable("SBancos"), bancos, 3);

  // New in this version: only the template has it.
  monedas = {{{"FM_CODIGO", std::string("VES")}, {"FM_NOMBRE", A("Bolívar")}, {"FM_SIMBOLO", std::string("Bs.")},
              {"FM_TASA", 1.0}, {"FM_FECHA", Date(2024, 6, 1)}},
             {{"FM_CODIGO", std::string("USD")}, {"FM_NOMBRE", A("Dólar estadounidense")},
              {"FM_SIMBOLO", std::string("$")}, {"FM_TASA", kTasaDivisa}, {"FM_FECHA", Date(2024, 6, 1)}},
             {{"FM_CODIGO", std::string("EUR")}, {"FM_NOMBRE", std::string("Euro")},
              {"FM_SIMBOLO", A("€")}, {"FM_TASA", 39.4}, {"FM_FECHA", Date(2024, 6, 1)}},
             {{"FM_CODIGO", std::string("COP")}, {"FM_NOMBRE", std::string("Peso colombiano")},
              {"FM_SIMBOLO", std::string("COL$")}, {"FM_TASA", 0.0092}, {"FM_FECHA", Date(2024, 6, 1)}}};
  // Only the template gets currencies; no company copy is written. The dollar's rate is
  // kTasaDivisa, the rate every dollar amount in this file is divided by.
  Template("Rovalenti22/DATA", DataTable("SMonedas").Template, monedas);
}

// The cost record of an item in the older layout: costs in bolívares and
// in dollars, the tax, and six prices with decreasing margins.
OldRegCostos CostoDeArticulo(TDatos& d, double costo, const std::string& compra) {
  // Fills the older cost record; EncodeOldRegCostos turns it into the FX_COSTOS blob.
  OldRegCostos r;
  r.CodeCompra = compra;
  r.VImpuesto1 = true;
  // The previous cost is 90% to 98% of the current one: 100 gives 90 to 98.
  const double anterior = Round2(costo * (0.9 + d.R.Between(0, 8) / 100.0));
  r.CostoAnteriorBs = Money(anterior);
  r.CostoAnteriorEx = Money(Round2(anterior / kTasaDivisa));
  r.CostoActualBs = Money(costo);
  r.CostoActualEx = Money(Round2(costo / kTasaDivisa));
  // The average cost is the mean of current and previous costs, with each amount also given in
  // dollars at kTasaDivisa.
  const double promedio = Round2((costo + anterior) / 2);
  r.CostoPromedioBs = Money(promedio);
  r.CostoPromedioEx = Money(Round2(promedio / kTasaDivisa));
  r.MImpuesto1 = Money(Round2(costo * kIva));
  r.PorcentImp1 = true;
  r.FechaVencimiento = 0;
  r.CostoReferencia = Round2(costo / kTasaDivisa);
  const double margenes[] = {45, 35, 30, 25, 20, 15};
  // Reads one margin per price from a six-entry array, so kPrecios may be at most six.
  for (size_t i = 0; i < OldRegCostos::kPrecios; ++i) {
    OldRegUnPrecio& p = r.Precios[i];
    p.PorcUtil = true;
    p.PorcUtilEx = true;
    // For cost 100, the first price is 145.00 without tax, with tax 23.20 and total 168.20, which
    // is 4.61 in dollars.
    const double sin = Round2(costo * (1 + margenes[i] / 100));
    p.Utilidad = Money(margenes[i]);
    p.UtilidadEx = Money(margenes[i]);
    p.SinImpuesto = Money(sin);
    p.MtoImpuesto1 = Money(Round2(sin * kIva));
    p.TotalPrecio = Money(Round2(sin * (1 + kIva)));
    p.TotalPrecioEx = Money(Round2(sin * (1 + kIva) / kTasaDivisa));
    // The first two prices use rounding type 1, the rest type 0.
    p.TipoRound = i < 2 ? 1 : 0;
  }
  return r;
}

void TGenerador::Articulos() {
  std::vector<TRow> barras, invdep;
  const int items = std::max(1, FOptions.Items);
  for (int i = 1; i <= items; ++i) {
    // Items 7, 23, 39 and so on, one in sixteen, are services. They get an SV- code, a cost of 0
    // and none of the stock, cost, statistics or bar-code data below.
    const bool servicio = i % 16 == 7;
    const std::string codigo = (servicio ? "SV-" : "AR-") + Pad(i, 5);
    TRow item;
    double costo = 0;
    if (servicio) {
      item = {{"FX_DESCRIPCION", A(FDatos.R.Pick(kServicios))}, {"FX_TIPO", std::string("S")},
              {"FX_GRUPO", std::string("SERVI")}, {"FX_UNIDAD", std::string("SERV")}};
    } else {
      const TProducto& p = FDatos.R.Pick(kProductos);
      std::string nombre = p.Nombre;
      const std::string medida = FDatos.R.Pick(kMedidas);
      if (!medida.empty()) nombre += " " + medida;
      const std::string marca = FDatos.R.Pick(kMarcas);
      nombre += " " + marca;
      // Cost in bolívares is the base times 36.5 times 0.80 to 1.20: a base of 4.5 gives 164.25,
      // scaled to 131.40 through 197.10.
      costo = Round2(p.CostoBase * kTasaDivisa * (0.8 + FDatos.R.Between(0, 40) / 100.0));
      item = {{"FX_DESCRIPCION", A(nombre)},
              {"FX_TIPO", std::string("B")},
              {"FX_GRUPO", std::string(p.Grupo)},
              {"FX_MARCA", A(marca)},
              {"FX_UNIDAD", std::string(p.Unidad)},
              {"FX_MINIMO", static_cast<double>(FDatos.R.Between(2, 10))},
              {"FX_MAXIMO", static_cast<double>(FDatos.R.Between(40, 200))},
              {"FX_ULTIMACOMPRA", FDatos.Dia(2024)}};
      const std::string compra = "FC-" + Pad(FDatos.R.Between(1, 9999), 6);
      // Counted in CostRecords, so the result tells how many older cost records were written.
      item["FX_COSTOS"] = EncodeOldRegCostos(CostoDeArticulo(FDatos, costo, compra));
      ++FResult.CostRecords;
      // Monthly units sold and amounts, as the item's statistics.
      TBytes est;
      // Twelve records of 12 bytes each, 144 in all: a 4-byte unit count and an 8-byte amount,
      // both little-endian. The amount is in ten-thousandths: 10 units at cost 100 give 10 × 100 ×
      // 1.3 × 10000 = 13,000,000.
      for (int m = 0; m < 12; ++m) {
        const int32_t unidades = FDatos.R.Between(0, 120);
        const int64_t monto = static_cast<int64_t>(unidades * costo * 1.3 * 10000);
        for (int b = 0; b < 4; ++b) est.push_back(static_cast<uint8_t>(unidades >> (8 * b)));
        for (int b = 0; b < 8; ++b) est.push_back(static_cast<uint8_t>(monto >> (8 * b)));
      }
      item["FX_ESTADISTICA"] = est;
      const std::string ultima = A("Compra " + compra + " del " + std::to_string(FDatos.R.Between(1, 28)) +
                                   "/" + Pad(FDatos.R.Between(1, 6), 2) + "/2024");
      item["FX_LASTOPERATION"] = TBytes(ultima.begin(), ultima.end());
      double total = 0;
      // PRINCIPAL always gets a row and each other warehouse one with even chance. FX_EXISTENCIA
      // is the sum of these rows, so item stock and warehouse stock agree.
      for (const TGrupo& d : kDepositos) {
        if (std::string(d.Codigo) != "PRINCIPAL" && !FDatos.R.Chance(50)) continue;
        const double existencia = FDatos.R.Between(0, 150);
        total += existencia;
        invdep.push_back({{"FID_ARTICULO", codigo},
                          {"FID_DEPOSITO", std::string(d.Codigo)},
                          {"FID_EXISTENCIA", existencia},
                          {"FID_COMPROMETIDO", static_cast<double>(FDatos.R.Between(0, 5))}});
      }
      item["FX_EXISTENCIA"] = total;
      // Three in four goods get a bar code of 13 characters: "759", the item number padded to nine
      // digits, and one random digit. The item number keeps codes from repeating. FBARRA_TIPO is a
      // one-letter string because the older layout holds that field as a string.
      if (FDatos.R.Chance(75))
        barras.push_back({{"FBARRA_CODIGO", "759" + Pad(i, 9) + FDatos.R.Digits(1)},
                          {"FBARRA_ARTICULO", codigo},
                          {"FBARRA_TIPO", std::string(FDatos.R.Chance(80) ? "E" : "C")},
                          {"FBARRA_CANTIDAD", 1.0}});
    }
    // Set after the branch for goods and services alike; about 3% of items are inactive.
    item["FX_CODIGO"] = codigo;
    item["FX_ACTIVO"] = !FDatos.R.Chance(3);
    FArticulos.push_back(item);
    // A 0 here marks a service for Operaciones and Historia.
    FCostos.push_back(costo);
  }
  FResult.Items = static_cast<int>(FArticulos.size());
  // Each table is written at its own format version, so the company data mixes versions.
  DataPair("", DataTable("SFixed"), FArticulos, 5);
  DataPair("", DataTable("SBarras"), barras, 0);
  DataPair("", DataTable("SInvDep"), invdep, 4);
}

TGenerador::TMovimientos TGenerador::Operaciones(int year, int count, int firstNumber, bool purchaseDateSlips) {
  TMovimientos m;
  // Per-type document counters, indexed by tipo and reset on each call, so numbering restarts in
  // every period.
  int documento[10] = {};
  bool huboCompra = false, huboDesfase = false;
  for (int n = firstNumber; n < firstNumber + count; ++n) {
    // Out of 100: 55 invoices, 7 sales returns, 10 delivery notes, 20 purchases, 4 purchase
    // returns and 4 adjustments.
    const int pick = FDatos.R.Between(1, 100);
    int32_t tipo = pick <= 55 ? kFactura
                         : pick <= 62 ? kDevolucionVenta
                         : pick <= 72 ? kNotaEntrega
                         : pick <= 92 ? kCompra
                         : pick <= 96 ? kDevolucionCompra
                                      : kAjuste;
    // Every span has purchases.
    if (n == firstNumber + count - 1 && !huboCompra) tipo = kCompra;
    // Adjustments are neither sale nor purchase, so they take a supplier as the third party and
    // value their lines at cost.
    const bool venta = tipo == kFactura || tipo == kDevolucionVenta || tipo == kNotaEntrega;
    const bool compra = tipo == kCompra || tipo == kDevolucionCompra;
    const TRow& tercero = venta ? FDatos.R.Pick(FClientes) : FDatos.R.Pick(FProveedores);
    const std::string codigoTercero = std::get<std::string>(tercero.at(venta ? "FC_CODIGO" : "FP_CODIGO"));
    const std::string nombreTercero = std::get<std::string>(tercero.at(venta ? "FC_NOMBRE" : "FP_NOMBRE"));
    static const char* prefijo[] = {"", "FA", "DV", "NE", "", "", "FC", "DC", "", "AJ"};
    // The counter plus the year's last two digits times 10000: for a year ending in 24, the third
    // invoice is FA-240003.
    const std::string doc = std::string(prefijo[tipo]) + "-" + Pad(++documento[tipo] + year % 100 * 10000, 6);
    const TDateTime emision = FDatos.Dia(year);
    // A purchase is booked when the goods arrive, some days after the
    // supplier's invoice; a few were keyed with the dates the wrong way round.
    TDateTime libro = emision;
    if (compra) {
      // With slips enabled, the first purchase always slips and later ones do in one case in four;
      // a slipped purchase is booked 1 to 9 days before issue. Otherwise booking is 0 to 6 days
      // after issue. Once a slip has happened, Chance is drawn for each later purchase.
      const bool desfase = purchaseDateSlips && (!huboDesfase || FDatos.R.Chance(25));
      libro = Plus(emision, desfase ? -FDatos.R.Between(1, 9) : FDatos.R.Between(0, 6));
      huboCompra = true;
      huboDesfase = huboDesfase || desfase;
    }
    double subtotal = 0, impuesto = 0;
    const int lineas = FDatos.R.Between(1, 4);
    for (int l = 1; l <= lineas; ++l) {
      const size_t a = FDatos.R.Below(FArticulos.size());
      const TRow& art = FArticulos[a];
      const std::string codigo = std::get<std::string>(art.at("FX_CODIGO"));
      const double costo = FCostos[a];
      const double cantidad = FDatos.R.Between(1, 24);
      // A service's sale price is 40 × 36.5 × 1.35 = 1971.00 whatever the service.
      const double precio = Round2((costo > 0 ? costo : 40 * kTasaDivisa) * 1.35);
      // Sales are valued at price and everything else at cost, so a service line in a purchase or
      // return of purchase is zero.
      const double neto = Round2(cantidad * (venta ? precio : costo));
      const double iva = Round2(neto * kIva);
      subtotal += neto;
      impuesto += iva;
      // Inventory lines cover goods and every line of an adjustment. The quantity is negative for
      // invoices, delivery notes and purchase returns, where goods leave, and positive otherwise.
      if (costo > 0 || tipo == kAjuste)
        m.DetalleInv.push_back({{"FDI_NUMERO", int32_t{n}}, {"FDI_LINEA", int32_t{l}}, {"FDI_ARTICULO", codigo},
                                {"FDI_DEPOSITO", std::string("PRINCIPAL")},
                                {"FDI_CANTIDAD", tipo == kFactura || tipo == kNotaEntrega || tipo == kDevolucionCompra
                                                     ? -cantidad
                                                     : cantidad},
                                {"FDI_COSTO", Money(costo)}});
      if (venta)
        m.DetalleVenta.push_back({{"FDV_NUMERO", int32_t{n}}, {"FDV_LINEA", int32_t{l}}, {"FDV_ARTICULO", codigo},
                                  {"FDV_DESCRIPCION", art.at("FX_DESCRIPCION")}, {"FDV_CANTIDAD", cantidad},
                                  {"FDV_PRECIO", Money(precio)}, {"FDV_DESCUENTO", 0.0},
                                  {"FDV_IMPUESTO", Money(iva)}, {"FDV_TOTAL", Money(neto + iva)}});
      if (compra)
        m.DetalleCompra.push_back({{"FDC_NUMERO", int32_t{n}}, {"FDC_LINEA", int32_t{l}},
                                   {"FDC_ARTICULO", codigo}, {"FDC_DESCRIPCION", art.at("FX_DESCRIPCION")},
                                   {"FDC_CANTIDAD", cantidad}, {"FDC_COSTO", Money(costo)},
                                   {"FDC_IMPUESTO", Money(iva)}, {"FDC_TOTAL", Money(neto + iva)},
                                   {"FDC_LOTE", FDatos.R.Chance(20) ? "L" + FDatos.R.Digits(6) : std::string()}});
    }
    const double total = subtotal + impuesto;
    // Two in a hundred operations are voided: they stay in the operations with FTI_ANULADA set and
    // get a copy in Anuladas dated the next day.
    const bool anulada = FDatos.R.Chance(2);
    m.Operaciones.push_back({{"FTI_NUMERO", int32_t{n}},
                             {"FTI_TIPO", tipo},
                             {"FTI_DOCUMENTO", doc},
                             {"FTI_FECHAEMISION", emision},
                             {"FTI_FECHALIBRO", libro},
                             {"FTI_TERCERO", codigoTercero},
                             {"FTI_NOMBRETERCERO", nombreTercero},
                             {"FTI_SUBTOTAL", Money(subtotal)},
                             {"FTI_IMPUESTO", Money(impuesto)},
                             {"FTI_TOTAL", Money(total)},
                             {"FTI_ANULADA", anulada},
                             {"FTI_USUARIO", std::string(FDatos.R.Chance(70) ? "CAJA1" : "ADMIN")}});
    if (anulada)
      m.Anuladas.push_back({{"FDA_TIPO", tipo}, {"FDA_DOCUMENTO", doc}, {"FDA_FECHA", Plus(emision, 1)},
                            {"FDA_MOTIVO", A("Error en los datos del documento")},
                            {"FDA_USUARIO", std::string("ADMIN")}});
    // Six in ten invoices leave a receivable, open either in full or for 10% to 90% of the total.
    // A quarter of those also get a customer withholding of 75% of the tax.
    if (tipo == kFactura && FDatos.R.Chance(60)) {
      const double saldo = FDatos.R.Chance(50) ? total : Round2(total * FDatos.R.Between(10, 90) / 100.0);
      m.CxC.push_back({{"FCC_NUMERO", doc}, {"FCC_CLIENTE", codigoTercero}, {"FCC_TIPO", int32_t{1}},
                       {"FCC_FECHA", emision}, {"FCC_VENCIMIENTO", Plus(emision, 30)}, {"FCC_MONTO", Money(total)},
                       {"FCC_SALDO", Money(saldo)}, {"FCC_DESCRIPCION", A("Factura " + doc)}});
      if (FDatos.R.Chance(25))
        m.RetCli.push_back({{"FRC_NUMERO", "RC-" + Pad(n, 8)},
                            {"FRC_CLIENTE", codigoTercero}, {"FRC_FECHA", Plus(emision, 3)},
                            {"FRC_DOCUMENTO", doc}, {"FRC_BASE", Money(subtotal)}, {"FRC_PORCENTAJE", 75.0},
                            {"FRC_MONTO", Money(Round2(impuesto * 0.75))}});
    }
    // Every purchase, though not a purchase return, gets a payable and a supplier withholding,
    // both dated on the booking day. The payable's balance is either the full total or zero.
    if (tipo == kCompra) {
      m.CxP.push_back({{"FCP_NUMERO", doc}, {"FCP_PROVEEDOR", codigoTercero}, {"FCP_TIPO", int32_t{1}},
                       {"FCP_FECHA", libro}, {"FCP_VENCIMIENTO", Plus(libro, 30)}, {"FCP_MONTO", Money(total)},
                       {"FCP_SALDO", Money(FDatos.R.Chance(40) ? total : 0.0)},
                       {"FCP_DESCRIPCION", A("Compra según factura " + doc)}});
      // The year followed by the operation number in eight digits, twelve characters.
      m.RetProv.push_back({{"FRP_NUMERO", std::to_string(year) + Pad(n, 8)}, {"FRP_PROVEEDOR", codigoTercero},
                           {"FRP_FECHA", libro}, {"FRP_DOCUMENTO", doc}, {"FRP_BASE", Money(subtotal)},
                           {"FRP_PORCENTAJE", 75.0}, {"FRP_MONTO", Money(Round2(impuesto * 0.75))}});
    }
    // Invoices become deposits in FAC_DEBE and purchases payments in FAC_HABER, dated 0 to 20 days
    // after issue, in one of the five accounts Maestros created.
    if (tipo == kFactura || tipo == kCompra) {
      const bool cobro = tipo == kFactura;
      m.Cuentas.push_back({{"FAC_CUENTA", "B0" + std::to_string(FDatos.R.Between(1, 5))},
                           {"FAC_NUMERO", int32_t{n}},
                           {"FAC_FECHA", Plus(emision, FDatos.R.Between(0, 20))},
                           {"FAC_REFERENCIA", FDatos.R.Digits(8)},
                           {"FAC_TIPO", int32_t{cobro ? 1 : 2}},
                           {"FAC_DESCRIPCION", A((cobro ? "Cobro de " : "Pago de ") + doc)},
                           {"FAC_DEBE", Money(cobro ? total : 0.0)},
                           {"FAC_HABER", Money(cobro ? 0.0 : total)}});
    }
  }
  return m;
}

void TGenerador::Movimientos() {
  // At least 20 operations, numbered from 1, with no purchase date slips in the current data.
  const int count = std::max(20, FOptions.Items);
  const TMovimientos m = Operaciones(2024, count, 1, false);
  DataPair("", DataTable("SOperacionInv"), m.Operaciones, 4);
  DataPair("", DataTable("SDetalleInv"), m.DetalleInv, 5);
  DataPair("", DataTable("SDetalleVenta"), m.DetalleVenta, 5);
  DataPair("", DataTable("SDetalleCompra"), m.DetalleCompra, 3);
  DataPair("", DataTable("SCuentasxCobrar"), m.CxC, CurrentFormatVersion());
  DataPair("", DataTable("SCuentasxPagar"), m.CxP, 5);
  DataPair("", DataTable("SRetencionCliente"), m.RetCli, 0);
  DataPair("", DataTable("SRetencionProveedor"), m.RetProv, 4);
  DataPair("", DataTable("SAdmCuentas"), m.Cuentas, CurrentFormatVersion());
  // Voided documents go to the ANULACIONES sub-directory of both trees.
  DataPair("ANULACIONES", DataTable("SDocumentosAnulados"), m.Anuladas, 5);
  // New in this version: the reasons for voiding a document.
  std::vector<TRow> motivos;
  const char* razones[] = {"Error en los datos del documento", "Devolución total de la mercancía",
                           "Documento duplicado", "Cambio de cliente", "Anulación solicitada por el cliente"};
  for (int i = 0; i < 5; ++i)
    motivos.push_back({{"FMA_CODIGO", "M" + Pad(i + 1, 2)}, {"FMA_DESCRIPCION", A(razones[i])}});
  // The reasons are written only to the template, with no company copy.
  Template("Rovalenti22/DATA/ANULACIONES", DataTable("SMotivosAnulacion").Template, motivos);
}

// The caption of a column in the configuration tables.
std::string Titulo(const std::string& field) {
  // Drops the prefix up to the first '_'. With no '_', find returns npos and npos + 1 wraps to 0,
  // so the whole name is kept.
  std::string name = field.substr(field.find('_') + 1);
  static const std::map<std::string, std::string> known = {
      {"CODIGO", "Código"},   {"NOMBRE", "Nombre"},         {"RIF", "R.I.F."},      {"DIRECCION", "Dirección"},
      {"CIUDAD", "Ciudad"},   {"TELEFONO", "Teléfono"},     {"EMAIL", "Correo"},    {"FECHAALTA", "Fecha de Alta"},
      {"ZONA", "Zona"},       {"VENDEDOR", "Vendedor"},     {"CONTACTO", "Contacto"},
      {"DESCRIPCION", "Descripción"}, {"EXISTENCIA", "Existencia"}, {"REFERENCIA", "Referencia"},
      {"DOCUMENTO", "Documento"}, {"TOTAL", "Total"},       {"DIVISA", "Divisa"},   {"TASACAMBIO", "Tasa de Cambio"}};
  auto it = known.find(name);
  if (it != known.end()) return it->second;
  std::string out;
  // Unknown names keep their first character and lower-case the rest: "FTI_FECHAEMISION" gives
  // "Fechaemision".
  for (size_t i = 0; i < name.size(); ++i)
    out.push_back(i == 0 ? name[i] : static_cast<char>(name[i] >= 'A' && name[i] <= 'Z' ? name[i] - 'A' + 'a' : name[i]));
  return out;
}

void TGenerador::Configuracion() {
  // Each configuration table describes the columns of a data table; the
  // company's lack the columns of the fields new in this version.
  const std::pair<const char*, const char*> tablas[] = {{"SClientesConfig", "SClientes"},
                                                        {"SProveedoresConfig", "SProveedores"},
                                                        {"SFixedConfig", "SFixed"},
                                                        {"SOperacionInvConfig", "SOperacionInv"}};
  // Index-aligned with tablas: SFixedConfig, for instance, is written at version 0.
  const int versiones[] = {4, CurrentFormatVersion(), 0, 3};
  for (size_t k = 0; k < std::size(tablas); ++k) {
    const TCatalogTable& data = DataTable(tablas[k].second);
    std::vector<TRow> plantilla, empresa;
    int orden = 0;
    for (const TFieldDesign& f : data.Template.Fields) {
      // Memo and blob fields get no column.
      if (f.Type == ftBlob || f.Type == ftMemo) continue;
      // Width is the size clamped to 8..40, times 8. Non-string fields have size 0 and get 64,
      // FC_CODIGO's 10 gives 80, and FC_NOMBRE's 60 gives 320. Only the first six columns are
      // visible.
      TRow row = {{"FS_CAMPO", f.Name},
                  {"FS_TITULO", A(Titulo(f.Name))},
                  {"FS_ANCHO", int32_t{std::clamp(f.Size, 8, 40) * 8}},
                  {"FS_VISIBLE", orden < 6},
                  {"FS_ORDEN", int32_t{++orden}}};
      plantilla.push_back(row);
      // The company's rows skip fields new in this version but keep the template's FS_ORDEN
      // numbers, so a missing field leaves its number unused.
      if (std::find(data.MissingFields.begin(), data.MissingFields.end(), f.Name) != data.MissingFields.end())
        continue;
      // The operator narrowed some columns.
      if (FDatos.R.Chance(20)) row["FS_ANCHO"] = int32_t{60};
      empresa.push_back(row);
    }
    const TTableDesign design = ConfigTable(tablas[k].first);
    Company("EMPRE001/FILECONFIG", design, empresa, versiones[k]);
    Template("Rovalenti22/FileConfig", design, plantilla);
  }
}

void TGenerador::Historia() {
  // Closed periods, oldest first, in the formats of the versions that closed
  // them; the last period lacks its sales lines.
  struct TPeriodo {
    const char* Nombre;
    int Year;
    int Version;
  };
  const TPeriodo periodos[] = {
      {"PERIODO_2021", 2021, 3}, {"PERIODO_2022", 2022, 5}, {"PERIODO_2023", 2023, CurrentFormatVersion()}};
  // At least 12 operations per period, or half the items.
  const int count = std::max(12, FOptions.Items / 2);
  // Numbers carry on across periods: with 50 per period, the periods hold 1 to 50, 51 to 100 and
  // 101 to 150.
  int numero = 1;
  for (const TPeriodo& p : periodos) {
    const std::string dir = std::string("EMPRE001/HISTORIA/") + p.Nombre;
    fs::create_directories(FDirs.Disk(dir));
    FResult.Periods.push_back(p.Nombre);
    TMovimientos m = Operaciones(p.Year, count, numero, true);
    numero += count;
    // Stock by warehouse at the close.
    for (size_t a = 0; a < FArticulos.size(); ++a)
      if (FCostos[a] > 0)
        m.InvDep.push_back({{"FID_ARTICULO", FArticulos[a].at("FX_CODIGO")}, {"FID_DEPOSITO", std::string("PRINCIPAL")},
                            {"FID_EXISTENCIA", static_cast<double>(FDatos.R.Between(0, 120))}});
    // Must follow HistoryPairs' order, as rows[i] is written as pairs[i]'s history table.
    const std::vector<TRow>* rows[] = {&m.Operaciones, &m.DetalleInv, &m.DetalleVenta, &m.DetalleCompra, &m.CxC,
                                       &m.RetCli,      &m.CxP,        &m.RetProv,      &m.Cuentas,       &m.InvDep};
    const std::vector<THistoryPair>& pairs = HistoryPairs();
    for (size_t i = 0; i < pairs.size(); ++i) {
      // The last period's sales lines are left out on purpose, as the comment above says.
      if (p.Year == 2023 && pairs[i].History == "HIST_SDetalleVenta") continue;
      // Each history table takes its template's older layout under the history name, at the
      // version of the period.
      TTableDesign design = DataTable(pairs[i].Template).Older();
      design.Name = pairs[i].History;
      Company(dir, design, *rows[i], p.Version);
    }
  }
  // Not a period: the history tools keep their copies here.
  WriteLines(FDirs.Disk("EMPRE001/HISTORIA/RESPALDOS/LEAME.TXT"),
             {"Copias de seguridad de los cierres de período."});
  // The template tree gets one empty table per pair, under the template name as HistoryPairs
  // spells it.
  for (const THistoryPair& pair : HistoryPairs()) {
    TTableDesign design = DataTable(pair.Template).Template;
    design.Name = pair.Template;
    Template("Rovalenti22/HISTORIA", design, {});
  }
}

// ---- forms and print formats --------------------------------------------------------------

// Numbered entries "  n=a,bCaption" from 1 on.
std::vector<std::string> Entradas(const std::vector<std::string>& captions, int from = 1) {
  std::vector<std::string> out;
  int n = from;
  for (const std::string& c : captions) out.push_back("  " + std::to_string(n++) + "=" + c);
  return out;
}

// a is taken by value, so neither input changes.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Older is what the company's form file holds and Newer what the template holds; plain forms hold
// the same lines in both.
struct TForma {
  std::vector<std::string> Older;
  std::vector<std::string> Newer;
};

// Keyed by the two-digit form number used in the file names. It draws no random values, so every
// call returns the same map.
std::map<std::string, TForma> Formas13() {
  std::map<std::string, TForma> f;
  auto plain = [](const char* title, std::vector<std::string> entries) {
    std::vector<std::string> lines = Join({title}, Entradas(entries));
    return TForma{lines, lines};
  };
  // 00: items, with the kinds of item.
  {
    const std::vector<std::string> head = {"Inventario", "Tipos de Artículo", "    Mercancía", "    Servicio",
                                           "    Producto Compuesto"};
    const std::vector<std::string> entries = Entradas(
        {"1,1Código", "1,1Descripción", "1,1Grupo", "1,0Marca", "1,1Unidad", "1,1Existencia", "0,0Mínimo",
         "0,0Máximo", "1,1Precio 1", "1,0Precio 2", "0,0Precio 3", "1,0Costo Promedio"});
    // The new version adds a fourth kind of item after the three old ones; the entries stay the
    // same.
    f["00"] = {Join(head, entries), Join(Join(head, {"    Ensamblados"}), entries)};
  }
  // 01: invoicing; the new version adds two entries.
  {
    const std::vector<std::string> older = {
        "1,1Número",    "1,1Fecha",         "1,1Cliente",        "1,1R.I.F.",        "1,0Dirección",
        "1,1Vendedor",  "1,1Condiciones",   "1,1Código",         "1,1Descripción",   "1,1Cantidad",
        "1,1Precio",    "1,0Descuento",     "1,1Impuesto",       "1,1Total",         "0,0Observaciones",
        "1,0Lote",      "0,0Serial"};
    // The older form has 17 entries, so the new ones continue at 18 and 19.
    f["01"] = {Join({"Facturación"}, Entradas(older)),
               Join(Join({"Facturación"}, Entradas(older)), {"  18=1,1Código Unico Asociado", "  19=1,0Histórico"})};
  }
  f["02"] = plain("Pedidos", {"1,1Número", "1,1Fecha", "1,1Cliente", "1,1Código", "1,1Descripción", "1,1Cantidad",
                              "1,1Precio", "1,1Total", "0,0Entrega"});
  // 03: purchases; the new version adds the operations history.
  {
    const std::vector<std::string> older = {"1,1Número",   "1,1Fecha",    "1,1Proveedor", "1,1R.I.F.",
                                            "1,1Código",   "1,1Descripción", "1,1Cantidad", "1,1Costo",
                                            "1,1Impuesto", "1,1Total",    "1,0Lote",      "0,0Vence",
                                            "1,0Depósito", "1,1Retención"};
    // The older form has 14 entries, so the new one is 15.
    f["03"] = {Join({"Compras"}, Entradas(older)),
               Join(Join({"Compras"}, Entradas(older)), {"  15=1,0Histórico de Operaciones"})};
  }
  // 04: customers, with the kinds of taxpayer.
  {
    const std::vector<std::string> entries = {"1,1Código",   "1,1Nombre",    "1,1R.I.F.",    "1,1Dirección",
                                              "1,1Ciudad",   "1,1Teléfono",  "1,0Correo",    "1,1Vendedor",
                                              "1,1Zona",     "1,1Límite de Crédito", "1,0Saldo", "0,0Contacto",
                                              "1,0Descuento", "0,0Observaciones", "1,1Contribuyente",
                                              "1,0Retención", "1,0Fecha de Alta"};
    // The new version renames the third kind of taxpayer and adds entries 18 and 19 after the 17
    // old ones.
    f["04"] = {Join({"Clientes", "Tipos de Contribuyente", "    Contribuyente Ordinario",
                     "    Contribuyente Especial", "    Consumidor Final"},
                    Entradas(entries)),
               Join(Join({"Clientes", "Tipos de Contribuyente", "    Contribuyente Ordinario",
                          "    Contribuyente Especial", "    No Contribuyente"},
                         Entradas(entries)),
                    {"  18=1,0Histórico de Operaciones", "  19=1,0Cheques Devueltos"})};
  }
  f["05"] = plain("Proveedores", {"1,1Código", "1,1Nombre", "1,1R.I.F.", "1,1Dirección", "1,1Teléfono",
                                  "1,0Contacto", "1,1Días de Crédito", "1,1Retención"});
  f["06"] = plain("Cuentas por Cobrar", {"1,1Documento", "1,1Cliente", "1,1Fecha", "1,1Vencimiento", "1,1Monto",
                                         "1,1Saldo", "0,0Vendedor"});
  f["07"] = plain("Cuentas por Pagar", {"1,1Documento", "1,1Proveedor", "1,1Fecha", "1,1Vencimiento", "1,1Monto",
                                        "1,1Saldo"});
  // 08: banks; the text messaging entry of older versions goes.
  {
    const std::vector<std::string> entries = {"1,1Banco",  "1,1Cuenta",     "1,1Fecha",        "1,1Referencia",
                                              "1,1Tipo",   "1,1Descripción", "1,1Debe",        "1,1Haber",
                                              "1,1Saldo",  "1,0Beneficiario", "1,0Conciliado", "0,0Chequera",
                                              "1,0Moneda", "0,0Tasa",       "1,0Observaciones", "1,0Usuario"};
    // Here the older form has one entry more: its entry 17 is dropped in the new version.
    f["08"] = {Join(Join({"Bancos"}, Entradas(entries)), {"  17=0,1Mensajeria de Texto"}),
               Join({"Bancos"}, Entradas(entries))};
  }
  f["09"] = plain("Retenciones", {"1,1Comprobante", "1,1Fecha", "1,1Proveedor", "1,1Documento", "1,1Base",
                                  "1,1Porcentaje", "1,1Monto"});
  f["10"] = plain("Nota de Entrega", {"1,1Número", "1,1Fecha", "1,1Cliente", "1,1Código", "1,1Descripción",
                                      "1,1Cantidad", "1,0Precio"});
  f["11"] = plain("Presupuestos", {"1,1Número", "1,1Fecha", "1,1Cliente", "1,1Código", "1,1Descripción",
                                   "1,1Cantidad", "1,1Precio", "1,1Total", "1,0Validez"});
  f["80"] = plain("Formas Generales", {"1,1Empresa", "1,1R.I.F.", "1,1Dirección", "1,1Teléfonos", "1,0Logo",
                                       "1,1Moneda", "1,1Fecha"});
  return f;
}

void TGenerador::Formas() {
  // Each form goes to FMASTERnn.SYS in both trees: the company copy gets Older and the template
  // gets Newer.
  for (const auto& [number, forma] : Formas13()) {
    WriteLines(FDirs.Disk("EMPRE001/USERSCONFIG/FMASTER" + number + ".SYS"), forma.Older);
    WriteLines(FDirs.Disk("Rovalenti22/USERSCONFIG/FMASTER" + number + ".SYS"), forma.Newer);
  }
  // The users' own variants, which every patch also touches.
  const std::map<std::string, TForma> formas = Formas13();
  auto variant = [&](const std::string& name, std::vector<std::string> lines) {
    WriteLines(FDirs.Disk("EMPRE001/USERSCONFIG/" + name), lines);
  };
  std::vector<std::string> v00 = formas.at("00").Older;
  v00.push_back("  13=1,0Ubicación");
  // A user variant with one extra entry numbered 13 after the 12 of form 00.
  variant("SCUSER00Almacen.SYS", v00);
  variant("SCUSER01.SYS", formas.at("01").Older);
  variant("SCUSER01Caja1.SYS", Join(formas.at("01").Older, {"  18=1,1Código Unico Asociado"}));
  variant("SCUSER03Compras.SYS", Join(formas.at("03").Older, {"  16=0,1Mensajeria de Texto"}));
  std::vector<std::string> v04 = formas.at("04").Older;
  // Inserted before the form's last entry, so entry 20 comes between entries 16 and 17.
  v04.insert(v04.end() - 1, "  20=1,1MENSAJERIA DE TEXTO");
  variant("SCUSER04Mostrador.SYS", v04);
  variant("SCUSER08Tesoreria.SYS", formas.at("08").Older);
}

void TGenerador::Formatos() {
  // Each file is a [Formato] section with name, version, paper and margin, then [Campos] with one
  // CampoN line per field: a caption and two numbers.
  auto formato = [&](const std::string& rel, const std::string& nombre, const std::string& version,
                     const std::vector<std::string>& campos) {
    std::vector<std::string> lines = {"[Formato]", "Nombre=" + nombre, "Version=" + version, "Papel=Carta",
                                      "Margen=10", "[Campos]"};
    int n = 1;
    for (const std::string& c : campos) lines.push_back("Campo" + std::to_string(n++) + "=" + c);
    WriteLines(FDirs.Disk(rel), lines);
  };
  const std::vector<std::string> factura = {"Número,160,20", "Fecha,160,28", "Cliente,20,40", "R.I.F.,20,48",
                                            "Detalle,20,70", "Total,160,250"};
  formato("EMPRE001/CONFIGR/Factura.PFG", "Factura", "2017", factura);
  formato("EMPRE001/CONFIGR/NotaEntrega.PFG", "Nota de Entrega", "2017", factura);
  formato("EMPRE001/CONFIGR/Recibo.Cfr", "Recibo de Cobro", "2016", {"Número,150,20", "Monto,150,40"});
  formato("EMPRE001/CONFIGR/Cheque.Cfr", "Cheque", "2015", {"Beneficiario,30,30", "Monto,150,20"});
  formato("EMPRE001/CONFIGR/Etiqueta.Mfr", "Etiqueta de Precio", "2017", {"Código,5,5", "Precio,5,15"});
  formato("EMPRE001/CONFIGR/MiFactura.PFG", "Factura con Logo", "2019", factura);
  // The template invoice adds a Divisa field after the company's six.
  std::vector<std::string> nueva = factura;
  nueva.push_back("Divisa,160,258");
  formato("Rovalenti22/CONFIGR/Factura.PFG", "Factura", "2022", nueva);
  formato("Rovalenti22/CONFIGR/NotaEntrega.PFG", "Nota de Entrega", "2022", nueva);
  formato("Rovalenti22/CONFIGR/Presupuesto.PFG", "Presupuesto", "2022", nueva);
  formato("Rovalenti22/CONFIGR/Recibo.Cfr", "Recibo de Cobro", "2022", {"Número,150,20", "Monto,150,40",
                                                                         "Divisa,150,48"});
  formato("Rovalenti22/CONFIGR/Cheque.Cfr", "Cheque", "2022", {"Beneficiario,30,30", "Monto,150,20"});
  formato("Rovalenti22/CONFIGR/Retencion.Cfr", "Comprobante de Retención", "2022",
          {"Comprobante,150,20", "Proveedor,20,40", "Monto,150,60"});
  formato("Rovalenti22/CONFIGR/Etiqueta.Mfr", "Etiqueta de Precio", "2022",
          {"Código,5,5", "Precio,5,15", "Precio Divisa,5,25"});
  formato("Rovalenti22/CONFIGR/EtiquetaGondola.Mfr", "Etiqueta de Góndola", "2022",
          {"Código,5,5", "Descripción,5,10", "Precio,5,20"});
}

// The customisation record, the reconversion marker, reports and the
// temporary files left over from the last session.
void TGenerador::Varios() {
  // A 34810-byte record. Byte 0 holds the title's length, capped at 255, and the title follows.
  // The settings text starts at offset 256, and random bytes fill from offset 4096 to the end.
  // Each replace swaps equal lengths, so the size never changes.
  std::string kw(34810, '\0');
  const std::string title = A("kw Tesmaral - Personalización de " + FEmpresa);
  kw[0] = static_cast<char>(std::min<size_t>(title.size(), 255));
  kw.replace(1, std::min<size_t>(title.size(), 255), title.substr(0, 255));
  const std::string settings = A("ColorFondo=15790320\r\nFuente=Tahoma\r\nTamanoFuente=9\r\nLogo=LOGO.BMP\r\n"
                                 "ImpresoraFiscal=COM1\r\nCopiasFactura=2\r\nMensajePie=Gracias por su compra\r\n");
  kw.replace(256, settings.size(), settings);
  for (size_t i = 4096; i < kw.size(); ++i) kw[i] = static_cast<char>(FDatos.R.Below(256));
  WriteBytes(FDirs.Disk("viRerir.kw"), kw);

  // The marker of the monetary reconversion, a date of 2017 written in the
  // system's date order.
  const std::string format = os::SystemShortDateFormat();
  // Each run of d, M or y letters in the system's short date format becomes one fixed component,
  // and every other character becomes the system separator. A format such as dd/MM/yyyy gives 2 +
  // 1 + 2 + 1 + 4 = 10 characters.
  const char separator = os::SystemDateSeparator();
  std::string fecha;
  char last = 0;
  for (char c : format) {
    if (c == 'd' || c == 'M' || c == 'y') {
      if (c != last) fecha += c == 'd' ? "20" : c == 'M' ? "08" : "2017";
    } else {
      fecha += separator;
    }
    last = c;
  }
  // 256 bytes: the length of the text in byte 0, the date text after it, zeros to the end.
  std::string marca(256, '\0');
  marca[0] = static_cast<char>(fecha.size());
  marca.replace(1, fecha.size(), fecha);
  WriteBytes(FDirs.Disk("EMPRE001/DATA/kwConversion.Dat"), marca);

  WriteLines(FDirs.Disk("EMPRE001/REPORTS/VentasDiarias.rpt"), {"[Reporte]", "Titulo=Ventas Diarias", "Tabla=SOperacionInv"});
  WriteLines(FDirs.Disk("EMPRE001/REPORTS/Existencias.rpt"), {"[Reporte]", "Titulo=Existencias por Depósito",
                                                               "Tabla=SInvDep"});
  // Leftover files of an unfinished session in the company's TMP directory.
  WriteLines(FDirs.Disk("EMPRE001/TMP/kw0001.tmp"), {"FACTURA FA-240117 EN PROCESO"});
  WriteLines(FDirs.Disk("EMPRE001/TMP/kw0002.tmp"), {"CIERRE DE CAJA"});
  WriteLines(FDirs.Disk("EMPRE001/TMP/Impresion.txt"), {"Factura FA-240116", "Total: 1.250,00"});
  // 512 bytes of one repeated value.
  WriteBytes(FDirs.Disk("EMPRE001/TMP/Reporte.$$$"), std::string(512, '\x1a'));
  WriteLines(FDirs.Disk("EMPRE001/TMP/Cola/Pendiente.txt"), {"Trabajo de impresión pendiente"});
}

}  // namespace

// Built on the first call and kept for the program's life; Usuarios reads it by reference.
const std::vector<std::string>& OlderMenu() {
  static const std::vector<std::string> menu = MakeOlderMenu();
  return menu;
}

// Positions are applied one after another, each counting the insertions before it, and 129 is the
// end of the Ventas section.
const std::vector<TMenuInsertion>& NewMenuEntries() {
  static const std::vector<TMenuInsertion> entries = {
      {129, "Ventas x Divisas"}, {140, "Compras x Divisas"}, {168, "Resumen de Divisas"}};
  return entries;
}

// Rejects fewer than one item, then turns the directory into an absolute, normalised path. It
// creates that directory and refuses it if it already holds anything, so generation always starts
// from nothing.
TDemoInstallation GenerateInstallation(const std::string& directory, const TDemoOptions& options) {
  if (options.Items < 1) throw std::invalid_argument("the installation needs at least one item");
  fs::path root = fs::absolute(directory).lexically_normal();
  fs::create_directories(root);
  if (!fs::is_empty(root)) throw std::invalid_argument(root.string() + " is not empty");
  return TGenerador(root, options).Run();
}

}  // namespace vorlex::demo
