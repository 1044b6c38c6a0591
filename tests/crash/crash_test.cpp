// Crash tests: the whole update on a demo installation, killed with SIGKILL
// just before its n-th change to the file system. Then
//  (a) restoring the snapshot the run took gives back the installation byte
//      for byte, and
//  (b) running the update again on the interrupted installation completes,
//      every table verifies clean and the result is the one of an
//      uninterrupted run: the same tables with the same formats, fields,
//      indexes and records, the same files, the same cost records.
//
// The kill switch is a change watcher of this test program (the update's
// code has none): the run goes in a forked child that installs it.
//
// The suite runs a handful of kill points spread over the run. The
// environment chooses others for a longer sweep (scripts/crash-sweep):
//   ROVALENTI_CRASH_POINTS=every:N   every N-th change of the run
//   ROVALENTI_CRASH_POINTS=a,b,c     those changes
//   ROVALENTI_CRASH_ITEMS=N          the demo installation's size (default 12)
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "access/vorlexdb.h"
#include "access/vorlextb.h"
#include "app/UpdateCommand.h"
#include "common/testutil.h"
#include "converter/UnitConvertVORLEX.h"
#include "demo/DemoInstallation.h"
#include "driver/Inventario.h"
#include "driver/Respaldo.h"
#include "engine/platform/osfile.h"
#include "safety/safetyfixture.h"

namespace vorlex::test {
namespace {

namespace fs = std::filesystem;

// Counts the changes and kills the process just before the one numbered
// Limite (0: never), or before the first change of a path that holds
// Ruta (when not empty).
struct TInterruptor {
  long Limite = 0;
  std::string Ruta;
  long Vistos = 0;
  static int Watch(void* context, os::Change, const std::string& path, const std::string&) {
    auto& self = *static_cast<TInterruptor*>(context);
    if (++self.Vistos == self.Limite) ::raise(SIGKILL);
    if (!self.Ruta.empty() && path.find(self.Ruta) != std::string::npos) ::raise(SIGKILL);
    return 0;
  }
};

struct TFin {
  bool Matado = false;
  int Status = -1;
  long Cambios = 0;  // changes the run made (when it was not killed)
  std::string Salida;  // what the run wrote (when it was not killed)
};

// The update as the command runs it, in a child process killed before its
// n-th change (or before its first change of a path that holds ruta).
TFin Actualizar(const std::string& inst, long n, const std::vector<std::string>& extra,
                const std::string& ruta = std::string()) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::close(pipeFds[0]);
    TInterruptor interruptor{n, ruta};
    std::string salida;
    os::AddChangeWatcher({&TInterruptor::Watch, &interruptor});
    int status = 99;
    try {
      TUnitRovalenti4Form form;
      // A killed process loses nothing the system already has; the test
      // does not need the journal's flushes to the disk.
      form.DiarioDurable = false;
      TUnitConvertVORLEXForm converter;
      form.UnitConvertVORLEXForm = &converter;
      std::vector<std::string> args = {"-C", inst, "--mode", "server", "--convert-history", "si"};
      args.insert(args.end(), extra.begin(), extra.end());
      std::ostringstream out, err;
      status = RunUpdateCommand(args, form, out, err, false);
      if (status != 0) std::fprintf(stderr, "%s", err.str().c_str());
      salida = out.str() + err.str();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
    }
    const long seen = interruptor.Vistos;
    (void)!::write(pipeFds[1], &seen, sizeof seen);
    for (size_t done = 0; done < salida.size();) {
      const ssize_t w = ::write(pipeFds[1], salida.data() + done, salida.size() - done);
      if (w <= 0) break;
      done += static_cast<size_t>(w);
    }
    ::_exit(status);
  }
  ::close(pipeFds[1]);
  TFin fin;
  long seen = 0;
  if (::read(pipeFds[0], &seen, sizeof seen) == sizeof seen) fin.Cambios = seen;
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) fin.Salida.append(buffer, static_cast<size_t>(got));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  fin.Matado = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  fin.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return fin;
}

