// The dry run: the whole update on a scratch copy of the installation and
// the company's directories, and the report of what a real run would
// change.
//
// The working directory (the installation, with the template tree beside
// it) is copied whole, and every company directory of the fields that lies
// outside it is copied on its own; the fields then name the copies and the
// run works there, from the copy of the working directory, with the engine's
// temporary tables in the scratch directory too. While it runs, a change
// watcher refuses every change outside the scratch directory, so the real
// directories cannot be touched even by a path the copies did not foresee;
// such a change stops the run, and the report says where. Programs the run
// would start are noted, not started. Inventories of the copies before and
// after the run, and the work the table components did, give the report.
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "access/vorlexdb.h"
#include "driver/Diario.h"
#include "driver/Inventario.h"
#include "driver/Respaldo.h"
#include "driver/Seguimiento.h"
#include "driver/UnitRovalenti4.h"
#include "driver/VexorLibrary.h"
#include "engine/platform/osfile.h"

namespace vorlex {

namespace fs = std::filesystem;

namespace {

bool Dentro(const std::string& path, const std::string& dir) {
  if (path == dir) return true;
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

// A copy of a directory tree, without the safety net's own folders
// (snapshots, the journal) and the engine's lock files.
void CopiarArbol(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
    const fs::directory_entry& e = *it;
    const fs::path rel = fs::relative(e.path(), from);
    const std::string name = e.path().filename().string();
    if (e.is_directory() && !e.is_symlink()) {
      if (name == kDirectorioDiario || fs::exists(e.path() / kManifiestoRespaldo)) {
        it.disable_recursion_pending();
        continue;
      }
      fs::create_directories(to / rel);
    } else if (e.is_symlink()) {
      fs::copy_symlink(e.path(), to / rel);
    } else if (e.is_regular_file() && name != std::string(os::kLockFileName)) {
      fs::copy_file(e.path(), to / rel);
      fs::permissions(to / rel, e.status().permissions());
    }
  }
}

// Refuses every change outside the scratch directory and remembers the
// first one refused.
struct TConfinamiento {
  std::string Raiz;
  std::string Rechazado;

