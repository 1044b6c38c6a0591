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

// Formats a wall-clock time as local "YYYY-MM-DDTHH:MM:SS.mmm" with no zone offset; the
// milliseconds are the count since the epoch modulo 1000, so a time 1234 ms past a whole second of
// the epoch count ends in ".234".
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

// Always three decimals, as the JSON "segundos" values carry them: 1.5 becomes "1.500".
std::string Segundos(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

// Seconds from a to b as a fraction; negative when b comes before a.
double Entre(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace

// ---- table activity ---------------------------------------------------------------------------------

TSeguimientoTablas::TSeguimientoTablas() : FAnterior(TableActivityWatcher()) { SetTableActivityWatcher(this); }

// Puts back the watcher found at construction, so nested watchers must be destroyed in the reverse
// order of their construction or a stale one is reinstalled.
TSeguimientoTablas::~TSeguimientoTablas() { SetTableActivityWatcher(FAnterior); }

std::string TSeguimientoTablas::RutaDeTabla(const TVORLEXTable& table) {
  return RutaDeTabla(table.DatabaseName(), table.TableName());
}

// Drops a ".dat" extension in any letter case, joins the name to the database directory, then
// resolves the data file's path and cuts its last four characters, the extension: "Items.DAT" in
// database "X" is looked up as "X\Items.dat" and comes back as the disk path without ".dat".
std::string TSeguimientoTablas::RutaDeTabla(const std::string& DatabaseName, const std::string& TableName) {
  std::string name = TableName;
  const std::string ext = os::ExtractFileExt(name);
  if (os::SameName(ext, ".dat")) name.resize(name.size() - ext.size());
  const std::string& db = DatabaseName;
  const std::string base = db.empty() ? name : os::IncludeTrailingBackslash(db) + name;
  // The data file gives the spelling on disk, when it is there.
  const std::string disk = RutaEnDisco(base + ".dat");
  return disk.size() > 4 ? disk.substr(0, disk.size() - 4) : RutaEnDisco(base);
}

// Paths are cached per component, keyed by its database and table names joined with a NUL, so that
// "AB"+"C" and "A"+"BC" differ; the path is recomputed when releer is set or the names changed.
// The returned reference points into FTablas and is invalidated by any later call that adds an
// entry (here or in Anotar).
TActividadTabla& TSeguimientoTablas::Entrada(const TVORLEXTable& table, bool releer) {
  // An alteration reports each value it loses, record by record: the path
  // of a component that names the same table as at the start of its
  // operation is the one found then.
  std::string nombres = table.DatabaseName() + '\0' + table.TableName();
  auto ruta = FRutas.find(&table);
  if (releer || ruta == FRutas.end() || ruta->second.first != nombres)
    ruta = FRutas.insert_or_assign(&table, std::make_pair(std::move(nombres), RutaDeTabla(table))).first;
  const std::string& path = ruta->second.second;
  for (TActividadTabla& t : FTablas)
    if (t.Path == path) return t;
  // A table seen for the first time starts with Inicio and Fin both at now, so an entry that never
  // ends reports zero seconds.
  TActividadTabla t;
  t.Path = path;
  t.Inicio = t.Fin = std::chrono::steady_clock::now();
  FTablas.push_back(std::move(t));
  return FTablas.back();
}

// Re-resolves the path at the start of every operation. For a repair or upgrade it resets the
// repair state and notes whether the ".IDX" file beside the table is missing, which EsFalla uses
// to forgive the lines a fresh index file causes.
void TSeguimientoTablas::Began(TVORLEXTable& table, TTableActivity activity) {
  TActividadTabla& t = Entrada(table, true);
  if (activity == TTableActivity::Repair || activity == TTableActivity::Upgrade) {
    TReparacion& reparacion = FReparaciones[&table];
    reparacion = TReparacion{};
    reparacion.SinIndice = !os::FileExists(os::Utf8ToCp1252(t.Path) + ".IDX");
  }
  // Operations are kept once each, in the order first seen.
  bool seen = false;
  for (TTableActivity a : t.Operaciones) seen = seen || a == activity;
  if (!seen) t.Operaciones.push_back(activity);
}

// Fin moves to the latest end and Fallo, once set, stays set. A repair state exists after a repair
// or upgrade began, or after an alteration logged a line; its failures are moved out and the state
// erased before OnFallas is called, so each batch is reported once.
void TSeguimientoTablas::Ended(TVORLEXTable& table, TTableActivity activity, bool ok) {
  TActividadTabla& t = Entrada(table, false);
  t.Fin = std::chrono::steady_clock::now();
  if (!ok) t.Fallo = true;
  auto reparacion = FReparaciones.find(&table);
  if (reparacion == FReparaciones.end()) return;
  const std::vector<std::string> fallas = std::move(reparacion->second.Fallas);
  FReparaciones.erase(reparacion);
  if (!fallas.empty() && OnFallas) OnFallas(t, activity, fallas);
}

// Every loss is kept, with no merging of repeated causes.
void TSeguimientoTablas::DataLost(TVORLEXTable& table, TDataLossCause cause, const std::string& contextInfo) {
  TActividadTabla& t = Entrada(table, false);
  t.Perdidas.emplace_back(cause, contextInfo);
}

// Only repair, upgrade and alteration lines are judged. For an alteration no Began created the
// state, so operator[] makes a default one (outside the bracket, index present).
void TSeguimientoTablas::Logged(TVORLEXTable& table, TTableActivity activity, const std::string& line) {
  if (activity != TTableActivity::Repair && activity != TTableActivity::Upgrade &&
      activity != TTableActivity::Alter)
    return;
  TReparacion& reparacion = FReparaciones[&table];
  if (!EsFalla(activity, line, reparacion.Dentro, reparacion.SinIndice)) return;
  // A failure goes both to the table's entry, which lasts for the whole run, and to the repair
  // state, which Ended reports and clears.
  Entrada(table, false).Fallas.push_back(line);
  reparacion.Fallas.push_back(line);
}

// Attaches a notice by names rather than by component, creating the table's entry when the run has
// not touched it yet.
void TSeguimientoTablas::Anotar(const std::string& DatabaseName, const std::string& TableName,
                                const std::string& aviso) {
  const std::string path = RutaDeTabla(DatabaseName, TableName);
  for (TActividadTabla& t : FTablas) {
    if (t.Path != path) continue;
    t.Avisos.push_back(aviso);
    return;
  }
  TActividadTabla t;
  t.Path = path;
  t.Inicio = t.Fin = std::chrono::steady_clock::now();
  t.Avisos.push_back(aviso);
  FTablas.push_back(std::move(t));
}

// Hands over the current entries and keeps copies in FTomadas so that Todas still sees them;
// afterwards FTablas is empty and the next step's activity on the same table starts a new entry.
std::vector<TActividadTabla> TSeguimientoTablas::Tomar() {
  for (const TActividadTabla& t : FTablas) FTomadas.push_back(t);
  return std::exchange(FTablas, {});
}

// Merges taken and current entries by path, in order of first appearance: the first keeps its
// Inicio, later ones extend Fin, add new operations, append losses, failures and notices, and OR
// the failure flag.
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
      it->Fallas.insert(it->Fallas.end(), t.Fallas.begin(), t.Fallas.end());
      it->Avisos.insert(it->Avisos.end(), t.Avisos.begin(), t.Avisos.end());
      it->Fin = t.Fin;
      it->Fallo = it->Fallo || t.Fallo;
    }
  }
  return all;
}