// Every table of an installation verifies clean (the reason when not).
std::string TablasConFallas(const std::string& inst, const TInventario& inventario) {
  std::string faults;
  for (const TTablaInventario& t : inventario.Tables) {
    TVORLEXTable table;
    table.SetDatabaseName(os::IncludeTrailingBackslash(os::Utf8ToCp1252((fs::path(inst) / t.Path).parent_path().string())));
    table.SetTableName(os::Utf8ToCp1252(fs::path(t.Path).filename().string()));
    std::string log;
    table.OnVerifyLog = [&](TVORLEXTable&, const std::string& line) { log += "    " + line + "\n"; };
    try {
      if (!table.VerifyTable()) faults += "  " + t.Path + "\n" + log;
    } catch (const std::exception& e) {
      faults += "  " + t.Path + ": " + e.what() + "\n";
    }
  }
  Session().Close();
  return faults;
}

// What an uninterrupted run must agree with: tables with their formats,
// fields, indexes and records; files with their content; cost records.
std::string DiferenciasDeResultado(const TInventario& esperado, const TInventario& obtenido) {
  std::ostringstream out;
  std::map<std::string, const TTablaInventario*> tables;
  for (const TTablaInventario& t : obtenido.Tables) tables[t.Path] = &t;
  for (const TTablaInventario& t : esperado.Tables) {
    auto it = tables.find(t.Path);
    if (it == tables.end()) {
      out << "  table missing: " << t.Path << "\n";
      continue;
    }
    const TTablaInventario& o = *it->second;
    if (o.Version != t.Version) out << "  " << t.Path << ": format " << o.Version << ", expected " << t.Version << "\n";
    if (o.Records != t.Records) out << "  " << t.Path << ": " << o.Records << " records, expected " << t.Records << "\n";
    if (o.Fields != t.Fields || o.FieldTypes != t.FieldTypes) out << "  " << t.Path << ": other fields\n";
    if (o.Indexes != t.Indexes || o.IndexFields != t.IndexFields || o.PrimaryFields != t.PrimaryFields)
      out << "  " << t.Path << ": other indexes\n";
    tables.erase(it);
  }
  for (const auto& [path, t] : tables) out << "  table not expected: " << path << "\n";
  std::map<std::string, const TArchivoInventario*> files;
  for (const TArchivoInventario& f : obtenido.Files) files[f.Path] = &f;
  for (const TArchivoInventario& f : esperado.Files) {
    auto it = files.find(f.Path);
    if (it == files.end()) {
      out << "  file missing: " << f.Path << "\n";
      continue;
    }
    if (it->second->Hash != f.Hash) out << "  file differs: " << f.Path << "\n";
    files.erase(it);
  }
  for (const auto& [path, f] : files) out << "  file not expected: " << path << "\n";
  if (esperado.NewCostRecords != obtenido.NewCostRecords || esperado.CostItems != obtenido.CostItems)
    out << "  cost records converted: " << obtenido.NewCostRecords << " of " << obtenido.CostItems << ", expected "
        << esperado.NewCostRecords << " of " << esperado.CostItems << "\n";
  return out.str();
}

std::vector<long> PuntosDeCorte(long total) {
  std::vector<long> points;
  const char* env = std::getenv("ROVALENTI_CRASH_POINTS");
  const std::string choice = env ? env : "";
  if (choice.rfind("every:", 0) == 0) {
    const long step = std::max(1L, std::atol(choice.c_str() + 6));
    for (long n = 1; n <= total; n += step) points.push_back(n);
  } else if (!choice.empty()) {
    std::istringstream in(choice);
    for (std::string item; std::getline(in, item, ',');) points.push_back(std::atol(item.c_str()));
  } else {
    // Spread over the run: the converter's upgrades, the registry, the
    // restructures, the cost rebuild, the history, the deployment.
    for (double at : {0.03, 0.2, 0.45, 0.65, 0.8, 0.97}) points.push_back(std::max(1L, static_cast<long>(total * at)));
  }
  return points;
}

// A demo installation without the template converter's helper, which would
// write its log into the installation when it gets round to it.
void Instalacion(const std::string& dir) {
  const char* items = std::getenv("ROVALENTI_CRASH_ITEMS");
  demo::GenerateInstallation(dir, {items ? std::atoi(items) : 12, 7});
  std::ofstream(dir + "/ConvertPlantillas.EXE", std::ios::trunc) << "#!/bin/sh\nexit 0\n";
  Session().Close();
}

