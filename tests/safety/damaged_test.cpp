// A damaged company: what the run finds wrong in its tables is reported
// table by table (in the output, in the JSON log and in the dry run's
// report), and the run goes on as it would.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "access/vorlexdb.h"
#include "app/UpdateCommand.h"
#include "converter/UnitConvertVORLEX.h"
#include "demo/DemoInstallation.h"
#include "driver/Inventario.h"
#include "engine/format/fielddefs.h"
#include "engine/format/headers.h"
#include "engine/maintenance/oldformats.h"
#include "engine/platform/osfile.h"
#include "common/testutil.h"
#include "safetyfixture.h"

namespace vorlex::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kExito = "Proceso concluido con éxito.";

struct TCorrida {
  int Status = -1;
  std::string Out, Err;
};

TCorrida Correr(const std::string& inst, std::vector<std::string> extra) {
  std::vector<std::string> args = {"-C", inst, "--mode", "server", "--convert-history", "si"};
  args.insert(args.end(), extra.begin(), extra.end());
  TCorrida run;
  {
    TUnitRovalenti4Form form;
    form.DiarioDurable = false;
    TUnitConvertVORLEXForm converter;
    form.UnitConvertVORLEXForm = &converter;
    std::ostringstream out, err;
    run.Status = RunUpdateCommand(args, form, out, err, false);
    run.Out = out.str();
    run.Err = err.str();
  }
  Session().Close();
  return run;
}

// Random bytes in an upgraded table and in a restructured current one: the
// repair that ends the upgrade finds invalid records, the restructure
// records whose data no longer matches their hash (which the repair after
// it cannot see any more). Each is named with the faults, the run ends with
// success as before, and the dry run foresees the same faults.
TEST(DamagedCompany, WhatTheRunFindsWrongInATableIsReportedWithTheTable) {
  TempDir dir;
  const std::string inst = dir.Path() + "inst";
  const std::string real = dir.Path() + "real";
  demo::GenerateInstallation(inst, {12, 7});
  Session().Close();
  struct TDano {
    const char* Tabla;
    int Formato;
  };
  const TDano danos[] = {{"EMPRE001/DATA/SInvDep", 4}, {"EMPRE001/DATA/SAdmCuentas", VERSION_NUMBER}};
  unsigned seed = 5;
  for (const TDano& d : danos) {
    ASSERT_EQ(Formato(inst + "/" + d.Tabla + ".dat"), d.Formato) << d.Tabla;
    Danar(inst + "/" + d.Tabla + ".dat", seed++);
  }
  fs::copy(inst, real, fs::copy_options::recursive);

  const TCorrida dry = Correr(inst, {"--dry-run"});
  EXPECT_EQ(dry.Status, kUpdateSucceeded) << dry.Out << dry.Err;
  const TCorrida run = Correr(real, {"--no-snapshot", "--log-json", dir.Path() + "run.json"});
  ASSERT_EQ(run.Status, kUpdateSucceeded) << run.Err;
  EXPECT_NE(run.Out.find(kExito), std::string::npos);

  const auto fallas = PorTabla(dir.Path() + "run.json", "fallas");
  for (const TDano& d : danos) {
    SCOPED_TRACE(d.Tabla);
    const std::string path = fs::path(real + "/" + d.Tabla).lexically_normal().string();
    ASSERT_TRUE(fallas.count(path)) << run.Out;
    const std::vector<std::string>& lines = fallas.at(path);
    EXPECT_FALSE(lines.empty());
    // The output names the table and lists every fault under it.
    EXPECT_NE(run.Out.find("de la tabla " + path + " encontró"), std::string::npos) << run.Out;
    for (const std::string& line : lines) EXPECT_NE(run.Out.find("\n  " + line + "\n"), std::string::npos) << line;
    // The dry run foresaw them, under the table's real name.
    EXPECT_NE(dry.Out.find("\n  " + std::string(d.Tabla) + ": " + std::to_string(lines.size()) + " fallas\n"),
              std::string::npos)
        << dry.Out;
    for (const std::string& line : lines) EXPECT_NE(dry.Out.find("\n    " + line + "\n"), std::string::npos) << line;
  }
  // The upgrade's repair fixed records of the old table; the restructure
  // carried over records whose data it found damaged.
  const auto fallasDe = [&](const char* tabla) { return fallas.at(fs::path(real + "/" + tabla).lexically_normal().string()); };
  const std::vector<std::string> inv = fallasDe("EMPRE001/DATA/SInvDep");
  EXPECT_TRUE(std::any_of(inv.begin(), inv.end(), [](const std::string& l) { return l.find(", error fixed") != std::string::npos; }));
  const std::vector<std::string> adm = fallasDe("EMPRE001/DATA/SAdmCuentas");
  EXPECT_TRUE(std::any_of(adm.begin(), adm.end(), [](const std::string& l) {
    return l.rfind("Checksum for physical record # ", 0) == 0 && l.find("data is most likely corrupted") != std::string::npos;
  }));
  // Nothing else is reported: the undamaged tables had nothing to find.
  EXPECT_EQ(fallas.size(), std::size(danos));
}

