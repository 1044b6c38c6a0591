// The dry run: not a byte of the real directories changes, the report
// foresees what the real run does, a change outside the copies is refused,
// and what an alteration loses is reported with its cause.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>

#include "access/vorlexdb.h"
#include "access/vorlextb.h"
#include "app/UpdateCommand.h"
#include "converter/UnitConvertVORLEX.h"
#include "demo/DemoInstallation.h"
#include "demo/DemoTables.h"
#include "driver/Inventario.h"
#include "driver/driverfixture.h"
#include "safetyfixture.h"

namespace vorlex::test {
namespace {

namespace fs = std::filesystem;

struct TCorrida {
  int Status = -1;
  std::string Out, Err;
};

TCorrida Correr(const std::vector<std::string>& args) {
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

TEST(DryRun, TouchesNoByteOfTheRealDirectoriesAndForeseesTheRealRun) {
  TempDir dir;
  const std::string inst = dir.Path() + "inst";
  const std::string copia = dir.Path() + "copia";
  demo::GenerateInstallation(inst, {12, 7});
  fs::copy(inst, copia, fs::copy_options::recursive);
  const auto antes = Arbol(inst);

  const TCorrida dry = Correr({"-C", inst, "--dry-run", "--mode", "server", "--convert-history", "si"});
  const auto despues = Arbol(inst);
  EXPECT_EQ(despues, antes) << Diferencias(antes, despues);
  ASSERT_TRUE(dry.Status == kUpdateSucceeded || dry.Status == kUpdateWouldFail) << dry.Err;

  // The same update for real, on a copy: the report named what it changed.
  const TInventario before = TomarInventario(copia);
  const TCorrida real = Correr({"-C", copia, "--no-snapshot", "--mode", "server", "--convert-history", "si"});
  EXPECT_EQ(real.Status, dry.Status == kUpdateSucceeded ? kUpdateSucceeded : kUpdateStepFailed) << real.Err;
  const TCambios cambios = Comparar(before, TomarInventario(copia));
  ASSERT_FALSE(cambios.Tables.empty());
  for (const TCambioTabla& t : cambios.Tables) EXPECT_NE(dry.Out.find("  " + t.Path), std::string::npos) << t.Path;
  for (const TCambioArchivo& f : cambios.Files) {
    // The log the template converter writes is that program's, not the
    // update's.
    if (f.Path == "ConvertPlantillas.log") continue;
    EXPECT_NE(dry.Out.find("  " + f.Path), std::string::npos) << f.Path;
  }
  if (dry.Status == kUpdateWouldFail) {
    // It names the error the real run stopped with.
    EXPECT_NE(dry.Out.find(real.Err.substr(0, real.Err.find('\n'))), std::string::npos) << dry.Out;
  }
  // The template converter would be started, and was not.
  EXPECT_NE(dry.Out.find("Programas que se iniciarían: 1\n  ConvertPlantillas.EXE " + inst), std::string::npos)
      << dry.Out;
  EXPECT_FALSE(fs::exists(inst + "/ConvertPlantillas.log"));
  EXPECT_NE(dry.Out.find("formato del motor: 0 -> " + std::to_string(demo::CurrentFormatVersion())),
            std::string::npos);
  EXPECT_NE(dry.Out.find("    + \"    Ensamblados\""), std::string::npos);
}

// Steps that go beyond the copies or lose data, on a scratch installation.
class TFormaSimulada : public TRecordingForm {
 public:
  std::string Fuera;  // a file outside the installation the cleanup writes

  void RemoveTmp() override {
    TRecordingForm::RemoveTmp();
    if (Fuera.empty()) return;
    os::File f;
    if (int rc = os::File::CreateAlways(Fuera, os::Share::Exclusive, f))
      throw ErrorHandles("No se puede crear el archivo : " + Fuera + " (" + std::strerror(rc) + ")");
  }
  // The company's table "T" loses its field "B" in the restructure.
  void CompararEstructuras(const std::string& dir) override {
    TRecordingForm::CompararEstructuras(dir);
    if (!dir.empty()) return;
    QuitarCampoB(*TSource, Dir(TDirField::Datos));
  }
};

TEST(DryRun, RefusesChangesOutsideItsCopiesAndReportsLosses) {
  struct Case {
    const char* Name;
    bool Outside;
    std::vector<std::string> Expected;  // lines of the report
  };
  const std::vector<Case> cases = {
      {"losses", false,
       {"Resultado: la actualización terminaría con \"Proceso concluido con éxito.\"", "  Empre001/Data/T",
        "    campos eliminados: B", "    registros convertidos: 3",
        "    pérdidas informadas por la alteración: campo eliminado (B) x3"}},
      {"outside", true, {"Resultado: la actualización se detendría en el paso 14 con el error: No se puede crear el archivo : "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TInstallation inst;
    TempDir otro;
    demo::CreateTable(inst.Field() + "EMPRE001\\DATA\\", "T", {{"A", ftInteger}, {"B", ftString, 10}}, "A");
    demo::AppendRows(inst.Field() + "EMPRE001\\DATA\\", "T",
                     {{{"A", int32_t{1}}, {"B", std::string("x")}},
                      {{"A", int32_t{2}}, {"B", std::string("y")}},
                      {{"A", int32_t{3}}, {"B", std::string("z")}}});
    Session().Close();
    const auto antes = Arbol(inst.Disk(""));
    TFormaSimulada form;
    form.FormCreate();
    const std::string datos = form.Dir(TDirField::Datos);
    if (c.Outside) form.Fuera = otro.File("fuera.txt");
    form.CheckSimulacion.Checked = true;
    EXPECT_EQ(form.B_IniciarClick(), TUnitRovalenti4Form::TRunResult::Simulated);
    Session().Close();
    const std::string report = os::Cp1252ToUtf8(form.InformeSimulacion());
    for (const std::string& line : c.Expected)
      EXPECT_NE(report.find(line + (c.Outside ? "" : "\n")), std::string::npos) << line << "\n" << report;
    EXPECT_EQ(form.ErrorSimulacion().empty(), !c.Outside);
    if (c.Outside) {
      EXPECT_NE(report.find("(intentó modificar " + otro.File("fuera.txt")), std::string::npos) << report;
      EXPECT_FALSE(fs::exists(otro.File("fuera.txt")));
    }
    // The real directories, the fields and the working directory are as
    // they were.
    EXPECT_EQ(Arbol(inst.Disk("")), antes) << Diferencias(antes, Arbol(inst.Disk("")));
    EXPECT_EQ(form.Dir(TDirField::Datos), datos);
    EXPECT_EQ(UpperCase(os::GetCurrentDir()), inst.Field());
    EXPECT_FALSE(form.PanelBack.Visible);
    EXPECT_TRUE(form.B_Iniciar.Enabled);
  }
}

}  // namespace
}  // namespace vorlex::test