TEST(Crash, KilledRunsAreRestoredByTheSnapshotAndCompletedByTheNextRun) {
  TempDir dir;
  const std::string pristine = dir.Path() + "original";
  Instalacion(pristine);

  // The uninterrupted run: what every interrupted one must come to.
  const std::string referencia = dir.Path() + "referencia";
  fs::copy(pristine, referencia, fs::copy_options::recursive);
  const TFin completa = Actualizar(referencia, 0, {"--no-snapshot"});
  ASSERT_EQ(completa.Status, 0);
  ASSERT_GT(completa.Cambios, 100);
  const TInventario esperado = TomarInventario(referencia);
  ASSERT_EQ(TablasConFallas(referencia, esperado), "");

  for (const long n : PuntosDeCorte(completa.Cambios)) {
    SCOPED_TRACE("killed before change " + std::to_string(n) + " of " + std::to_string(completa.Cambios));
    const std::string inst = dir.Path() + "corte";
    const std::string respaldo = dir.Path() + "respaldo";
    const std::string apartado = dir.Path() + "interrumpida";
    fs::remove_all(inst);
    fs::remove_all(respaldo);
    fs::remove_all(apartado);
    fs::copy(pristine, inst, fs::copy_options::recursive);
    const auto antes = Arbol(inst);

    const TFin cortada = Actualizar(inst, n, {"--snapshot-dir", respaldo});
    ASSERT_TRUE(cortada.Matado) << "status " << cortada.Status;
    fs::copy(inst, apartado, fs::copy_options::recursive | fs::copy_options::copy_symlinks);

    // (a) The snapshot puts back every byte.
    {
      TUnitRovalenti4Form form;
      std::ostringstream out, err;
      EXPECT_EQ(RunUpdateCommand({"--restore", respaldo}, form, out, err, false), 0) << err.str();
      const auto restaurada = Arbol(inst);
      EXPECT_TRUE(restaurada == antes) << Diferencias(antes, restaurada);
    }

    // (b) The next run, on the interrupted installation where it was,
    // completes as an uninterrupted one.
    fs::remove_all(inst);
    fs::rename(apartado, inst);
    const TFin siguiente = Actualizar(inst, 0, {"--no-snapshot"});
    EXPECT_EQ(siguiente.Status, 0);
    const TInventario obtenido = TomarInventario(inst);
    EXPECT_EQ(TablasConFallas(inst, obtenido), "");
    EXPECT_EQ(DiferenciasDeResultado(esperado, obtenido), "");
    EXPECT_FALSE(fs::exists(fs::path(inst) / ".rovalenti-diario"));
  }
}

// The snapshot folders an installation has beside its company directory.
std::set<std::string> RespaldosJunto(const std::string& inst) {
  std::set<std::string> found;
  for (const fs::directory_entry& e : fs::directory_iterator(inst))
    if (e.is_directory() && e.path().filename().string().find("-respaldo-") != std::string::npos)
      found.insert(e.path().filename().string());
  return found;
}

