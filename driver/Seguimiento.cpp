// Table activity of a run and the JSON progress log.
#include "driver/Seguimiento.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "driver/Respaldo.h"
#include "driver/UnitRovalenti4.h"
#include "driver/VexorLibrary.h"
#include "engine/platform/osfile.h"

namespace vorlex {

namespace {

std::string Fecha(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  ::localtime_r(&t, &local);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() % 1000;
  char full[48];
  std::snprintf(full, sizeof full, "%s.%03d", text, static_cast<int>(ms));
  return full;
}

std::string Segundos(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

double Entre(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace

// ---- table activity ---------------------------------------------------------------------------------

TSeguimientoTablas::TSeguimientoTablas() : FAnterior(TableActivityWatcher()) { SetTableActivityWatcher(this); }

TSeguimientoTablas::~TSeguimientoTablas() { SetTableActivityWatcher(FAnterior); }

std::string TSeguimientoTablas::RutaDeTabla(const TVORLEXTable& table) {
  std::string name = table.TableName();
  const std::string ext = os::ExtractFileExt(name);
  if (os::SameName(ext, ".dat")) name.resize(name.size() - ext.size());
  const std::string db = table.DatabaseName();
  const std::string base = db.empty() ? name : os::IncludeTrailingBackslash(db) + name;
  // The data file gives the spelling on disk, when it is there.
  const std::string disk = RutaEnDisco(base + ".dat");
  return disk.size() > 4 ? disk.substr(0, disk.size() - 4) : RutaEnDisco(base);
}

TActividadTabla& TSeguimientoTablas::Entrada(const TVORLEXTable& table) {
  const std::string path = RutaDeTabla(table);
  for (TActividadTabla& t : FTablas)
    if (t.Path == path) return t;
  TActividadTabla t;
  t.Path = path;
  t.Inicio = t.Fin = std::chrono::steady_clock::now();
  FTablas.push_back(std::move(t));
  return FTablas.back();
}

void TSeguimientoTablas::Began(TVORLEXTable& table, TTableActivity activity) {
  TActividadTabla& t = Entrada(table);
  bool seen = false;
  for (TTableActivity a : t.Operaciones) seen = seen || a == activity;
  if (!seen) t.Operaciones.push_back(activity);
}

void TSeguimientoTablas::Ended(TVORLEXTable& table, TTableActivity, bool ok) {
  TActividadTabla& t = Entrada(table);
  t.Fin = std::chrono::steady_clock::now();
  if (!ok) t.Fallo = true;
}

void TSeguimientoTablas::DataLost(TVORLEXTable& table, TDataLossCause cause, const std::string& contextInfo) {
  TActividadTabla& t = Entrada(table);
  t.Perdidas.emplace_back(cause, contextInfo);
}

std::vector<TActividadTabla> TSeguimientoTablas::Tomar() {
  for (const TActividadTabla& t : FTablas) FTomadas.push_back(t);
  return std::exchange(FTablas, {});
}

std::vector<TActividadTabla> TSeguimientoTablas::Todas() const {
  std::vector<TActividadTabla> all;
  for (const std::vector<TActividadTabla>* list : {&FTomadas, &FTablas}) {
    for (const TActividadTabla& t : *list) {
      auto it = std::find_if(all.begin(), all.end(), [&](const TActividadTabla& a) { return a.Path == t.Path; });
      if (it == all.end()) {
        all.push_back(t);
        continue;
      }
      for (TTableActivity a : t.Operaciones)
        if (std::find(it->Operaciones.begin(), it->Operaciones.end(), a) == it->Operaciones.end())
          it->Operaciones.push_back(a);
      it->Perdidas.insert(it->Perdidas.end(), t.Perdidas.begin(), t.Perdidas.end());
      it->Fin = t.Fin;
      it->Fallo = it->Fallo || t.Fallo;
    }
  }
  return all;
}

const char* NombreActividad(TTableActivity activity) {
  switch (activity) {
    case TTableActivity::Open: return "abrir";
    case TTableActivity::Create: return "crear";
    case TTableActivity::Alter: return "alterar";
    case TTableActivity::Verify: return "verificar";
    case TTableActivity::Repair: return "reparar";
    case TTableActivity::Upgrade: return "convertir formato";
    case TTableActivity::Copy: return "copiar";
    case TTableActivity::Empty: return "vaciar";
    case TTableActivity::Rename: return "renombrar";
    case TTableActivity::Delete: return "borrar";
    case TTableActivity::Optimize: return "optimizar";
  }
  return "?";
}

std::string NombrePerdida(TDataLossCause cause) {
  switch (cause) {
    case dlKeyViolation: return "clave duplicada";
    case dlValidityCheckFail: return "valor no válido";
    case dlFieldDeletion: return "campo eliminado";
    case dlFieldConversion: return "conversión de tipo";
    case dlUnknown: break;
  }
  return "causa desconocida";
}

// ---- JSON log ---------------------------------------------------------------------------------------

std::string JsonTexto(const std::string& utf8) {
  std::string out = "\"";
  for (unsigned char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char text[8];
          std::snprintf(text, sizeof text, "\\u%04x", c);
          out += text;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

TRegistroJson::TRegistroJson(const std::string& path) : FInicio(std::chrono::steady_clock::now()) {
  FFile = std::fopen(path.c_str(), "w");
  if (!FFile)
    throw ErrorHandles("No se puede crear el registro " + os::Utf8ToCp1252(path) + " (" + std::strerror(errno) + ")");
}

TRegistroJson::~TRegistroJson() {
  if (FFile) std::fclose(FFile);
}

void TRegistroJson::Linea(const std::string& json) {
  std::fputs(json.c_str(), FFile);
  std::fputc('\n', FFile);
  std::fflush(FFile);
}

void TRegistroJson::Empieza(bool simulacion, const std::string& instalacion, const std::string& datos) {
  FInicio = std::chrono::steady_clock::now();
  Linea("{\"evento\":\"actualizacion\",\"estado\":\"inicio\",\"fecha\":" +
        JsonTexto(Fecha(std::chrono::system_clock::now())) + ",\"simulacion\":" + (simulacion ? "true" : "false") +
        ",\"instalacion\":" + JsonTexto(instalacion) + ",\"datos\":" + JsonTexto(datos) + "}");
}

void TRegistroJson::Unidad(int paso, const std::string& unidad, const std::string& operacion,
                           const std::string& argumentos, std::chrono::system_clock::time_point inicio,
                           double segundos, const std::string& estado, const std::string& error,
                           const std::vector<TActividadTabla>& tablas) {
  const auto now = std::chrono::steady_clock::now();
  const auto wallNow = std::chrono::system_clock::now();
  for (const TActividadTabla& t : tablas) {
    std::string ops;
    for (TTableActivity a : t.Operaciones) ops += std::string(ops.empty() ? "" : ",") + JsonTexto(NombreActividad(a));
    std::string losses;
    for (const auto& [cause, context] : t.Perdidas)
      losses += std::string(losses.empty() ? "" : ",") + "{\"causa\":" + JsonTexto(NombrePerdida(cause)) +
                ",\"contexto\":" + JsonTexto(os::Cp1252ToUtf8(context)) + "}";
    const auto tableStart =
        wallNow - std::chrono::duration_cast<std::chrono::system_clock::duration>(now - t.Inicio);
    Linea("{\"evento\":\"tabla\",\"paso\":" + std::to_string(paso) + ",\"unidad\":" + JsonTexto(os::Cp1252ToUtf8(unidad)) +
          ",\"tabla\":" + JsonTexto(t.Path) + ",\"operaciones\":[" + ops + "],\"inicio\":" +
          JsonTexto(Fecha(tableStart)) + ",\"segundos\":" + Segundos(Entre(t.Inicio, t.Fin)) +
          ",\"estado\":" + JsonTexto(t.Fallo ? "error" : "hecho") + ",\"perdidas\":[" + losses + "]}");
  }
  Linea("{\"evento\":\"paso\",\"paso\":" + std::to_string(paso) + ",\"unidad\":" + JsonTexto(os::Cp1252ToUtf8(unidad)) +
        ",\"operacion\":" + JsonTexto(operacion) + ",\"argumentos\":" + JsonTexto(os::Cp1252ToUtf8(argumentos)) +
        ",\"inicio\":" + JsonTexto(Fecha(inicio)) + ",\"segundos\":" + Segundos(segundos) + ",\"estado\":" +
        JsonTexto(estado) + (error.empty() ? "" : ",\"error\":" + JsonTexto(os::Cp1252ToUtf8(error))) + "}");
}

void TRegistroJson::Termina(const std::string& estado, const std::string& error) {
  Linea("{\"evento\":\"actualizacion\",\"estado\":" + JsonTexto(estado) + ",\"fecha\":" +
        JsonTexto(Fecha(std::chrono::system_clock::now())) + ",\"segundos\":" +
        Segundos(Entre(FInicio, std::chrono::steady_clock::now())) +
        (error.empty() ? "" : ",\"error\":" + JsonTexto(os::Cp1252ToUtf8(error))) + "}");
}

}  // namespace vorlex