  static int Watch(void* context, os::Change, const std::string& path, const std::string& second) {
    auto& self = *static_cast<TConfinamiento*>(context);
    for (const std::string* p : {&path, &second}) {
      if (p->empty() || Dentro(*p, self.Raiz)) continue;
      if (self.Rechazado.empty()) self.Rechazado = *p;
      return EACCES;
    }
    return 0;
  }
};

// A copy root and how the report names what lies below it.
struct TRaiz {
  std::string Real;     // disk path of the real directory
  std::string Copia;    // disk path of its copy
  std::string Prefijo;  // in the report: "" for the working directory, else the real path and '/'
};

std::string Plural(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Lista(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& x : items) text += (text.empty() ? "" : ", ") + x;
  return text;
}

}  // namespace

void TUnitRovalenti4Form::Simular() {
  using F = TDirField;
  FInforme.clear();
  FErrorSimulacion.clear();
  struct TFlag {
    bool& Flag;
    explicit TFlag(bool& flag) : Flag(flag) { Flag = true; }
    ~TFlag() { Flag = false; }
  } simulando(FSimulando);

  // The scratch directory, removed at the end whatever happens.
  std::string plantilla = RutaEnDisco(os::GetTempDir()) + "/rovalenti-simulacion-XXXXXX";
  if (!::mkdtemp(plantilla.data()))
    throw ErrorHandles(Ansi("No se puede crear el directorio de la simulación en ") + os::GetTempDir());
  const std::string scratch = plantilla;
  struct TRemove {
    std::string Dir;
    ~TRemove() {
      std::error_code ec;
      fs::remove_all(Dir, ec);
    }
  } remove{scratch};

  // The copies.
  const std::string trabajo = RutaEnDisco(os::GetCurrentDir());
  std::vector<TRaiz> raices{{trabajo, scratch + "/instalacion", ""}};
  const F campos[] = {F::Instalacion, F::Temporal, F::Datos, F::Historia, F::Formas, F::Configuracion, F::Formatos};
  Aviso(Ansi("Copiando la instalación y los directorios de la empresa para la simulación ..."));
  try {
    CopiarArbol(trabajo, raices[0].Copia);
    for (F field : campos) {
      if (Dir(field).empty()) continue;
      const std::string real = RutaEnDisco(Dir(field));
      bool covered = false;
      for (const TRaiz& r : raices) covered = covered || Dentro(real, r.Real);
      if (covered || !fs::is_directory(real)) continue;
      TRaiz raiz{real, scratch + "/externo" + std::to_string(raices.size()), real + "/"};
      CopiarArbol(real, raiz.Copia);
      raices.push_back(raiz);
    }
  } catch (const fs::filesystem_error& e) {
    throw ErrorHandles(Ansi("No se pudo copiar la instalación para la simulación: ") + os::Utf8ToCp1252(e.what()));
  }
  auto copia = [&](const std::string& real) -> std::string {
    for (const TRaiz& r : raices)
      if (Dentro(real, r.Real)) return r.Copia + real.substr(r.Real.size());
    return std::string();
  };
  auto nombre = [&](const std::string& disk) -> std::string {
    for (const TRaiz& r : raices) {
      if (!Dentro(disk, r.Copia)) continue;
      std::string rel = disk.substr(std::min(disk.size(), r.Copia.size() + 1));
      return r.Prefijo + rel;
    }
    return disk;
  };

  // The fields name the copies for the length of the run; the working
  // directory and the engine's temporary tables move into the scratch
  // directory; the watcher keeps every change there.
  std::map<F, std::string> saved;
  for (F field : {F::Instalacion, F::Temporal, F::Datos, F::Historia, F::Formas, F::Configuracion, F::Formatos,
                  F::Reportes}) {
    saved[field] = Dir(field);
    if (Dir(field).empty()) continue;
    const std::string mapped = copia(RutaEnDisco(Dir(field)));
    if (mapped.empty()) continue;  // the reports directory is only read
    Field(field).SetText(os::IncludeTrailingBackslash(os::Utf8ToCp1252(mapped)));
  }
  const std::string privado = scratch + "/privado";
  fs::create_directories(privado);
  TVORLEXSession& session = Session();
  const std::string privadoAnterior = session.PrivateDir();
  TConfinamiento confinamiento{scratch};
  struct TRestore {
    TUnitRovalenti4Form& Form;
    std::map<F, std::string>& Saved;
    TVORLEXSession& Session;
    std::string Private;
    std::string Cwd;
    TConfinamiento& Watch;
    ~TRestore() {
      os::RemoveChangeWatcher({&TConfinamiento::Watch, &Watch});
      for (const auto& [field, text] : Saved) Form.Field(field).SetText(text);
      os::SetCurrentDir(Cwd);
      try {
        // Nothing of the scratch directory stays open in the session.
        Session.Close();
        Session.SetPrivateDir(Private);
      } catch (...) {
      }
    }
  } restore{*this, saved, session, privadoAnterior, os::GetCurrentDir(), confinamiento};
  session.Close();
  session.SetPrivateDir(os::Utf8ToCp1252(privado));
  os::SetCurrentDir(os::Utf8ToCp1252(raices[0].Copia));

  TInventario antes;
  for (const TRaiz& r : raices) TomarInventario(r.Copia, antes, r.Prefijo);
  const bool pendiente = fs::exists(fs::path(RutaEnDisco(saved[F::Instalacion])) / kDirectorioDiario);

  os::AddChangeWatcher({&TConfinamiento::Watch, &confinamiento});
  std::string error;
  int pasoError = 0;
  try {
    RunSteps();
  } catch (const std::exception& e) {
    error = e.what();
    pasoError = FRunStep;
  } catch (...) {
    error = "Error desconocido";
    pasoError = FRunStep;
  }
  os::RemoveChangeWatcher({&TConfinamiento::Watch, &confinamiento});
  session.Close();

  TInventario despues;
  for (const TRaiz& r : raices) TomarInventario(r.Copia, despues, r.Prefijo);
  const TCambios cambios = Comparar(antes, despues);
  std::map<std::string, TActividadTabla> actividad;
  if (FSeguimiento)
    for (TActividadTabla& t : FSeguimiento->Todas()) actividad[UpperCase(nombre(t.Path))] = t;

  // ---- the report (UTF-8 here, the model's encoding at the end) ----
  std::ostringstream r;
  r << "Simulación de la actualización: no se modificó nada en los directorios reales.\n";
  if (error.empty()) {
    r << "Resultado: la actualización terminaría con \"Proceso concluido con éxito.\"\n";
  } else {
    r << "Resultado: la actualización se detendría en el paso " << pasoError << " con el error: "
      << os::Cp1252ToUtf8(error) << "\n";
    if (!confinamiento.Rechazado.empty())
      r << "  (intentó modificar " << confinamiento.Rechazado
        << ", fuera de los directorios de la actualización; la simulación no lo permite)\n";
  }
  if (pendiente)
    r << "Aviso: hay una actualización anterior sin terminar. La actualización real desharía primero su paso "
         "inconcluso y continuaría donde quedó; la simulación parte de los archivos tal como están.\n";

  const std::string configuracion =
      saved[F::Configuracion].empty() ? std::string() : nombre(copia(RutaEnDisco(saved[F::Configuracion])));
  int conCambios = 0;
  std::ostringstream tablas, config;
  for (const TCambioTabla& t : cambios.Tables) {
    const auto act = actividad.find(UpperCase(t.Path));
    const bool trabajada = act != actividad.end();
    if (!configuracion.empty() && Dentro(t.Path, configuracion) && !t.Added && !t.Removed &&
        !t.Restructured() && t.VersionBefore == t.VersionAfter && t.RecordsAfter > t.RecordsBefore) {
      config << "  " << t.Path << ": " << Plural(t.RecordsAfter - t.RecordsBefore, "registro", "registros") << "\n";
      continue;
    }
    ++conCambios;
    tablas << "  " << t.Path;
    if (t.Added) {
      tablas << ": tabla nueva (" << Plural(t.RecordsAfter, "registro", "registros") << ")\n";
      continue;
    }
    if (t.Removed) {
      tablas << ": desaparece (tenía " << Plural(t.RecordsBefore, "registro", "registros") << ")\n";
      continue;
    }
    tablas << "\n";
    if (t.VersionBefore != t.VersionAfter)
      tablas << "    formato del motor: " << t.VersionBefore << " -> " << t.VersionAfter << "\n";
    if (!t.FieldsAdded.empty()) tablas << "    campos agregados: " << Lista(t.FieldsAdded) << "\n";
    if (!t.FieldsChanged.empty()) tablas << "    campos cambiados: " << Lista(t.FieldsChanged) << "\n";
    if (t.FieldRebuilt && t.FieldsChanged.empty()) tablas << "    un campo reconstruido con otro tipo\n";
    if (!t.FieldsRemoved.empty()) tablas << "    campos eliminados: " << Lista(t.FieldsRemoved) << "\n";
    if (!t.IndexesAdded.empty()) tablas << "    índices agregados: " << Lista(t.IndexesAdded) << "\n";
    if (!t.IndexesChanged.empty()) tablas << "    índices cambiados: " << Lista(t.IndexesChanged) << "\n";
    if (!t.IndexesRemoved.empty()) tablas << "    índices eliminados: " << Lista(t.IndexesRemoved) << "\n";
    bool convertida = false;
    if (trabajada)
      for (TTableActivity a : act->second.Operaciones)
        convertida = convertida || a == TTableActivity::Upgrade || a == TTableActivity::Alter;
    if (t.RecordsAfter < t.RecordsBefore) {
      tablas << "    registros: " << t.RecordsBefore << " -> " << t.RecordsAfter << " ("
             << Plural(t.RecordsBefore - t.RecordsAfter, "descartado", "descartados") << ")\n";
    } else if (t.RecordsAfter > t.RecordsBefore) {
      tablas << "    registros: " << t.RecordsBefore << " -> " << t.RecordsAfter << " ("
             << Plural(t.RecordsAfter - t.RecordsBefore, "agregado", "agregados") << ")\n";
    } else if (convertida) {
      tablas << "    registros convertidos: " << t.RecordsAfter << "\n";
    }
    if (trabajada && !act->second.Perdidas.empty()) {
      std::map<std::string, int> causas;
      for (const auto& [cause, context] : act->second.Perdidas)
        ++causas[NombrePerdida(cause) + (context.empty() ? "" : " (" + os::Cp1252ToUtf8(context) + ")")];
      tablas << "    pérdidas informadas por la alteración:";
      bool first = true;
      for (const auto& [cause, n] : causas) {
        tablas << (first ? " " : ", ") << cause << (n > 1 ? " x" + std::to_string(n) : "");
        first = false;
      }
      tablas << "\n";
    }
  }
  r << "\nTablas con cambios: " << conCambios << "\n" << tablas.str();
  for (const std::string& t : cambios.EarlierFormat) r << "  " << t << ": queda en un formato anterior del motor\n";
  // What the run would note about tables, and the faults its repairs would
  // find and fix: the data to check.
  std::ostringstream avisos, fallas;
  int conAvisos = 0, conFallas = 0;
  for (const auto& [key, t] : actividad) {
    if (!t.Avisos.empty()) {
      ++conAvisos;
      for (const std::string& a : t.Avisos) avisos << "  " << nombre(t.Path) << ": " << os::Cp1252ToUtf8(a) << "\n";
    }
    if (!t.Fallas.empty()) {
      ++conFallas;
      fallas << "  " << nombre(t.Path) << ": " << Plural(static_cast<int64_t>(t.Fallas.size()), "falla", "fallas")
             << "\n";
      for (const std::string& f : t.Fallas) fallas << "    " << os::Cp1252ToUtf8(f) << "\n";
    }
  }
  if (conAvisos > 0) r << "\nAvisos sobre tablas: " << conAvisos << "\n" << avisos.str();
  if (conFallas > 0)
    r << "\nTablas con fallas que las reparaciones hallarían y corregirían (revísense sus datos): " << conFallas
      << "\n" << fallas.str();
  if (!config.str().empty()) r << "\nRegistros de configuración agregados:\n" << config.str();
  if (cambios.CostItems > 0 || cambios.CostRecordsBefore > 0)
    r << "\nRegistros de costos convertidos al formato nuevo: " << cambios.CostRecordsConverted << " de "
      << cambios.CostItems << " artículos de tipo B (" << cambios.CostRecordsBefore
      << " en el formato anterior antes de la actualización)\n";

  std::ostringstream formas, copiados, borrados;
  int nFormas = 0, nCopiados = 0, nBorrados = 0;
  for (const TCambioArchivo& f : cambios.Files) {
    if (f.Kind == TCambioArchivo::Removed) {
      borrados << "  " << f.Path << "\n";
      ++nBorrados;
    } else if (f.Kind == TCambioArchivo::Changed && (!f.LinesAdded.empty() || !f.LinesRemoved.empty()) &&
               f.LinesAdded.size() + f.LinesRemoved.size() < 50) {
      ++nFormas;
      formas << "  " << f.Path << "\n";
      for (const std::string& l : f.LinesRemoved) formas << "    - \"" << l << "\"\n";
      for (const std::string& l : f.LinesAdded) formas << "    + \"" << l << "\"\n";
    } else {
      copiados << "  " << f.Path << (f.Kind == TCambioArchivo::Added ? " (nuevo)" : " (reemplazado)") << "\n";
      ++nCopiados;
    }
  }
  r << "\nFormas con líneas modificadas: " << nFormas << "\n" << formas.str();
  r << "\nArchivos copiados o reemplazados: " << nCopiados << "\n" << copiados.str();
  r << "\nArchivos borrados: " << nBorrados << "\n" << borrados.str();
  r << "\nProgramas que se iniciarían: " << FProgramas.size() << "\n";
  for (const std::string& p : FProgramas) {
    // The parameter names a copy: the report names the real directory.
    std::string text = os::Cp1252ToUtf8(p);
    for (const TRaiz& raiz : raices) {
      const size_t at = UpperCase(text).find(UpperCase(raiz.Copia));
      if (at != std::string::npos) text.replace(at, raiz.Copia.size(), raiz.Real);
    }
    r << "  " << text << "\n";
  }
  FErrorSimulacion = error;
  FInforme = os::Utf8ToCp1252(r.str());
  View().ShowReport(FInforme);
}

}  // namespace vorlex
