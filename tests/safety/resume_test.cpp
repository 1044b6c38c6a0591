// A run that stopped is taken up by the next one: the step it stopped in is
// undone and done again, the steps it finished are not repeated, and the
// state and decisions they made stand.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "driver/Diario.h"
#include "driver/driverfixture.h"
#include "engine/platform/osfile.h"
#include "safetyfixture.h"

namespace vorlex::test {
namespace {

namespace fs = std::filesystem;
using R = TUnitRovalenti4Form::TRunResult;

// Steps that work on a file of the company, as the cost rebuild and the
// users' menus do on their tables: the rebuild appends to its file before
// it can fail, so a second pass over a half-done file would show.
class TFormaReanudable : public TRecordingForm {
 public:
  // What UpdateConfiguracion(0) finds: a company from an older version.
  bool VersionAnterior = true;
  bool FallaCostos = false;

  void UpdateConfiguracion(uint8_t tipo) override {
    TRecordingForm::UpdateConfiguracion(tipo);
    if (tipo == 0) ConfigAnterior = VersionAnterior;
  }
  void UpdateFixed() override {
    Step(std::string("UpdateFixed:") + (ConfigAnterior ? "convierte" : "no convierte"));
    if (!ConfigAnterior) return;
    os::File f;
    const std::string path = Dir(TDirField::Datos) + "costos.txt";
    if (os::File::OpenExisting(path, os::Access::ReadWrite, os::Share::Exclusive, f) != 0) return;
    const int64_t size = f.Size();
    f.WriteAt(size, "convertido;", 11);
    if (FallaCostos) throw ErrorHandles("Fallo en UpdateFixed");
  }
};

std::vector<std::string> NamesOf(const std::vector<std::string>& calls) {
  std::vector<std::string> names;
  for (const std::string& c : calls) names.push_back(c.substr(0, c.find(':')));
  return names;
}

TEST(Resume, TheStepThatStoppedIsUndoneAndDoneAgainAndFinishedStepsAreNotRepeated) {
  TInstallation inst;
  inst.Write("Empre001/Data/costos.txt", "");
  TFormaReanudable form;
  form.DiarioDurable = false;
  form.FormCreate();
  form.FallaCostos = true;
  EXPECT_THROW(form.B_IniciarClick(), ErrorHandles);
  EXPECT_EQ(inst.Read("Empre001/Data/costos.txt"), "convertido;");
  // The failure says where the snapshot is.
  ASSERT_FALSE(form.Respaldo().empty());
  EXPECT_NE(form.AvisoFallo().find(os::Utf8ToCp1252(form.Respaldo())), std::string::npos);
  EXPECT_NE(form.AvisoFallo().find("--restore"), std::string::npos);
  const std::string respaldo = form.Respaldo();

  // The reconciliation added the new field meanwhile: the company no longer
  // looks older, but the first run's finding stands.
  form.VersionAnterior = false;
  form.FallaCostos = false;
  form.Calls.clear();
  form.CheckRespaldo.Checked = false;
  EXPECT_EQ(form.B_IniciarClick(), R::Completed);
  EXPECT_EQ(NamesOf(form.Calls),
            (std::vector<std::string>{"InitDirectorios", "UpdateFixed", "ChequearReconversion", "RemoveTmp",
                                      "RebuildHistoricos", "CopyFileEmpresas", "CopiarDirectorioServer",
                                      "RenamePersonalizacionReconversion"}));
  EXPECT_EQ(form.Calls[1], "UpdateFixed:convierte");
  // Converted once: the half-done pass was undone first.
  EXPECT_EQ(inst.Read("Empre001/Data/costos.txt"), "convertido;");
  ASSERT_EQ(form.Avisos().size(), 1u);
  EXPECT_NE(form.Avisos()[0].find("13:UpdateFixed()"), std::string::npos) << form.Avisos()[0];
  EXPECT_NE(form.Avisos()[0].find(os::Utf8ToCp1252(respaldo)), std::string::npos);
  // A finished run leaves no journal; a third run is a whole new run.
  EXPECT_FALSE(inst.Exists(kDirectorioDiario));
  form.Calls.clear();
  EXPECT_EQ(form.B_IniciarClick(), R::Completed);
  EXPECT_EQ(form.Calls.front(), "CopiarPersonalizacion:" + inst.Field() + "viRerir.kw>" + inst.Field() + "viRerir.Rec");
  EXPECT_NE(std::find(form.Calls.begin(), form.Calls.end(), "UpdateFixed:no convierte"), form.Calls.end());
}

// A step that failed (a full disk, say) and the same run again: it takes
// the run up and keeps the snapshot taken before the first attempt, in the
// folder the operator gave or beside the company, and takes no other.
TEST(Resume, ARunTakenUpKeepsTheFirstSnapshotAndTakesNoOther) {
  for (const bool carpeta : {false, true}) {
    SCOPED_TRACE(carpeta ? "--snapshot-dir" : "beside the company");
    TInstallation inst;
    TempDir respaldos;
    TFormaReanudable form;
    form.DiarioDurable = false;
    form.FormCreate();
    if (carpeta) form.DirectorioRespaldo = respaldos.File("antes");
    form.FailAt = "UpdateFixed";
    EXPECT_THROW(form.B_IniciarClick(), ErrorHandles);
    const std::string respaldo = form.Respaldo();
    ASSERT_FALSE(respaldo.empty());
    const auto primero = Arbol(respaldo);
    const auto junto = Arbol(inst.Disk(""));

    form.FailAt.clear();
    EXPECT_EQ(form.B_IniciarClick(), R::Completed);
    EXPECT_EQ(form.Respaldo(), respaldo);
    EXPECT_EQ(Arbol(respaldo), primero);
    ASSERT_EQ(form.Avisos().size(), 2u);
    EXPECT_EQ(os::Cp1252ToUtf8(form.Avisos()[1]),
              "Se conserva el respaldo tomado antes de la actualización anterior, en " + respaldo + "; no se toma otro.");
    // No other snapshot appeared beside the company.
    std::set<std::string> antes, despues;
    for (const auto& [path, kind] : junto)
      if (path.find("respaldo") != std::string::npos) antes.insert(path.substr(0, path.find('/')));
    for (const auto& [path, kind] : Arbol(inst.Disk("")))
      if (path.find("respaldo") != std::string::npos) despues.insert(path.substr(0, path.find('/')));
    EXPECT_EQ(despues, antes);
    EXPECT_EQ(antes.size(), carpeta ? 0u : 1u);
  }
}

TEST(Resume, AFinishedStepsDecisionStandsUnlessTheRunIsAnotherOne) {
  struct Case {
    const char* Name;
    bool OtherOptions;
    std::vector<std::string> Expected;  // the second run's calls from step 13 on
  };
  const std::vector<Case> cases = {
      // The users' lists were found of the old layout and the full rebuild
      // failed: the rebuild is done again, without asking anew.
      {"same run", false, {"RebuildUsuarios", "UpdateConfiguracion", "UpdateFixed"}},
      // Another history option: a run of its own, from the start.
      {"other options", true,
       {"UpdateConfiguracion", "CopyNuevosArchivos", "CopyNuevosArchivos", "CompararEstructuras",
        "CompararEstructuras", "NewRebuildUsuarios", "UpdateConfiguracion", "UpdateFixed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TInstallation inst;
    TFormaReanudable form;
    form.DiarioDurable = false;
    form.CheckRespaldo.Checked = false;
    form.FormCreate();
    form.NewRebuildResult = true;
    form.FailAt = "RebuildUsuarios";
    EXPECT_THROW(form.B_IniciarClick(), ErrorHandles);
    EXPECT_TRUE(form.AvisoFallo().empty());  // no snapshot was taken

    form.FailAt.clear();
    form.NewRebuildResult = false;
    form.Calls.clear();
    if (c.OtherOptions) form.RadioHistoria.ItemIndex = 1;
    EXPECT_EQ(form.B_IniciarClick(), R::Completed);
    std::vector<std::string> names = NamesOf(form.Calls);
    std::vector<std::string> step13;
    for (const std::string& n : names)
      if (n == "UpdateConfiguracion" || n == "CopyNuevosArchivos" || n == "CompararEstructuras" ||
          n == "NewRebuildUsuarios" || n == "RebuildUsuarios" || n == "UpdateFixed")
        step13.push_back(n);
    EXPECT_EQ(step13, c.Expected);
    EXPECT_EQ(std::count(names.begin(), names.end(), "RebuildHistoricos"), c.OtherOptions ? 0 : 1);
  }
}

}  // namespace
}  // namespace vorlex::test
