// The journal of a run, which lets a run that did not finish (the process
// was killed, the machine went down, a step failed) be completed by the next
// one as if nothing had happened.
//
// A run is a sequence of units: the calls of the run's steps, each named by
// its step and its place in the run ("13.4"). While a unit works, the
// journal watches every change it makes to the file system (os change
// watchers) and notes, before the change is made, how to undo it: a file
// that did not exist is noted as new; a file that existed gets a copy of its
// content before its first change (its before-image), or, when it is
// deleted, a second name (a hard link, else a copy) in the journal; a rename
// is noted as such. When the unit ends its notes go, and the unit is
// recorded as finished, with the run state it leaves for later units (the
// window's ConfigAnterior) and its result.
//
// The next run finds the journal: it first undoes the unit that did not
// finish (renames back, before-images and deleted files put back, new files
// removed), so that every file it touched is as it was before that unit;
// then, when it runs with the same directories and options, it skips the
// finished units, taking over their state and results, and does the rest.
// A successful run removes the journal.
//
// The journal lives in the hidden directory kDirectorioDiario of the
// installation directory. Its own files are written directly, not through
// the operating-system layer, each note before the change it describes, so
// that a killed process leaves them with the system. The end of a unit
// flushes the file systems it changed, and then the journal that records it
// as finished, to the disk: a power cut loses at most the notes of the unit
// at work, for which the snapshot taken before the run is the way back.
// (Flushing every note made a small run six times slower.) Engine lock files
// are not followed (the engine keeps them). Paths are disk paths.
#pragma once

#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/platform/osfile.h"

namespace vorlex {

inline constexpr const char* kDirectorioDiario = ".rovalenti-diario";

class TDiario {
 public:
  // The state a finished unit left (name -> value).
  using TEstado = std::map<std::string, std::string>;

  struct TPendiente {
    bool Habia = false;      // an unfinished run's journal was there
    std::string Inicio;      // when that run started
    std::string Unidad;      // the unit it was in ("" between units)
    bool Deshecha = false;   // that unit's changes were undone
    bool Reanuda = false;    // same directories and options: its finished units are kept
    int Hechas = 0;          // finished units kept
    std::string Respaldo;    // the snapshot taken before that run, if any
  };

  // instalacion: the installation directory on disk. durable: flush each
  // finished unit's changes and the journal to the disk (off only in tests
  // that do not need it).
  explicit TDiario(std::string instalacion, bool durable = true);
  ~TDiario();
  TDiario(const TDiario&) = delete;
  TDiario& operator=(const TDiario&) = delete;

  // Looks for the journal of an unfinished run, undoes its unfinished unit,
  // and keeps its finished units when identidad (the run's directories and
  // options) is the same. Raises ErrorHandles when the journal cannot be
  // read or undone; it then stays for another attempt. A damaged journal (a
  // line whose check fails, a note that names no known change, an image
  // missing or not whole) is refused before anything is undone; a journal
  // whose last line was cut short is read without that line.
  TPendiente Recuperar(const std::string& identidad);

  // Starts this run's journal (keeping what Recuperar kept). respaldo: the
  // snapshot taken before it, or empty.
  void Empezar(const std::string& identidad, const std::string& respaldo);
  bool Activo() const { return FActivo; }
  // The snapshot of the state before the update began: the one taken before
  // the run this one takes up, else this run's.
  const std::string& Respaldo() const { return FRespaldo; }

  // The state of a finished unit; null when it did not finish.
  const TEstado* Hecha(const std::string& unidad) const;
  // A unit begins: its changes are followed from now on.
  void Comenzar(const std::string& unidad);
  // The unit finished: its changes are flushed, it is recorded with its
  // state, and its notes go.
  void Terminar(const std::string& unidad, const TEstado& estado);
  // The unit failed: its changes are no longer followed; its notes stay for
  // the next run, which undoes it.
  void Interrumpir();
  // The run finished: the journal goes.
  void Cerrar();

  const std::string& Directorio() const { return FDir; }

 private:
  enum class TEstadoArchivo { Creado, Guardado, Original };
  struct TArchivo {
    TEstadoArchivo Estado = TEstadoArchivo::Original;
    bool Modo = false;  // its attributes were noted
  };

  static int Watch(void* context, os::Change change, const std::string& path, const std::string& second);
  int Observar(os::Change change, const std::string& path, const std::string& second);
  TArchivo& Conocer(const std::string& path);
  // 0, or the errno value that stops the change about to be made.
  int Anotar(const std::string& line);
  int GuardarImagen(const std::string& path, bool borrado);
  void Reescribir();
  // Why a note of the unfinished unit cannot be undone; empty when it can.
  std::string Revisar(const std::vector<std::string>& nota) const;
  void Deshacer(const std::vector<std::vector<std::string>>& notas);
  void Sincronizar();

  std::string FInstalacion;
  std::string FDir;
  bool FDurable;
  bool FActivo = false;
  bool FMirando = false;
  int FLog = -1;
  std::string FIdentidad;
  std::string FInicio;
  std::string FRespaldo;
  // Finished units in order, with their state.
  std::vector<std::pair<std::string, TEstado>> FHechas;
  std::string FUnidad;
  int FImagenes = 0;
  std::unordered_map<std::string, TArchivo> FArchivos;
  std::set<std::string> FDirectorios;  // parents of what the unit changed
};

}  // namespace vorlex
