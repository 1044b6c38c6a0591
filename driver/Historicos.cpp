// The history tables of the closed periods: every period directory's copies
// of the movement tables brought to the layout of their templates in
// "Rovalenti22\HISTORIA\" (missing fields and indexes added, missing tables
// copied from the template), and the book dates of the period's purchases
// corrected.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "access/vorlextb.h"
#include "converter/ConvertTables.h"
#include "driver/TablaDriver.h"
#include "driver/UnitRovalenti4.h"
#include "driver/VexorLibrary.h"
#include "engine/platform/osfile.h"

namespace vorlex {

namespace {

// Templates of the history tables, relative to the working directory.
constexpr const char* kPlantillaHistoria = "Rovalenti22\\HISTORIA\\";
// Entries of the history directory whose upper-case name holds this are
// the period directories.
constexpr const char* kPeriodo = "PERIODO";
constexpr const char* kPrefijoHistoria = "HIST_";
constexpr const char* kDat = ".DAT";

// The tables of a period, in the order they are handled, by the name of
// their template; the history table is the name with the history prefix.
// The purchase date correction comes after the first four.
constexpr const char* kTablasAntes[] = {"SOperacionInv", "SDetalleInv", "SDetalleVenta", "SDetalleCompra"};
constexpr const char* kTablasDespues[] = {"Scuentasxcobrar",     "SRetencioncliente", "Scuentasxpagar",
                                          "SRetencionProveedor", "SAdmCuentas",       "SinvDep"};

// The operations table and what the date correction uses of it.
constexpr const char* kOperaciones = "HIST_SOperacionInv";
constexpr const char* kIndiceDocumento = "FTI_KEYDOCUMENTO";
constexpr const char* kFechaLibro = "FTI_FECHALIBRO";
constexpr const char* kFechaEmision = "FTI_FECHAEMISION";
constexpr uint8_t kCompraMercancia = 6;
constexpr uint8_t kDevolucionCompra = 7;

// Backups the alteration leaves beside the table.
constexpr const char* kRespaldos[] = {".DBK", ".IBK", ".BBK"};

bool MismoTexto(const std::string& a, const std::string& b) { return UpperCase(a) == UpperCase(b); }

// Names of the template fields the history table lacks, in the template's
// order. Only names count: a field of another type is left as it is.
std::vector<std::string> CamposFaltantes(TVORLEXFieldDefs& historia, const TVORLEXFieldDefs& plantilla) {
  std::vector<std::string> faltantes;
  for (int i = 0; i < plantilla.Count(); ++i) {
    if (!historia.FindDef(plantilla[i].Name())) faltantes.push_back(plantilla[i].Name());
  }
  return faltantes;
}

// Appends the missing fields after the table's own, as the template defines
// them.
void RebuildCampos(TVORLEXFieldDefs& historia, const TVORLEXFieldDefs& plantilla,
                   const std::vector<std::string>& faltantes) {
  for (const std::string& name : faltantes) {
    const TVORLEXFieldDef& def = plantilla.Find(name);
    historia.Add(def.Name(), def.DataType(), def.Size(), def.Required(), def.DefaultValue(), def.MinValue(),
                 def.MaxValue(), def.Description(), fcNoChange, 0);
  }
}

// Gives the history table every template index: a missing one is added with
// the template's fields, options and compression, one with other fields
// takes the template's fields. Names and field lists are compared without
// regard to letter case, as the engine compares them: an index spelled
// otherwise is the same index (adding it again would be refused as a
// duplicate name). Indexes of the history table alone stay. True when
// anything changed.
bool CompareIndex(TVORLEXIndexDefs& historia, const TVORLEXIndexDefs& plantilla) {
  bool cambio = false;
  for (int i = 0; i < plantilla.Count(); ++i) {
    const TVORLEXIndexDef& def = plantilla[i];
    if (TVORLEXIndexDef* propio = historia.FindDef(def.Name())) {
      if (!MismoTexto(propio->Fields(), def.Fields())) {
        propio->SetFields(def.Fields());
        cambio = true;
      }
    } else {
      historia.Add(def.Name(), def.Fields(), def.Options(), std::string(), def.Compression(), false);
      cambio = true;
    }
  }
  return cambio;
}

// What the alteration would have dropped: the first report of the engine.
struct TPerdida {
  bool Hubo = false;
  TDataLossCause Causa = dlUnknown;
  std::string Contexto;
};

std::string DescribirPerdida(const TPerdida& perdida) {
  switch (perdida.Causa) {
    case dlKeyViolation:
      return Ansi("registros con la clave repetida en el índice ") + perdida.Contexto;
    case dlValidityCheckFail:
      return Ansi("registros que no cumplen las condiciones del campo ") + perdida.Contexto;
    case dlFieldDeletion:
    case dlFieldConversion:
      return "los valores del campo " + perdida.Contexto;
    default:
      return "registros" + (perdida.Contexto.empty() ? std::string() : " (" + perdida.Contexto + ")");
  }
}

// The data-loss event of a component for the length of one alteration; the
// event it had comes back afterwards.
class TEventoPerdida {
 public:
  TEventoPerdida(TVORLEXTable& table, TPerdida& perdida) : FTable(table), FAnterior(table.OnDataLost) {
    FTable.OnDataLost = [&perdida](TVORLEXTable&, TDataLossCause cause, const std::string& contextInfo,
                                   bool& continueIt, bool&) {
      if (!perdida.Hubo) perdida = {true, cause, contextInfo};
      continueIt = false;
    };
  }
  ~TEventoPerdida() { FTable.OnDataLost = std::move(FAnterior); }
  TEventoPerdida(const TEventoPerdida&) = delete;
  TEventoPerdida& operator=(const TEventoPerdida&) = delete;