// A run taken up after a kill continues the update that began before the
// first attempt: it keeps and names the snapshot of that attempt and takes
// none of the half-updated data, in the folder the operator gave or beside
// the company. A new run into a folder that holds a snapshot is refused.
TEST(Crash, ARunTakenUpAfterAKillKeepsTheFirstSnapshotAndTakesNoOther) {
  TempDir dir;
  const std::string pristine = dir.Path() + "original";
  Instalacion(pristine);
  // Well inside the converter's upgrades, after the snapshot.
  constexpr long kCorte = 120;

  {
    SCOPED_TRACE("--snapshot-dir");
    const std::string inst = dir.Path() + "dada";
    const std::string respaldo = dir.Path() + "respaldo";
    fs::copy(pristine, inst, fs::copy_options::recursive);
    const auto antes = Arbol(inst);
    ASSERT_TRUE(Actualizar(inst, kCorte, {"--snapshot-dir", respaldo}).Matado);
    ASSERT_TRUE(fs::exists(fs::path(respaldo) / kManifiestoRespaldo));
    const auto primero = Arbol(respaldo);

    const TFin siguiente = Actualizar(inst, 0, {"--snapshot-dir", respaldo});
    EXPECT_EQ(siguiente.Status, 0) << siguiente.Salida;
    EXPECT_NE(siguiente.Salida.find("Se conserva el respaldo tomado antes de la actualización anterior, en " +
                                    fs::path(respaldo).lexically_normal().string() + "; no se toma otro."),
              std::string::npos)
        << siguiente.Salida;
    EXPECT_EQ(siguiente.Salida.find("Guardando el respaldo"), std::string::npos) << siguiente.Salida;
    EXPECT_TRUE(Arbol(respaldo) == primero) << Diferencias(primero, Arbol(respaldo));
    EXPECT_TRUE(RespaldosJunto(inst).empty());

    // A new run: the folder holds a snapshot.
    const TFin otra = Actualizar(inst, 0, {"--snapshot-dir", respaldo});
    EXPECT_EQ(otra.Status, 1);
    EXPECT_NE(otra.Salida.find("El directorio del respaldo ya existe y no está vacío"), std::string::npos)
        << otra.Salida;

    // The snapshot kept is the state before the first attempt.
    TUnitRovalenti4Form form;
    std::ostringstream out, err;
    EXPECT_EQ(RunUpdateCommand({"--restore", respaldo}, form, out, err, false), 0) << err.str();
    EXPECT_TRUE(Arbol(inst) == antes) << Diferencias(antes, Arbol(inst));
  }
  {
    SCOPED_TRACE("beside the company");
    const std::string inst = dir.Path() + "junto";
    fs::copy(pristine, inst, fs::copy_options::recursive);
    ASSERT_TRUE(Actualizar(inst, kCorte, {}).Matado);
    const std::set<std::string> primero = RespaldosJunto(inst);
    ASSERT_EQ(primero.size(), 1u);

    const TFin siguiente = Actualizar(inst, 0, {});
    EXPECT_EQ(siguiente.Status, 0) << siguiente.Salida;
    EXPECT_EQ(RespaldosJunto(inst), primero);
    EXPECT_NE(siguiente.Salida.find("Se conserva el respaldo tomado antes de la actualización anterior, en " +
                                    (fs::path(inst) / *primero.begin()).lexically_normal().string()),
              std::string::npos)
        << siguiente.Salida;
  }
}

// What a step found wrong in a table is not lost with a kill: the run that
// takes the killed one up skips the finished step and tells its findings
// again, in its output and in its JSON log.
TEST(Crash, WhatAFinishedStepFoundIsToldAgainByTheRunThatTakesItUp) {
  TempDir dir;
  const std::string inst = dir.Path() + "inst";
  Instalacion(inst);
  const std::string tabla = "EMPRE001/DATA/SInvDep";
  ASSERT_EQ(Formato(inst + "/" + tabla + ".dat"), 4);
  Danar(inst + "/" + tabla + ".dat", 5);
  const std::string path = fs::path(inst + "/" + tabla).lexically_normal().string();

  // Killed when it deploys the server's files, long after the converter's
  // pass found the damage.
  ASSERT_TRUE(Actualizar(inst, 0, {"--no-snapshot", "--log-json", dir.Path() + "primera.json"}, "/Server/").Matado);
  const auto primera = PorTabla(dir.Path() + "primera.json", "fallas");
  ASSERT_TRUE(primera.count(path));

  const TFin siguiente = Actualizar(inst, 0, {"--no-snapshot", "--log-json", dir.Path() + "segunda.json"});
  ASSERT_EQ(siguiente.Status, 0) << siguiente.Salida;
  const auto segunda = PorTabla(dir.Path() + "segunda.json", "fallas");
  ASSERT_TRUE(segunda.count(path));
  EXPECT_EQ(segunda.at(path), primera.at(path));
  EXPECT_NE(siguiente.Salida.find("La actualización anterior, en un paso que ya terminó, halló en la tabla " + path +
                                  ":\n  " + std::to_string(primera.at(path).size()) + " fallas"),
            std::string::npos)
      << siguiente.Salida;
  for (const std::string& line : primera.at(path))
    EXPECT_NE(siguiente.Salida.find("\n    " + line + "\n"), std::string::npos) << line;
}

}  // namespace
}  // namespace vorlex::test
