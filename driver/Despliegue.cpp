// Files the update puts in place around the table work: the customisation
// file and its safety copy, the template converter, the temporary directory,
// the server program's directory and a client station's customisation.
#include <cstring>
#include <filesystem>
#include <vector>

#include "driver/Programas.h"
#include "driver/TablaDriver.h"
#include "driver/UnitRovalenti4.h"
#include "driver/VexorLibrary.h"
#include "engine/platform/osfile.h"

namespace vorlex {

namespace {

constexpr const char* kPersonalizacion = "viRerir.kw";
constexpr const char* kCopiaPersonalizacion = "viRerir.Rec";
// The customisation file is one record of this size.
constexpr size_t kRegistroPersonalizacion = 34810;
constexpr size_t kBloquePersonalizacion = 5000;

constexpr const char* kCuentasxPagar = "SCuentasxPagar.Dat";
// Payables tables of a company that predates the current document templates
// lack this field.
constexpr const char* kCampoDocumentoAfectado = "FCP_DOCUMENTOAFECTADO";
constexpr const char* kConvertPlantillas = "ConvertPlantillas.EXE";

constexpr const char* kEmpresas = "SEmpresas.Dat";
constexpr const char* kCampoEstadisticas = "FE_ESTADISTICAS";

constexpr const char* kDirServer = "Server";
constexpr const char* kPlantillaServer = "Rovalenti22\\Server\\";
constexpr const char* kArchivosServer[] = {"kwServer.exe", "kwserver.lgb", "kwserver.log_", "kwServer.scb",
                                           "kwserver.log", "kwServer.ini", "kwServer.Scf"};

std::string Mensaje(const char* what, const std::string& path, int err) {
  return std::string(what) + path + " (" + std::strerror(err) + ")";
}

// Whether two paths name the same existing file, whatever their spelling.
bool MismoArchivo(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code ec;
  return os::FileExists(a) && os::FileExists(b) &&
         std::filesystem::equivalent(os::ResolvePath(a), os::ResolvePath(b), ec);
}

// Removes a target that was left half written, so that no truncated copy
// stands for the real file.
void QuitarIncompleto(const std::string& path) { os::DeleteFile(path); }

}  // namespace

// ---- customisation file ----------------------------------------------------------

void TUnitRovalenti4Form::CopiarPersonalizacion(const std::string& SourceFile,
                                                const std::string& TargetFile) {
  // Creating the target would empty a source that is the same file.
  if (!os::FileExists(SourceFile) || MismoArchivo(SourceFile, TargetFile)) return;
  os::File in;
  if (int rc = os::File::OpenExisting(SourceFile, os::Access::Read, os::Share::Shared, in))
    throw ErrorHandles(Mensaje("No se puede abrir el archivo : ", SourceFile, rc));
  os::File out;
  if (int rc = os::File::CreateAlways(TargetFile, os::Share::Exclusive, out))
    throw ErrorHandles(Mensaje("No se puede crear el archivo : ", TargetFile, rc));

  std::vector<uint8_t> buffer(kBloquePersonalizacion);
  int rc = 0;
  for (int64_t offset = 0;;) {
    const int64_t got = in.ReadAt(offset, buffer.data(), buffer.size());
    if (got <= 0) {
      rc = static_cast<int>(-got);
      break;
    }
    const int64_t put = out.WriteAt(offset, buffer.data(), static_cast<size_t>(got));
    if (put != got) {
      rc = put < 0 ? static_cast<int>(-put) : EIO;
      break;
    }
    offset += got;
  }
  if (rc == 0) rc = out.Close();
  if (rc) {
    out.Close();
    QuitarIncompleto(TargetFile);
    throw ErrorHandles(Mensaje("Error copiando el archivo : ", SourceFile + " -> " + TargetFile, rc));
  }
}

void TUnitRovalenti4Form::RenamePersonalizacionReconversion() {
  // The converter's pass removes the installed customisation file of some
  // installations: the copy saved at the start of the run takes its place.
  const std::string instalacion = os::IncludeTrailingBackslash(Dir(TDirField::Instalacion));
  if (!os::FileExists(instalacion + kPersonalizacion))
    os::MoveFile(instalacion + kCopiaPersonalizacion, instalacion + kPersonalizacion);
  ReiniciarEstadisticasEmpresa();
}

void TUnitRovalenti4Form::ActualizarArchivoPersonalizacion() {
  const std::string trabajo = os::GetCurrentDir();
  const std::string source = os::IncludeTrailingBackslash(Dir(TDirField::Instalacion)) + kPersonalizacion;

  TBytes registro(kRegistroPersonalizacion);
  {
    os::File in;
    if (int rc = os::File::OpenExisting(source, os::Access::Read, os::Share::Shared, in))
      throw ErrorHandles(Mensaje("No se puede abrir el archivo : ", source, rc));
    size_t have = 0;
    while (have < registro.size()) {
      const int64_t got =
          in.ReadAt(static_cast<int64_t>(have), registro.data() + have, registro.size() - have);
      if (got < 0)
        throw ErrorHandles(Mensaje("No se puede leer el archivo : ", source, static_cast<int>(-got)));
      if (got == 0) throw ErrorHandles("El archivo : " + source + " no contiene el registro completo.");
      have += static_cast<size_t>(got);
    }
  }

  // A station run from the installation directory already has the file.
  const std::string target = trabajo + kPersonalizacion;
  if (!MismoArchivo(source, target)) {
    os::File out;
    int rc = os::File::CreateAlways(target, os::Share::Exclusive, out);
    if (rc) throw ErrorHandles(Mensaje("No se puede crear el archivo : ", target, rc));
    const int64_t put = out.WriteAt(0, registro.data(), registro.size());
    rc = put < 0 ? static_cast<int>(-put) : (static_cast<size_t>(put) != registro.size() ? EIO : 0);
    if (rc == 0) rc = out.Close();
    if (rc) {
      out.Close();
      QuitarIncompleto(target);
      throw ErrorHandles(Mensaje("No se puede escribir el archivo : ", target, rc));
    }
  }

  if (!os::FileExists(trabajo + kEmpresas)) return;
  std::unique_ptr<TTablaDriver> empresas = AbrirTabla(SEmpresas, std::string(), trabajo + kEmpresas);
  TDataSet& t = empresas->DataSet();
  t.Edit();
  empresas->WriteBlob(t.FieldByName(kCampoEstadisticas), registro);
  t.Post();
}

// ---- template converter ----------------------------------------------------------

void TUnitRovalenti4Form::UpdateUsuariosyPlantillas() {
  // A client station has no company data of its own: nothing to convert.
  const std::string datos = Dir(TDirField::Datos);
  if (datos.empty()) return;
  std::unique_ptr<TTablaDriver> cuentas =
      AbrirTabla(TVerify, std::string(), os::IncludeTrailingBackslash(datos) + kCuentasxPagar);
  if (cuentas->DataSet().FindField(kCampoDocumentoAfectado) == nullptr)
    IniciarPrograma(kConvertPlantillas, datos);
}

void TUnitRovalenti4Form::IniciarPrograma(const std::string& Programa, const std::string& Parametro) {
  FProgramas.push_back(Programa + " " + Parametro);
  // A dry run only says what it would start.
  if (FSimulando) return;
  // A program that is missing or does not start is not reported.
  EjecutarPrograma(Programa, Parametro);
}

// ---- temporary directory ---------------------------------------------------------

void TUnitRovalenti4Form::RemoveTmp() {
  const std::string temporal = Dir(TDirField::Temporal);
  if (temporal.empty()) return;
  const std::string dir = os::IncludeTrailingBackslash(temporal);
  // Files in use stay; sub-directories are not touched.
  for (const os::FindEntry& entry : os::FindFiles(dir + "*.*", false)) {
    ResultS = entry;
    EraseFileUpdate(dir + entry.Name);
  }
}

// ---- server program directory ----------------------------------------------------

void TUnitRovalenti4Form::CopiarDirectorioServer() {
  if (Dir(TDirField::Instalacion).empty()) return;
  const std::string instalacion = os::IncludeTrailingBackslash(Dir(TDirField::Instalacion));
  const std::string server = instalacion + kDirServer;
  // An installed server keeps its files and settings.
  if (os::DirectoryExists(server)) return;
  if (int rc = os::CreateDirectory(server))
    throw ErrorHandles(Mensaje("No se puede crear el directorio : ", server, rc));
  const std::string destino = instalacion + kDirServer + "\\";
  try {
    for (const char* name : kArchivosServer)
      CopyFileEmpresas(1, kPlantillaServer, name, destino + name, false);
  } catch (...) {
    // A directory filled halfway would pass for an installed server on the
    // next run: what this step created goes again.
    for (const char* name : kArchivosServer) os::DeleteFile(destino + name);
    os::RemoveDirectory(server);
    throw;
  }
}

}  // namespace vorlex
