// Tables of the company that lost their index file: found beside the others,
// given a new one, and reported.
#include <string>
#include <vector>

#include "access/vorlexfileformats.h"
#include "access/vorlextb.h"
#include "converter/ConvertTables.h"
#include "driver/Seguimiento.h"
#include "driver/TablaDriver.h"
#include "driver/UnitRovalenti4.h"
#include "driver/VexorLibrary.h"
#include "engine/platform/osfile.h"

namespace vorlex {

// Each data file found is checked twice: an index file of the same name beside it means the table
// is whole, and a header that FormatoDeDatos reads as NoTabla marks the reconversion marker, which
// never has an index. Only files that pass both checks are kept, in the order FindFiles lists
// them.
std::vector<os::FindEntry> TablasSinIndice(const std::string& Directory) {
  std::vector<os::FindEntry> found;
  for (const os::FindEntry& entry : os::FindFiles(Directory + "*.DAT", false)) {
    if (os::FileExists(Directory + ChangeFileExt(entry.Name, ".IDX"))) continue;
    if (FormatoDeDatos(Directory + entry.Name) == TFormatoDatos::NoTabla) continue;
    found.push_back(entry);
  }
  return found;
}

void TUnitRovalenti4Form::ReconstruirIndice(const std::string& DatabaseName, const std::string& TableName) {
  const std::string tabla = os::IncludeTrailingBackslash(DatabaseName) + TableName;
  int version = 0;
  // The version is read before the repair because AvisarIndiceNuevo compares it with the current
  // format to tell the operator whether the table was also converted.
  FormatoDeDatos(tabla, &version);
  if (!TVerify) TVerify = std::make_shared<TVORLEXTable>();
  // Rebinding TVerify clears what an earlier step left set on it, such as ReadOnly or Exclusive,
  // before RepairTable works on this table.
  VincularComponente(*TVerify, DatabaseName, TableName);
  try {
    TVerify->RepairTable(false);
  } catch (const std::exception& e) {
    throw ErrorHandles("La tabla " + tabla + Ansi(" no tiene su archivo de índices y no se pudo reconstruir: ") +
                       e.what());
  }
  // A repair that returns without error but leaves no index file is still reported as a failure.
  if (!os::FileExists(ChangeFileExt(tabla, ".IDX")))
    throw ErrorHandles("La tabla " + tabla + Ansi(" no tiene su archivo de índices y no se pudo reconstruir."));
  AvisarIndiceNuevo(DatabaseName, TableName, version);
}

void TUnitRovalenti4Form::AvisarIndiceNuevo(const std::string& DatabaseName, const std::string& TableName,
                                            int Version) {
  std::string aviso = Ansi("no tenía su archivo de índices: ");
  // The conversion clause goes in only when the version read before the repair differs from the
  // engine's current one.
  if (Version != CurrentFormatVersion()) aviso += Ansi("se convirtió sin él del formato ") + std::to_string(Version) + Ansi(" del motor al actual y ");
  aviso += Ansi("se le hizo uno nuevo que sólo tiene el índice primario por número de registro (los demás índices "
                "se perdieron con el archivo; la comparación con su plantilla, si la tiene, le devuelve los de la "
                "plantilla)");
  AvisarTabla(DatabaseName, TableName, aviso);
}

void TUnitRovalenti4Form::AvisarTabla(const std::string& DatabaseName, const std::string& TableName,
                                      const std::string& aviso) {
  // The activity tracker gets the notice even in a dry run; only the operator's message is held
  // back while simulating.
  if (FSeguimiento) FSeguimiento->Anotar(DatabaseName, TableName, aviso);
  if (FSimulando) return;
  Aviso("La tabla " + os::Utf8ToCp1252(TSeguimientoTablas::RutaDeTabla(DatabaseName, TableName)) + " " + aviso +
        ".");
}

}  // namespace vorlex
