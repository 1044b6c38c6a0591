// What the table components do during a run, table by table, and the JSON
// progress log that records it with the run's units, so that a run can be
// audited afterwards.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "access/vorlextb.h"

namespace vorlex {

// One table's work within a unit of the run.
struct TActividadTabla {
  std::string Path;  // disk path of the table, without extension
  std::vector<TTableActivity> Operaciones;  // in order, each once
  std::chrono::steady_clock::time_point Inicio, Fin;
  bool Fallo = false;
  // Values and records an alteration lost: the cause and its context (an
  // index or field name).
  std::vector<std::pair<TDataLossCause, std::string>> Perdidas;
  // Faults found in the table: by a repair, which fixed them (the repair
  // after a restructure, the one that ends an upgrade, without the lines
  // every upgrade writes), and the damaged records a restructure carried
  // over; as the engine's log gives them. The data to check.
  std::vector<std::string> Fallas;
  // What the run noted about the table for the operator (a lost index file
  // rebuilt), in the tool's words.
  std::vector<std::string> Avisos;
};

// Collects the table activity of every component of the process while it is
// set as the activity watcher (for the length of a run).
class TSeguimientoTablas : public TTableActivityWatcher {
 public:
  TSeguimientoTablas();
  ~TSeguimientoTablas() override;
  TSeguimientoTablas(const TSeguimientoTablas&) = delete;
  TSeguimientoTablas& operator=(const TSeguimientoTablas&) = delete;

  void Began(TVORLEXTable& table, TTableActivity activity) override;
  void Ended(TVORLEXTable& table, TTableActivity activity, bool ok) override;
  void DataLost(TVORLEXTable& table, TDataLossCause cause, const std::string& contextInfo) override;
  void Logged(TVORLEXTable& table, TTableActivity activity, const std::string& line) override;

  // Notes something about the table TableName of the directory
  // DatabaseName for the operator (TActividadTabla::Avisos).
  void Anotar(const std::string& DatabaseName, const std::string& TableName, const std::string& aviso);

  // Told when a repair, an upgrade or an alteration that found faults ends:
  // the table's entry and the faults of that operation; for the operator.
  std::function<void(const TActividadTabla& tabla, TTableActivity activity, const std::vector<std::string>& fallas)>
      OnFallas;

  // The tables worked on since the last call, in the order they were first
  // touched.
  std::vector<TActividadTabla> Tomar();
  // Every table's work over the whole run (what Tomar handed out, and what
  // it has not yet), one entry per table.
  std::vector<TActividadTabla> Todas() const;

  // The disk path (without extension) of a component's table, and of the
  // table TableName of the directory DatabaseName.
  static std::string RutaDeTabla(const TVORLEXTable& table);
  static std::string RutaDeTabla(const std::string& DatabaseName, const std::string& TableName);

 private:
  // The entry of the component's table; releer: find its path on disk
  // again (at the start of an operation), else the one found for the same
  // names before is taken.
  TActividadTabla& Entrada(const TVORLEXTable& table, bool releer);
  std::vector<TActividadTabla> FTablas;
  // Per component: its database and table names and the path found for them.
  std::unordered_map<const TVORLEXTable*, std::pair<std::string, std::string>> FRutas;
  // Per component at work on a repair or an upgrade: whether the log is
  // inside the repair's lines, and the faults of the operation so far.
  struct TReparacion {
    bool Dentro = false;
    bool SinIndice = false;  // the table had no index file when it began
    std::vector<std::string> Fallas;
  };
  std::unordered_map<const TVORLEXTable*, TReparacion> FReparaciones;
  std::vector<TActividadTabla> FTomadas;
  TTableActivityWatcher* FAnterior = nullptr;
};

// Operation names as the log and the reports give them ("abrir", "alterar").
const char* NombreActividad(TTableActivity activity);
// The data-loss cause in the operator's words.
std::string NombrePerdida(TDataLossCause cause);
// Whether a line of the log of a repair (activity Repair), of an upgrade
// (Upgrade, its final repair included) or of an alteration (Alter) reports
// a fault found in the table: every line of a repair but its started and
// completed lines; of an upgrade, the lines of its repair except those every
// upgrade gives (the indexes, which are not carried over, rebuilt; the
// record count, left at 0 for the repair, set); every line of an
// alteration (a damaged record it carried over). sinIndice: the table had
// no index file when the operation began: the new index file's
// descriptors and indexes made by the repair are no faults of the data
// (the lost file is reported on its own).
bool EsFalla(TTableActivity activity, const std::string& line, bool& dentroDeLaReparacion, bool sinIndice = false);
// The notice for the operator of the faults a repair, an upgrade or an
// alteration of a table found (Windows-1252).
std::string AvisoDeFallas(const std::string& tabla, TTableActivity activity, const std::vector<std::string>& fallas);

// What the tables of a finished unit showed (their faults and the run's
// notes), kept in the unit's state in the journal as "hallazgo.<i>.tabla",
// "hallazgo.<i>.falla.<j>" and "hallazgo.<i>.aviso.<j>", so that a run that
// takes the unit up can tell them again; and read back from it (the tables
// with nothing to tell are not kept).
void GuardarHallazgos(const std::vector<TActividadTabla>& tablas, std::map<std::string, std::string>& estado);
std::vector<TActividadTabla> LeerHallazgos(const std::map<std::string, std::string>& estado);
// The notice of what an earlier run found in a table (Windows-1252).
std::string AvisoDeHallazgosAnteriores(const TActividadTabla& tabla);

// The JSON progress log: one object per line. Lines: the start and the end
// of the run ("actualizacion"), each unit of the run ("paso": its step, its
// operation and arguments, start, seconds, outcome) and, before it, each
// table the unit worked on ("tabla": its path, operations, start, seconds,
// outcome, the losses of an alteration, the faults its repairs fixed and
// the run's notes on it). Texts are UTF-8.
class TRegistroJson {
 public:
  // Raises ErrorHandles when the file cannot be created.
  explicit TRegistroJson(const std::string& path);
  ~TRegistroJson();
  TRegistroJson(const TRegistroJson&) = delete;
  TRegistroJson& operator=(const TRegistroJson&) = delete;

  // The directories are disk paths.
  void Empieza(bool simulacion, const std::string& instalacion, const std::string& datos);
  // estado: "hecho", "omitido" (finished by an earlier run), "error".
  void Unidad(int paso, const std::string& unidad, const std::string& operacion, const std::string& argumentos,
              std::chrono::system_clock::time_point inicio, double segundos, const std::string& estado,
              const std::string& error, const std::vector<TActividadTabla>& tablas);
  // estado: "terminada", "simulada", "error", "no iniciada".
  void Termina(const std::string& estado, const std::string& error);

 private:
  void Linea(const std::string& json);
  std::FILE* FFile = nullptr;
  std::chrono::steady_clock::time_point FInicio;
};

// A JSON string of a UTF-8 text.
std::string JsonTexto(const std::string& utf8);

}  // namespace vorlex