// The Spanish names written in the JSON "operaciones" list; a value outside the enum gives "?".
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

// dlUnknown and any value outside the enum both read "causa desconocida".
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

namespace {

// rfind anchored at 0 is a prefix test.
bool Empieza(const std::string& line, const char* prefix) { return line.rfind(prefix, 0) == 0; }
bool Contiene(const std::string& line, const char* part) { return line.find(part) != std::string::npos; }

}  // namespace

// Tracks the repair bracket through dentroDeLaReparacion, which the caller keeps between lines.
// For a repair or alteration every other line is a failure; for an upgrade only lines inside the
// bracket count. Trace of an upgrade: a conversion line outside the bracket is false, "Invalid
// total record count of 0, error fixed" inside it is false, any other line inside it is true.
bool EsFalla(TTableActivity activity, const std::string& line, bool& dentroDeLaReparacion, bool sinIndice) {
  // The repair brackets its lines with these two.
  if (Empieza(line, "Repair of table ") && Contiene(line, " started at ")) {
    dentroDeLaReparacion = true;
    return false;
  }
  if (Empieza(line, "Repair of table ") && Contiene(line, " completed at ")) {
    dentroDeLaReparacion = false;
    return false;
  }
  // A new index file starts without descriptors and indexes.
  if (sinIndice && (line == "Invalid primary index definition, error fixed" ||
                    line == "Invalid index definition for index Sys Text, error fixed" ||
                    line == "Indexes do not match record data and are invalid, starting to fix indexes" ||
                    line == "Invalid indexes fixed"))
    return false;
  if (activity == TTableActivity::Repair || activity == TTableActivity::Alter) return true;
  // The upgrade's own lines (what it converted) are outside the bracket.
  if (!dentroDeLaReparacion) return false;
  // Every upgrade leaves the indexes to be built and the record count at 0
  // for its repair.
  return line != "Indexes do not match record data and are invalid, starting to fix indexes" &&
         line != "Invalid indexes fixed" && line != "Invalid total record count of 0, error fixed";
}