 private:
  TVORLEXTable& FTable;
  TVORLEXTable::TDataLostEvent FAnterior;
};

// One kind of purchase: the records of that operation type, in index order,
// get the emission date as book date where the emission is later.
void UpdateCompraDevolucion(TUnitRovalenti4Form& form, TVORLEXTable& table, uint8_t SourceOp) {
  const std::string mensaje = SourceOp == kCompraMercancia ? "Actualizando Compra de Mercancia"
                                                           : "Actualizando Devoluciones de compra";
  table.SetRange({int32_t{SourceOp}}, {int32_t{SourceOp}});
  // The full table again when the walk ends, also after an error.
  struct TQuitarRango {
    TVORLEXTable& Table;
    ~TQuitarRango() {
      try {
        Table.CancelRange();
      } catch (...) {
      }
    }
  } quitar{table};

  const int64_t total = table.RecordCount();
  TField& libro = table.FieldByName(kFechaLibro);
  TField& emision = table.FieldByName(kFechaEmision);
  int64_t n = 0;
  for (table.First(); !table.Eof(); table.Next()) {
    ++n;
    form.InitPanel(total > 0 ? static_cast<int>(n * 100 / total) : 100, 2, mensaje);
    if (emision.AsDateTime() > libro.AsDateTime()) {
      table.Edit();
      libro.SetValue(emision.Value());
      table.Post();
    }
  }
}

}  // namespace

void TUnitRovalenti4Form::RebuildHistoricos() {
  const std::string historia = os::IncludeTrailingBackslash(Dir(TDirField::Historia));
  for (const os::FindEntry& entry : os::FindFiles(historia + "*.*", true)) {
    ResultS = entry;
    // Only directories are periods: a file that happens to carry the word
    // in its name holds no tables.
    if (!entry.Directory || UpperCase(entry.Name).find(kPeriodo) == std::string::npos) continue;
    const std::string periodo = historia + entry.Name + "\\";
    for (const char* tabla : kTablasAntes)
      CompararArchivos(tabla, periodo, kPrefijoHistoria + std::string(tabla));
    UpdateOperacionesDeCompra(periodo, kOperaciones);
    for (const char* tabla : kTablasDespues)
      CompararArchivos(tabla, periodo, kPrefijoHistoria + std::string(tabla));
  }
}

void TUnitRovalenti4Form::CompararArchivos(const std::string& SFileName, const std::string& PathDestino,
                                           const std::string& STargetName) {
  const std::string plantilla = kPlantillaHistoria + SFileName + kDat;
  if (!os::FileExists(plantilla)) return;

  if (!os::FileExists(PathDestino + STargetName + kDat)) {
    // The period lacks the table: it gets the template's, with its indexes.
    if (!TOrigen) TOrigen = std::make_shared<TVORLEXTable>();
    VincularComponente(*TOrigen, kPlantillaHistoria, SFileName);
    TOrigen->CopyTable(PathDestino, STargetName);
    return;
  }

  // A table that lost its index file gets a new one first; the template's
  // indexes come back with the comparison.
  if (!os::FileExists(PathDestino + STargetName + ".IDX") &&
      FormatoDeDatos(PathDestino + STargetName + kDat) != TFormatoDatos::NoTabla)
    ReconstruirIndice(PathDestino, STargetName + kDat);

  // Both tables close when the comparison ends, also after an error.
  std::unique_ptr<TTablaDriver> historiaAbierta = AbrirTabla(TSource, PathDestino, STargetName);
  std::unique_ptr<TTablaDriver> plantillaAbierta = AbrirTabla(TOrigen, kPlantillaHistoria, SFileName);
  TVORLEXTable& source = *TSource;
  TVORLEXTable& origen = *TOrigen;
  InitPanel(0, 2, Ansi("Actualizando Histórico : ") + origen.TableName());

  source.FieldDefs().Update();
  source.IndexDefs().Update();
  origen.FieldDefs().Update();
  origen.IndexDefs().Update();
  const std::vector<std::string> faltantes = CamposFaltantes(source.FieldDefs(), origen.FieldDefs());
  const bool indicesDiferentes = CompareIndex(source.IndexDefs(), origen.IndexDefs());
  if (faltantes.empty() && !indicesDiferentes) return;

  const std::string tabla = source.DatabaseName() + source.TableName();
  TPanelGuard panel(*this, Ansi("Actualizando archivos históricos ...") + tabla);
  RebuildCampos(source.FieldDefs(), origen.FieldDefs(), faltantes);
  source.Close();
  // History is not dropped to fit the template: an alteration that would
  // lose records or values stops and leaves the table as it was.
  TPerdida perdida;
  {
    TEventoPerdida evento(source, perdida);
    source.AlterTable({.LocaleID = 0,
                       .UserMajorVersion = 1,
                       .UserMinorVersion = 0,
                       .IndexPageSize = 4096,
                       .BlobBlockSize = 512,
                       .LastAutoIncValue = -1});
  }
  if (perdida.Hubo)
    throw ErrorHandles(Ansi("No se puede actualizar la tabla histórica ") + tabla +
                       Ansi(": su nueva estructura descartaría ") + DescribirPerdida(perdida) +
                       Ansi(". La tabla no se modificó."));
  for (const char* extension : kRespaldos) {
    const std::string respaldo = ChangeFileExt(tabla, extension);
    if (os::FileExists(respaldo)) EraseFileUpdate(respaldo);
  }
}

void TUnitRovalenti4Form::UpdateOperacionesDeCompra(const std::string& SourceDirectorio,
                                                    const std::string& SourceFileName) {
  TPanelGuard panel(*this, "Actualizando Operaciones de Compra ");
  std::unique_ptr<TTablaDriver> abierta = AbrirTabla(TSource, SourceDirectorio, SourceFileName);
  TVORLEXTable& table = *TSource;
  // The index goes back to the primary one before the table closes, also
  // after an error.
  struct TSinIndice {
    TVORLEXTable& Table;
    ~TSinIndice() {
      try {
        Table.SetIndexName(std::string());
      } catch (...) {
      }
    }
  } sinIndice{table};
  table.SetIndexName(kIndiceDocumento);
  UpdateCompraDevolucion(*this, table, kCompraMercancia);
  UpdateCompraDevolucion(*this, table, kDevolucionCompra);
}

}  // namespace vorlex
