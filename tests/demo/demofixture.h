// Fixtures of the end-to-end tests: a small demo installation, updated the
// way an operator updates it from the command line, with what it held
// before; and probes that tell whether a step of the run is still the
// do-nothing placeholder of a unit that has not landed yet.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "access/vorlexdb.h"
#include "access/vorlextb.h"
#include "app/UpdateCommand.h"
#include "common/testutil.h"
#include "converter/UnitConvertVORLEX.h"
#include "demo/DemoInstallation.h"
#include "demo/DemoSurvey.h"
#include "demo/DemoTables.h"
#include "driver/driverfixture.h"
#include "engine/platform/osfile.h"

namespace vorlex::test {

struct TUpdateRun {
  int Status = -1;
  std::string Out, Err;
};

// One update run over the installation in dir, as "rovalenti-update -C dir
// --mode server --convert-history si" does it.
inline TUpdateRun RunUpdate(const std::string& dir) {
  TUpdateRun run;
  {
    TUnitRovalenti4Form form;
    TUnitConvertVORLEXForm converter;
    form.UnitConvertVORLEXForm = &converter;
    std::ostringstream out, err;
    run.Status = RunUpdateCommand({"-C", dir, "--mode", "server", "--convert-history", "si"}, form, out, err, false);
    run.Out = out.str();
    run.Err = err.str();
  }
  // The next run, or the next test, starts without databases of this one.
  Session().Close();
  return run;
}

// A directory of the installation in the product's spelling.
inline std::string Db(const std::string& root, const std::string& rel) {
  return os::IncludeTrailingBackslash(os::Utf8ToCp1252(root + rel));
}

// ---- placeholders of units not landed yet -------------------------------------------------------

// Each probe runs one step of the run on a tiny installation and tells
// whether the step did its work; a placeholder does nothing.
class TProbe {
 public:
  TProbe() : FCwd(FDir.Path()) {
    form.FormCreate();
    form.Directorio_Datos.SetText(Db(FDir.Path(), "datos"));
    form.Directorio_Historia.SetText(Db(FDir.Path(), "historia"));
    for (const char* d : {"datos", "historia/PERIODO_1", "Rovalenti22/DATA", "Rovalenti22/HISTORIA"})
      std::filesystem::create_directories(FDir.File(d));
  }
  ~TProbe() {
    try {
      Session().Close();
    } catch (...) {
    }
  }
  TProbe(const TProbe&) = delete;
  TProbe& operator=(const TProbe&) = delete;

  std::string Path(const std::string& rel) const { return Db(FDir.Path(), rel); }
  bool Exists(const std::string& rel) const { return std::filesystem::exists(FDir.File(rel)); }
  bool HasField(const std::string& rel, const std::string& table, const std::string& field) {
    TVORLEXTable t;
    t.SetDatabaseName(Path(rel));
    t.SetTableName(table);
    t.Open();
    const bool has = t.FindField(field) != nullptr;
    t.Close();
    return has;
  }

  TUnitRovalenti4Form form;

 private:
  TempDir FDir;
  TCwdGuard FCwd;
};

// The data tables are compared with their templates (CompararEstructuras).
inline bool ReconciliationLanded() {
  TProbe p;
  demo::CreateTable(p.Path("Rovalenti22/DATA"), "T", {{"A", ftInteger}, {"B", ftInteger}}, "A");
  demo::CreateTable(p.Path("datos"), "T", {{"A", ftInteger}}, "A");
  p.form.CompararEstructuras("");
  return p.HasField("datos", "T", "B");
}

// The users' menu lists of 215 entries get the three new entries
// (NewRebuildUsuarios).
inline bool UsersLanded() {
  TProbe p;
  demo::CreateTable(p.Path("datos"), "SUsuarios",
                    {{"Codigo", ftString, 10}, {"NameMenuADM", ftMemo}, {"AccesoRestaurant", ftBoolean},
                     {"StatusPOS", ftInteger}, {"StatusRep", ftInteger}},
                    "Codigo");
  std::string list;
  for (int i = 0; i < 215; ++i) list += "Opcion " + std::to_string(i) + "1\r\n";
  demo::AppendRows(p.Path("datos"), "SUsuarios", {{{"Codigo", std::string("A")}, {"NameMenuADM", list}}});
  p.form.NewRebuildUsuarios();
  const std::vector<demo::TRow> rows = demo::ReadRows(p.Path("datos"), "SUsuarios");
  return std::get<std::string>(rows.at(0).at("NameMenuADM")) != list;
}

// A period lacking a history table gets it from its template
// (RebuildHistoricos). The probe's period has no operation table, so the
// date correction that follows fails; that is not looked at.
inline bool HistoryLanded() {
  TProbe p;
  demo::CreateTable(p.Path("Rovalenti22/HISTORIA"), "SDetalleInv", {{"A", ftInteger}}, "A");
  try {
    p.form.RebuildHistoricos();
  } catch (const std::exception&) {
  }
  return p.Exists("historia/PERIODO_1/HIST_SDetalleInv.dat") || p.Exists("historia/PERIODO_1/HIST_SDetalleInv.DAT");
}

}  // namespace vorlex::test