// Builds a Windows-1252 message: the table path is converted from UTF-8, the count picks singular
// or plural, and each failure follows on its own line indented by two spaces.
std::string AvisoDeFallas(const std::string& tabla, TTableActivity activity, const std::vector<std::string>& fallas) {
  const std::string n = std::to_string(fallas.size());
  std::string text;
  if (activity == TTableActivity::Alter) {
    text = Ansi("La reestructuración de la tabla ") + os::Utf8ToCp1252(tabla) + Ansi(" encontró ") + n +
           (fallas.size() == 1 ? Ansi(" registro dañado (su suma de control no coincide con sus datos), que pasa "
                                      "a la tabla nueva tal como está")
                               : Ansi(" registros dañados (su suma de control no coincide con sus datos), que pasan "
                                      "a la tabla nueva tal como están")) +
           Ansi("; revísense los datos de esa tabla:");
  } else {
    text = (activity == TTableActivity::Upgrade ? Ansi("La reparación que cierra la conversión de formato de la tabla ")
                                                 : Ansi("La reparación de la tabla ")) +
           os::Utf8ToCp1252(tabla) + Ansi(" encontró y corrigió ") + n + (fallas.size() == 1 ? " falla" : " fallas") +
           Ansi("; revísense los datos de esa tabla (los registros nombrados pueden haber quedado con datos "
                "dañados):");
  }
  for (const std::string& f : fallas) text += "\n  " + f;
  return text;
}

// Flattens each table with failures or notices into keys such as "hallazgo.1.falla.0" (the second
// kept table's first failure); i counts only kept tables, so the numbering has no gaps.
void GuardarHallazgos(const std::vector<TActividadTabla>& tablas, std::map<std::string, std::string>& estado) {
  size_t i = 0;
  for (const TActividadTabla& t : tablas) {
    if (t.Fallas.empty() && t.Avisos.empty()) continue;
    const std::string clave = "hallazgo." + std::to_string(i++) + ".";
    estado[clave + "tabla"] = t.Path;
    for (size_t j = 0; j < t.Fallas.size(); ++j) estado[clave + "falla." + std::to_string(j)] = t.Fallas[j];
    for (size_t j = 0; j < t.Avisos.size(); ++j) estado[clave + "aviso." + std::to_string(j)] = t.Avisos[j];
  }
}

// Reverses GuardarHallazgos. Map order is textual, so "hallazgo.10" is read before "hallazgo.2";
// the lists are grown to fit each index as it comes.
std::vector<TActividadTabla> LeerHallazgos(const std::map<std::string, std::string>& estado) {
  std::vector<TActividadTabla> tablas;
  // Parses digits from at onwards; no digits, or seven or more, give npos, which keeps every
  // resize below a million entries.
  const auto numero = [](const std::string& text, size_t& at) {
    size_t n = 0;
    const size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') n = n * 10 + static_cast<size_t>(text[at++] - '0');
    return at > start && at - start < 7 ? n : std::string::npos;
  };
  for (const auto& [clave, valor] : estado) {
    if (clave.rfind("hallazgo.", 0) != 0) continue;
    // Nine is the length of "hallazgo.".
    size_t at = 9;
    const size_t i = numero(clave, at);
    if (i == std::string::npos || at >= clave.size() || clave[at] != '.') continue;
    if (tablas.size() <= i) tablas.resize(i + 1);
    TActividadTabla& t = tablas[i];
    const std::string resto = clave.substr(at + 1);
    std::vector<std::string>* lista = resto.rfind("falla.", 0) == 0   ? &t.Fallas
                                      : resto.rfind("aviso.", 0) == 0 ? &t.Avisos
                                                                      : nullptr;
    if (resto == "tabla") {
      t.Path = valor;
    } else if (lista) {
      // Six is the length of both "falla." and "aviso.".
      size_t k = 6;
      const size_t j = numero(resto, k);
      // Anything after the number rejects the key.
      if (j == std::string::npos || k != resto.size()) continue;
      // An index skipped in the state leaves an empty string in that slot.
      if (lista->size() <= j) lista->resize(j + 1);
      (*lista)[j] = valor;
    }
  }
  // Tables without a "tabla" key, including slots left by skipped indices, are dropped.
  std::erase_if(tablas, [](const TActividadTabla& t) { return t.Path.empty(); });
  const auto ahora = std::chrono::steady_clock::now();
  // Read entries have no operations and take now as both start and end.
  for (TActividadTabla& t : tablas) t.Inicio = t.Fin = ahora;
  return tablas;
}