// A table whose index file is gone, of an earlier format or of the current
// one, in the data, configuration and history directories: the run gives it
// a new index file and then the template's indexes, so that it comes out
// as it would have with its index file, and says so for each; the dry run
// foresees it. A table that cannot be handled stops the run naming it.
TEST(DamagedCompany, ATableThatLostItsIndexFileComesOutAsItWouldWithIt) {
  TempDir dir;
  const std::string pristine = dir.Path() + "original";
  demo::GenerateInstallation(pristine, {12, 7});
  Session().Close();
  const std::vector<std::pair<std::string, int>> perdidos = {
      {"EMPRE001/DATA/SProveedores", 0},
      {"EMPRE001/DATA/SGrupos", VERSION_NUMBER},
      {"EMPRE001/FILECONFIG/SClientesConfig", 4},
      {"EMPRE001/HISTORIA/PERIODO_2021/HIST_SDetalleInv", 3},
      {"EMPRE001/HISTORIA/PERIODO_2023/HIST_SinvDep", VERSION_NUMBER},
  };
  const std::string referencia = dir.Path() + "referencia";
  const std::string inst = dir.Path() + "inst";
  const std::string real = dir.Path() + "real";
  fs::copy(pristine, referencia, fs::copy_options::recursive);
  fs::copy(pristine, inst, fs::copy_options::recursive);
  for (const auto& [tabla, formato] : perdidos) {
    ASSERT_EQ(Formato(inst + "/" + tabla + ".dat"), formato) << tabla;
    ASSERT_TRUE(fs::remove(inst + "/" + tabla + ".idx")) << tabla;
  }
  fs::copy(inst, real, fs::copy_options::recursive);

  ASSERT_EQ(Correr(referencia, {"--no-snapshot"}).Status, kUpdateSucceeded);
  const TCorrida dry = Correr(inst, {"--dry-run"});
  EXPECT_EQ(dry.Status, kUpdateSucceeded) << dry.Out << dry.Err;
  const TCorrida run = Correr(real, {"--no-snapshot", "--log-json", dir.Path() + "run.json"});
  ASSERT_EQ(run.Status, kUpdateSucceeded) << run.Err;
  EXPECT_NE(run.Out.find(kExito), std::string::npos);

  const TInventario esperado = TomarInventario(referencia);
  const TInventario obtenido = TomarInventario(real);
  const auto avisos = PorTabla(dir.Path() + "run.json", "avisos");
  for (const auto& [tabla, formato] : perdidos) {
    SCOPED_TRACE(tabla);
    const auto find = [&](const TInventario& s) {
      const auto it = std::find_if(s.Tables.begin(), s.Tables.end(), [&](const TTablaInventario& t) { return t.Path == tabla; });
      return it == s.Tables.end() ? nullptr : &*it;
    };
    const TTablaInventario* e = find(esperado);
    const TTablaInventario* o = find(obtenido);
    ASSERT_TRUE(e && o);
    EXPECT_EQ(o->Version, VERSION_NUMBER);
    EXPECT_FALSE(o->SinIndice);
    EXPECT_EQ(o->Records, e->Records);
    EXPECT_EQ(o->Fields, e->Fields);
    EXPECT_EQ(o->Indexes, e->Indexes);
    EXPECT_EQ(o->IndexFields, e->IndexFields);
    EXPECT_EQ(o->PrimaryFields, e->PrimaryFields);
    const std::string path = fs::path(real + "/" + tabla).lexically_normal().string();
    // The output, the JSON log and the dry run's report say what was done.
    EXPECT_NE(run.Out.find("La tabla " + path + " no tenía su archivo de índices: " +
                           (formato == VERSION_NUMBER ? std::string("se le hizo uno nuevo")
                                                      : "se convirtió sin él del formato " + std::to_string(formato))),
              std::string::npos)
        << run.Out;
    ASSERT_TRUE(avisos.count(path));
    EXPECT_EQ(avisos.at(path).front().rfind("no tenía su archivo de índices", 0), 0u) << avisos.at(path).front();
    EXPECT_NE(dry.Out.find("\n  " + tabla + ": no tenía su archivo de índices"), std::string::npos) << dry.Out;
  }
  // The repairs that made the new index files found nothing wrong in the
  // data.
  EXPECT_TRUE(PorTabla(dir.Path() + "run.json", "fallas").empty());
  EXPECT_EQ(dry.Out.find("queda en un formato anterior"), std::string::npos) << dry.Out;

  // A table that cannot be read stops the run, named; no success.
  const std::string rota = dir.Path() + "rota";
  fs::copy(pristine, rota, fs::copy_options::recursive);
  ASSERT_TRUE(fs::remove(rota + "/EMPRE001/DATA/SProveedores.idx"));
  fs::resize_file(rota + "/EMPRE001/DATA/SProveedores.dat", 3000);
  const TCorrida fallida = Correr(rota, {"--no-snapshot"});
  EXPECT_EQ(fallida.Status, kUpdateStepFailed);
  EXPECT_EQ(fallida.Out.find(kExito), std::string::npos);
  EXPECT_NE(fallida.Err.find("La tabla EMPRE001\\DATA\\SProveedores.DAT no tiene su archivo de índices y no se pudo "
                             "convertir sin él: "),
            std::string::npos)
      << fallida.Err;
}

}  // namespace
}  // namespace vorlex::test
