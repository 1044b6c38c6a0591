// The table structures of a new version: every table of the company compared
// with the template table of the same name shipped in "Rovalenti22\" and
// restructured when it lacks fields or indexes of its template; template
// tables the company lacks copied in; missing configuration records merged;
// the backups the restructuring leaves removed.
#include <memory>
#include <string>
#include <vector>

#include "access/vorlextb.h"
#include "driver/TablaDriver.h"
#include "driver/UnitRovalenti4.h"
#include "driver/VexorLibrary.h"
#include "engine/platform/osfile.h"

namespace vorlex {

namespace {

// Template tree, relative to the working directory.
constexpr const char* kPlantillaDatos = "Rovalenti22\\DATA\\";
constexpr const char* kPlantillaConfiguracion = "Rovalenti22\\FileConfig\\";
constexpr const char* kPlantillaConfiguracionTablas = "Rovalenti22\\FILECONFIG\\";
constexpr const char* kPlantillaRaiz = "Rovalenti22\\";
constexpr const char* kRegistroEmpresas = "Sempresas.Dat";

constexpr const char* kActualizandoArchivos = "Actualizando archivos...";
constexpr const char* kActualizandoArchivo = "Actualizando archivo ";
// The meter moves this much per table looked at.
constexpr int kPasoContador = 2;

// The one field whose type the template imposes: its old values are dropped.
constexpr const char* kCampoBarraTipo = "FBARRA_TIPO";
// Configuration records are told apart by this field.
constexpr const char* kCampoConfiguracion = "FS_CAMPO";

// Arguments of every restructure.
constexpr int32_t kLocaleAnsi = 0;
constexpr uint16_t kVersionMayor = 1;
constexpr uint16_t kVersionMenor = 0;
constexpr int32_t kTamanoPaginaIndice = 4096;
constexpr int32_t kTamanoBloqueBlob = 512;
constexpr int32_t kAutoIncrementoActual = -1;

// Backup extensions of alter and repair, in the order they are removed.
constexpr const char* kRespaldos[] = {".DBK", ".IBK", ".BBK"};

// The template definition of each name in ListaS, appended to the user's
// definitions in list order: new fields go after the user's own, in the
// template's relative order, and start empty in every record.
void RebuildCampos(TVORLEXTable& user, TVORLEXTable& plantilla, const std::vector<std::string>& ListaS) {
  TVORLEXFieldDefs& defs = plantilla.FieldDefs();
  for (const std::string& name : ListaS) {
    for (int i = 0; i < defs.Count(); ++i) {
      const TVORLEXFieldDef& def = defs[i];
      if (def.Name() != name) continue;
      user.FieldDefs().Add(def.Name(), def.DataType(), def.Size(), def.Required(), def.DefaultValue(),
                           def.MinValue(), def.MaxValue(), def.Description(), fcNoChange, 0);
      break;
    }
  }
}

// Brings the user's index definitions up to the template's: an index of the
// same name (letter case counts) takes the template's field list when it
// differs; a template index the user lacks is added. The user's own indexes
// stay. True when a definition changed or was added.
bool CompareIndex(TVORLEXTable& user, TVORLEXTable& plantilla) {
  bool result = false;
  TVORLEXIndexDefs& mine = user.IndexDefs();
  TVORLEXIndexDefs& theirs = plantilla.IndexDefs();
  for (int i = 0; i < theirs.Count(); ++i) {
    const TVORLEXIndexDef& def = theirs[i];
    TVORLEXIndexDef* match = nullptr;
    for (int j = 0; j < mine.Count() && !match; ++j)
      if (mine[j].Name() == def.Name()) match = &mine[j];
    if (match) {
      if (match->Fields() != def.Fields()) {
        match->SetFields(def.Fields());
        result = true;
      }
    } else {
      // A name that differs from a user index only by letter case is
      // refused here ("Duplicate index name").
      mine.Add(def.Name(), def.Fields(), def.Options(), std::string(), def.Compression(), false);
      result = true;
    }
  }
  return result;
}

// The table has lost its indexes with its index file (the new one the
// engine made holds only the primary index on the record number), while
// its template has others.
bool IndicesPerdidos(TVORLEXTable& user, TVORLEXTable& plantilla) {
  user.IndexDefs().Update();
  plantilla.IndexDefs().Update();
  TVORLEXIndexDefs& mine = user.IndexDefs();
  TVORLEXIndexDefs& theirs = plantilla.IndexDefs();
  if (mine.Count() != 1 || !mine[0].Name().empty() || UpperCase(mine[0].Fields()) != "RECORDID") return false;
  return theirs.Count() > 1 || (theirs.Count() == 1 && UpperCase(theirs[0].Fields()) != "RECORDID");
}

// The template fields the user table lacks, in the template's order.
std::vector<std::string> CamposFaltantes(TVORLEXTable& user, TVORLEXTable& plantilla) {
  std::vector<std::string> ListaS;
  for (const auto& field : plantilla.Fields()) {
    if (!user.FindField(field->FieldName())) ListaS.push_back(field->FieldName());
  }
  return ListaS;
}

}  // namespace

// ---- restructuring ------------------------------------------------------------------------------

namespace {

// Restructures the closed user table to its edited definitions, repairs it
// and removes the backups both leave.
void Reestructurar(TUnitRovalenti4Form& form, TVORLEXTable& user) {
  user.Close();
  // No data-loss handler: values that do not fit the new structure go.
  user.AlterTable({.LocaleID = kLocaleAnsi,
                   .UserMajorVersion = kVersionMayor,
                   .UserMinorVersion = kVersionMenor,
                   .IndexPageSize = kTamanoPaginaIndice,
                   .BlobBlockSize = kTamanoBloqueBlob,
                   .LastAutoIncValue = kAutoIncrementoActual});
  user.RepairTable(false);
  form.EraseFileRespaldo(os::IncludeTrailingBackslash(user.DatabaseName()) + user.TableName());
}

}  // namespace

void TUnitRovalenti4Form::CompararEstructuras(const std::string& DIRADICIONAL) {
  const std::string datos = os::IncludeTrailingBackslash(Dir(TDirField::Datos)) + DIRADICIONAL;
  const std::string plantillas = std::string(kPlantillaDatos) + DIRADICIONAL;

  TPanelGuard panel(*this, kActualizandoArchivos);
  int ActPorcent = 0;
  // The tables by their index files, then those that lost theirs: each
  // gets a new one first (the template's indexes then come back with the
  // comparison).
  std::vector<std::pair<os::FindEntry, bool>> tablas;
  for (const os::FindEntry& entry : os::FindFiles(datos + "*.IDX", false)) tablas.emplace_back(entry, false);
  for (const os::FindEntry& entry : TablasSinIndice(datos)) tablas.emplace_back(entry, true);
  for (const auto& [entry, sinIndice] : tablas) {
    ResultS = entry;
    ActPorcent += kPasoContador;
    InitPanel(ActPorcent, 2, std::string());
    // A table without a template stays as it is.
    const std::string T = ChangeFileExt(entry.Name, ".DAT");
    if (!os::FileExists(datos + T) || !os::FileExists(plantillas + T)) continue;
    if (sinIndice) ReconstruirIndice(datos, T);

    std::unique_ptr<TTablaDriver> user = AbrirTabla(TSource, datos, T);
    std::unique_ptr<TTablaDriver> plantilla = AbrirTabla(TOrigen, plantillas, T);
    TVORLEXTable& source = *TSource;
    TVORLEXTable& origen = *TOrigen;
    InitPanel(ActPorcent, 2, kActualizandoArchivo + origen.TableName());

    source.FieldDefs().Update();
    source.IndexDefs().Update();
    origen.FieldDefs().Update();
    origen.IndexDefs().Update();

    std::vector<std::string> ListaS;
    for (const auto& field : origen.Fields()) {
      const TField* mine = source.FindField(field->FieldName());
      if (!mine) {
        ListaS.push_back(field->FieldName());
      } else if (mine->DataType() != field->DataType() && UpperCase(field->FieldName()) == kCampoBarraTipo) {
        // Rebuilt with the template's type, as a new (empty) last field.
        ListaS.push_back(field->FieldName());
        const int at = source.FieldDefs().IndexOf(mine->FieldName());
        if (at >= 0) source.FieldDefs().Delete(at);
      }
    }
    const bool IndexDiferentes = CompareIndex(source, origen);
    if (ListaS.empty() && !IndexDiferentes) continue;

    RebuildCampos(source, origen, ListaS);
    // Closed by the restructure; the template closes when its guard goes.
    Reestructurar(*this, source);
  }
}

void TUnitRovalenti4Form::CompararEstructurasEmpresa() {
  const std::string instalacion = os::IncludeTrailingBackslash(Dir(TDirField::Instalacion));
  if (!os::FileExists(instalacion + kRegistroEmpresas) ||
      !os::FileExists(std::string(kPlantillaRaiz) + kRegistroEmpresas))
    return;

  std::unique_ptr<TTablaDriver> user = AbrirTabla(TSource, instalacion, kRegistroEmpresas);
  std::unique_ptr<TTablaDriver> plantilla = AbrirTabla(TOrigen, kPlantillaRaiz, kRegistroEmpresas);
  TVORLEXTable& source = *TSource;
  TVORLEXTable& origen = *TOrigen;
  source.FieldDefs().Update();
  source.IndexDefs().Update();
  origen.FieldDefs().Update();
  origen.IndexDefs().Update();

  // Only fields: the registry keeps its types and indexes.
  const std::vector<std::string> ListaS = CamposFaltantes(source, origen);
  if (ListaS.empty()) return;
  RebuildCampos(source, origen, ListaS);
  Reestructurar(*this, source);
}

// ---- configuration records ----------------------------------------------------------------------

void TUnitRovalenti4Form::CompararConfiguracion() {
  const std::string configuracion = os::IncludeTrailingBackslash(Dir(TDirField::Configuracion));

  TPanelGuard panel(*this, kActualizandoArchivos);
  int contador = 0;
  // The tables by their index files, then those that lost theirs.
  std::vector<std::pair<os::FindEntry, bool>> tablas;
  for (const os::FindEntry& entry : os::FindFiles(configuracion + "*.IDX", false)) tablas.emplace_back(entry, false);
  for (const os::FindEntry& entry : TablasSinIndice(configuracion)) tablas.emplace_back(entry, true);
  for (const auto& [entry, sinIndice] : tablas) {
    ResultS = entry;
    contador += kPasoContador;
    InitPanel(contador, 2, std::string());
    const std::string T = ChangeFileExt(entry.Name, ".DAT");
    if (!os::FileExists(configuracion + T) || !os::FileExists(std::string(kPlantillaConfiguracion) + T))
      continue;
    if (sinIndice) ReconstruirIndice(configuracion, T);

    std::unique_ptr<TTablaDriver> user = AbrirTabla(TSource, configuracion, T);
    std::unique_ptr<TTablaDriver> plantilla = AbrirTabla(TOrigen, kPlantillaConfiguracionTablas, T);
    TVORLEXTable& source = *TSource;
    TVORLEXTable& origen = *TOrigen;
    InitPanel(contador, 2, kActualizandoArchivo + origen.TableName());
    // A table whose index file was lost (here or by the converter's pass)
    // has only the primary index on the record number: records are matched
    // on the primary index, so it gets the template's indexes back first.
    if (IndicesPerdidos(source, origen)) {
      CompareIndex(source, origen);
      Reestructurar(*this, source);
      AvisarTabla(configuracion, T, Ansi("había perdido sus índices con su archivo: se le devolvieron los de la "
                                         "plantilla antes de agregarle los registros que le faltan"));
      user.reset();
      user = AbrirTabla(TSource, configuracion, T);
    }

    // Records are matched by the configuration field on the user's primary
    // index, and copied by field position: the layout stays the user's.
    for (origen.First(); !origen.Eof(); origen.Next()) {
      const std::string campo = origen.FieldByName(kCampoConfiguracion).AsString();
      if (source.FindKey({TVariant(campo)})) continue;
      std::vector<TVariant> valores;
      for (const auto& field : origen.Fields()) valores.push_back(field->Value());
      // Every user field takes the template's value at its position: a user
      // table with more fields than its template has nothing to give the
      // extra ones.
      if (source.FieldCount() > static_cast<int>(valores.size()))
        throw ErrorHandles(Ansi("La tabla de configuración ") + configuracion + T + " tiene " +
                           std::to_string(source.FieldCount()) + " campos y su plantilla " +
                           std::to_string(valores.size()) + ": no se puede agregar el registro " + campo +
                           ".");
      source.Insert();
      for (int i = 0; i < source.FieldCount(); ++i)
        source.Fields()[i].SetValue(valores[static_cast<size_t>(i)]);
      source.Post();
    }
  }
}

// ---- tables the company lacks -------------------------------------------------------------------

void TUnitRovalenti4Form::CopyNuevosArchivos(const std::string& SourceSufijo, const std::string& STipo,
                                             bool _IncR) {
  const std::string origen = std::string(kPlantillaDatos) + SourceSufijo;
  const std::string destino = os::IncludeTrailingBackslash(Dir(TDirField::Datos)) + SourceSufijo;
  for (const os::FindEntry& entry : os::FindFiles(origen + STipo, false)) {
    ResultS = entry;
    // Tables the company has are left alone, whatever their content.
    if (os::FileExists(destino + entry.Name)) continue;
    // A company without the template's sub-directory gets it with its
    // tables.
    if (!os::DirectoryExists(destino)) os::ForceDirectories(destino);
    CopyFileEmpresas(3, origen, entry.Name, destino + entry.Name, false);
    if (!_IncR) continue;
    for (const char* ext : {".IDX", ".BLB"}) {
      const std::string companion = ChangeFileExt(entry.Name, ext);
      CopyFileEmpresas(3, origen, companion, destino + companion, false);
    }
  }
}

// ---- backups ------------------------------------------------------------------------------------

void TUnitRovalenti4Form::EraseFileRespaldo(const std::string& SFile) {
  // A backup that cannot go (in use, no rights) stays without a message.
  for (const char* ext : kRespaldos) {
    const std::string backup = ChangeFileExt(SFile, ext);
    if (os::FileExists(backup)) os::DeleteFile(backup);
  }
}

}  // namespace vorlex