// Notices come first, indented by two spaces, then the count of failures and each failure indented
// by four.
std::string AvisoDeHallazgosAnteriores(const TActividadTabla& tabla) {
  std::string text = Ansi("La actualización anterior, en un paso que ya terminó, halló en la tabla ") +
                     os::Utf8ToCp1252(tabla.Path) + ":";
  for (const std::string& a : tabla.Avisos) text += "\n  " + a;
  if (!tabla.Fallas.empty()) {
    text += "\n  " + std::to_string(tabla.Fallas.size()) +
            (tabla.Fallas.size() == 1 ? Ansi(" falla; revísense los datos de esa tabla:")
                                      : Ansi(" fallas; revísense los datos de esa tabla:"));
    for (const std::string& f : tabla.Fallas) text += "\n    " + f;
  }
  return text;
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

// Opens for writing, truncating any earlier log; failure throws ErrorHandles with the system's
// reason. FInicio is set again by Empieza.
TRegistroJson::TRegistroJson(const std::string& path) : FInicio(std::chrono::steady_clock::now()) {
  FFile = std::fopen(path.c_str(), "w");
  if (!FFile)
    throw ErrorHandles("No se puede crear el registro " + os::Utf8ToCp1252(path) + " (" + std::strerror(errno) + ")");
}

TRegistroJson::~TRegistroJson() {
  if (FFile) std::fclose(FFile);
}

// One JSON object per line, flushed at once, so the log can be read while the run goes on and
// keeps every line written before an interruption.
void TRegistroJson::Linea(const std::string& json) {
  std::fputs(json.c_str(), FFile);
  std::fputc('\n', FFile);
  std::fflush(FFile);
}

// Restarts the clock so that Termina's seconds count from this start event.
void TRegistroJson::Empieza(bool simulacion, const std::string& instalacion, const std::string& datos) {
  FInicio = std::chrono::steady_clock::now();
  Linea("{\"evento\":\"actualizacion\",\"estado\":\"inicio\",\"fecha\":" +
        JsonTexto(Fecha(std::chrono::system_clock::now())) + ",\"simulacion\":" + (simulacion ? "true" : "false") +
        ",\"instalacion\":" + JsonTexto(instalacion) + ",\"datos\":" + JsonTexto(datos) + "}");
}

// Writes one "tabla" line for each activity entry, then the step's "paso" line.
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
    std::string fallas, avisos;
    for (const std::string& f : t.Fallas)
      fallas += std::string(fallas.empty() ? "" : ",") + JsonTexto(os::Cp1252ToUtf8(f));
    for (const std::string& a : t.Avisos)
      avisos += std::string(avisos.empty() ? "" : ",") + JsonTexto(os::Cp1252ToUtf8(a));
    // Inicio is on the steady clock, which has no calendar, so the wall-clock start is derived: an
    // entry begun 2.5 s ago by the steady clock gets the current wall time minus 2.5 s.
    const auto tableStart =
        wallNow - std::chrono::duration_cast<std::chrono::system_clock::duration>(now - t.Inicio);
    Linea("{\"evento\":\"tabla\",\"paso\":" + std::to_string(paso) + ",\"unidad\":" + JsonTexto(os::Cp1252ToUtf8(unidad)) +
          ",\"tabla\":" + JsonTexto(t.Path) + ",\"operaciones\":[" + ops + "],\"inicio\":" +
          JsonTexto(Fecha(tableStart)) + ",\"segundos\":" + Segundos(Entre(t.Inicio, t.Fin)) +
          ",\"estado\":" + JsonTexto(t.Fallo ? "error" : "hecho") + ",\"perdidas\":[" + losses + "],\"fallas\":[" + fallas + "],\"avisos\":[" + avisos + "]}");
  }
  Linea("{\"evento\":\"paso\",\"paso\":" + std::to_string(paso) + ",\"unidad\":" + JsonTexto(os::Cp1252ToUtf8(unidad)) +
        ",\"operacion\":" + JsonTexto(operacion) + ",\"argumentos\":" + JsonTexto(os::Cp1252ToUtf8(argumentos)) +
        ",\"inicio\":" + JsonTexto(Fecha(inicio)) + ",\"segundos\":" + Segundos(segundos) + ",\"estado\":" +
        JsonTexto(estado) + (error.empty() ? "" : ",\"error\":" + JsonTexto(os::Cp1252ToUtf8(error))) + "}");
}

// Total seconds since FInicio; the "error" member appears only when error is non-empty.
void TRegistroJson::Termina(const std::string& estado, const std::string& error) {
  Linea("{\"evento\":\"actualizacion\",\"estado\":" + JsonTexto(estado) + ",\"fecha\":" +
        JsonTexto(Fecha(std::chrono::system_clock::now())) + ",\"segundos\":" +
        Segundos(Entre(FInicio, std::chrono::steady_clock::now())) +
        (error.empty() ? "" : ",\"error\":" + JsonTexto(os::Cp1252ToUtf8(error))) + "}");
}

}  // namespace vorlex
