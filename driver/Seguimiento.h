// What the table components do during a run, table by table, and the JSON
// progress log that records it with the run's units, so that a run can be
// audited afterwards.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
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

  // The tables worked on since the last call, in the order they were first
  // touched.
  std::vector<TActividadTabla> Tomar();
  // Every table's work over the whole run (what Tomar handed out, and what
  // it has not yet), one entry per table.
  std::vector<TActividadTabla> Todas() const;

  // The disk path (without extension) of a component's table.
  static std::string RutaDeTabla(const TVORLEXTable& table);

 private:
  TActividadTabla& Entrada(const TVORLEXTable& table);
  std::vector<TActividadTabla> FTablas;
  std::vector<TActividadTabla> FTomadas;
  TTableActivityWatcher* FAnterior = nullptr;
};

// Operation names as the log and the reports give them ("abrir", "alterar").
const char* NombreActividad(TTableActivity activity);
// The data-loss cause in the operator's words.
std::string NombrePerdida(TDataLossCause cause);

// The JSON progress log: one object per line. Lines: the start and the end
// of the run ("actualizacion"), each unit of the run ("paso": its step, its
// operation and arguments, start, seconds, outcome) and, before it, each
// table the unit worked on ("tabla": its path, operations, start, seconds,
// outcome, the losses of an alteration). Texts are UTF-8.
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
