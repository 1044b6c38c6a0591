// The update run: order and conditions of its steps, how it ends, and the
// progress panel the steps report through.
#include <gtest/gtest.h>

#include "driverfixture.h"

namespace vorlex::test {
namespace {

using F = TDirField;
using R = TUnitRovalenti4Form::TRunResult;

// Records what the window was asked to repaint.
class TCountingView : public TRovalentiView {
 public:
  // Every repaint request is kept in order, duplicates included.
  std::vector<TRefresh> Parts;
  void Refresh(TRefresh part) override { Parts.push_back(part); }
  // Only tells whether a part was repainted at least once, not how often.
  bool Saw(TRefresh part) const { return std::find(Parts.begin(), Parts.end(), part) != Parts.end(); }
};

// The first seven calls every run makes, server or client. The personalization copy is recorded as
// source>target with the installation path in front.
std::vector<std::string> Head(const std::string& inst) {
  return {"CopiarPersonalizacion:" + inst + "viRerir.kw>" + inst + "viRerir.Rec",
          "InstalacionInternacional",
          "InitDirectorios",
          "UpdateTablesVORLEX",
          "RebuildEmpresas",
          "CompararEstructurasEmpresa",
          "UpdateUsuariosyPlantillas"};
}

// The form patches the run records, in this order, when standard forms are not chosen.
const std::vector<std::string> kFormPatches = {
    "RebuildFormasInventario:18/0/FMASTER01.SYS/01/18=1,1Código Unico Asociado/18=0,1Código Unico Asociado",
    "RebuildFormasInventario:19/0/FMASTER01.SYS/01/19=1,0Histórico/19=0,1Histórico",
    "RebuildFormasInventario:0/3/FMASTER04.SYS/04/Consumidor Final/Consumidor Final",
    "RebuildFormasInventario:15/0/FMASTER03.SYS/03/"
    "15=1,0Histórico de Operaciones/15=0,0Histórico de Operaciones",
    "RebuildFormasInventario:18/0/FMASTER04.SYS/04/"
    "18=1,0Histórico de Operaciones/18=0,0Histórico de Operaciones",
    "RebuildFormasInventario:19/0/FMASTER04.SYS/04/19=1,0Cheques Devueltos/19=0,0Cheques Devueltos",
    "RebuildFormasInventario:0/4/FMASTER00.SYS/00/"
    "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXX/XXXXXXXXXXXXXXXXXXXXXXXXXXXXXX",
    "RebuildFormasInventario:20/5/FMASTER04.SYS/04/20=0,1Mensajeria de Texto/20=1,1Mensajeria de Texto",
    "RebuildFormasInventario:16/5/FMASTER03.SYS/03/16=0,1Mensajeria de Texto/16=1,1Mensajeria de Texto",
    "RebuildFormasInventario:17/5/FMASTER08.SYS/08/17=0,1Mensajeria de Texto/17=1,1Mensajeria de Texto",
};

// The data-directory steps. RebuildUsuarios appears only when NewRebuildUsuarios reports true.
std::vector<std::string> DataSteps(bool fullUserRebuild) {
  std::vector<std::string> steps = {"UpdateConfiguracion:0",
                                    "CopyNuevosArchivos:/*.DAT/true",
                                    "CopyNuevosArchivos:ANULACIONES\\/*.DAT/true",
                                    "CompararEstructuras:",
                                    "CompararEstructuras:ANULACIONES\\",
                                    "NewRebuildUsuarios"};
  if (fullUserRebuild) steps.push_back("RebuildUsuarios");
  for (const char* s : {"UpdateConfiguracion:1", "UpdateFixed", "ChequearReconversion"}) steps.push_back(s);
  return steps;
}

void Append(std::vector<std::string>& to, const std::vector<std::string>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

TEST(Run, ServerRunGoesThroughEveryStepInOrder) {
  // Runs all four combinations of form choice and user rebuild.
  for (bool standardForms : {false, true}) {
    for (bool fullUserRebuild : {false, true}) {
      SCOPED_TRACE(std::to_string(standardForms) + std::to_string(fullUserRebuild));
      TInstallation inst;
      inst.Write("Rovalenti22/kwVista.exe", "vista");
      TRecordingForm form;
      form.FormCreate();
      // ItemIndex 0 chooses the per-bank format copies for the thirteen listed numbers; 1 chooses
      // the patch list.
      form.CheckClientes.ItemIndex = standardForms ? 0 : 1;
      form.NewRebuildResult = fullUserRebuild;
      TCountingView view;
      form.SetView(&view);

      EXPECT_EQ(form.B_IniciarClick(), R::Completed);

      std::vector<std::string> expected = Head(inst.Field());
      if (standardForms) {
        for (const char* n : {"00", "01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11", "80"})
          expected.push_back(std::string("CopiarFormatoDeConceptosBancos:") + n);
      } else {
        Append(expected, kFormPatches);
      }
      Append(expected, {"CopyVariablesFormatos:*.PFG", "CopyVariablesFormatos:*.Cfr",
                        "CopyVariablesFormatos:*.Mfr", "CompararConfiguracion"});
      Append(expected, DataSteps(fullUserRebuild));
      Append(expected, {"RemoveTmp", "RebuildHistoricos", "CopyFileEmpresas:Rovalenti22\\kwVista.Exe",
                        "CopiarDirectorioServer", "RenamePersonalizacionReconversion"});
      EXPECT_EQ(form.Calls, expected);

      EXPECT_TRUE(form.PanelBack.Visible);
      EXPECT_EQ(os::Cp1252ToUtf8(form.PanelBack.Caption), "Proceso concluido con éxito.");
      EXPECT_FALSE(form.B_Iniciar.Enabled);
      EXPECT_TRUE(view.Saw(TRefresh::SuccessPanel));
      // A completed run stops at step 21 and is no longer running.
      EXPECT_EQ(form.RunStep(), 21);
      EXPECT_FALSE(form.Running());
      // The server run copies kwVista from Rovalenti22 into the installation.
      EXPECT_EQ(inst.Read("kwVista.Exe"), "vista");
    }
  }
}

TEST(Run, EmptyFieldsSkipTheirStepsAndHistoryFollowsItsOption) {
  TInstallation inst;
  TRecordingForm form;
  form.FormCreate();
  // An empty data directory drops the data-directory steps, and RadioHistoria 1 drops
  // RebuildHistoricos.
  form.Directorio_Datos.SetText("");
  form.RadioHistoria.ItemIndex = 1;
  // With kwVista already present, its copy step is not called and the file keeps its content.
  inst.Write("kwVista.Exe", "already here");
  EXPECT_EQ(form.B_IniciarClick(), R::Completed);
  for (const char* skipped : {"UpdateConfiguracion:0", "CompararEstructuras:", "UpdateFixed",
                              "RebuildHistoricos", "CopyFileEmpresas:Rovalenti22\\kwVista.Exe"})
    EXPECT_EQ(std::count(form.Calls.begin(), form.Calls.end(), skipped), 0) << skipped;
  // CompararConfiguracion runs once even with the data steps gone.
  EXPECT_EQ(std::count(form.Calls.begin(), form.Calls.end(), "CompararConfiguracion"), 1);
  EXPECT_EQ(inst.Read("kwVista.Exe"), "already here");
}

TEST(Run, ClientRunSkipsCompanyStepsAndReachesTheSuccessPanel) {
  TInstallation inst;
  // The company directory is removed to show that a client run does not need it.
  inst.Remove("Empre001");
  inst.MakeDir("Tmp");
  inst.Write("kwSistema.exe", "old station program");
  inst.Write("Rovalenti22/kwVista.exe", "vista");
  inst.Write("ConvertPlantillas.exe", "x");
  TRecordingForm form;
  form.FormCreate();
  form.CheckClientes.ItemIndex = 0;
  // Selecting item 1 and firing its click handler switches the form to a client run.
  form.RadioGroup1.ItemIndex = 1;
  form.RadioGroup1Click();

  EXPECT_EQ(form.B_IniciarClick(), R::Completed);
  std::vector<std::string> expected = Head(inst.Field());
  Append(expected, {"RemoveTmp", "EraseFileUpdate:kwSistema.Exe", "ActualizarArchivoPersonalizacion",
                    "CopiarDirectorioServer", "RenamePersonalizacionReconversion"});
  EXPECT_EQ(form.Calls, expected);
  EXPECT_FALSE(inst.Exists("kwSistema.exe"));
  EXPECT_FALSE(inst.Exists("kwVista.Exe"));           // step 16 is for servers
  EXPECT_FALSE(inst.Exists("ConvertPlantillas.exe"));  // step 19
  EXPECT_TRUE(form.PanelBack.Visible);
  EXPECT_FALSE(form.B_Iniciar.Enabled);
}

TEST(Run, ErrorsOfTheClientStepDoNotStopTheRun) {
  TInstallation inst;
  inst.MakeDir("Tmp");
  TRecordingForm form;
  form.FormCreate();
  form.RadioGroup1.ItemIndex = 1;
  form.RadioGroup1Click();
  // FailAt makes the recording form throw at the named step; the client step's error is absorbed
  // and the run goes on.
  form.FailAt = "ActualizarArchivoPersonalizacion";
  EXPECT_EQ(form.B_IniciarClick(), R::Completed);
  EXPECT_EQ(form.Calls.back(), "RenamePersonalizacionReconversion");
  EXPECT_TRUE(form.PanelBack.Visible);
}

TEST(Run, FailingStepEndsTheRunWithItsMessageAndLeavesInicioEnabled) {
  struct Case {
    const char* Step;
    int Number;
  };
  // Each step that ends a run, with the step number the run shows after it fails.
  const std::vector<Case> cases = {
      {"CopiarPersonalizacion", 2}, {"UpdateTablesVORLEX", 6},     {"RebuildEmpresas", 7},
      {"CompararEstructuras", 13},  {"RebuildHistoricos", 15},     {"CopyFileEmpresas", 16},
      {"CopiarDirectorioServer", 18}, {"RenamePersonalizacionReconversion", 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Step);
    TInstallation inst;
    TRecordingForm form;
    form.FormCreate();
    form.FailAt = c.Step;
    try {
      form.B_IniciarClick();
      FAIL() << "no error";
    } catch (const ErrorHandles& e) {
      // The error text begins with "Fallo en " and the step's name.
      EXPECT_EQ(std::string(e.what()).rfind("Fallo en " + std::string(c.Step), 0), 0u) << e.what();
    }
    EXPECT_EQ(form.RunStep(), c.Number);
    EXPECT_EQ(form.Calls.back().substr(0, std::string(c.Step).size()), c.Step);
    EXPECT_FALSE(form.Running());
    // The button and panel states are checked only for failures before step 20.
    if (c.Number < 20) {
      EXPECT_TRUE(form.B_Iniciar.Enabled);
      EXPECT_FALSE(form.PanelBack.Visible);
    }
    // The operator can correct things and run again.
    form.FailAt.clear();
    form.Calls.clear();
    // A failed run leaves nothing busy, so a second click completes.
    EXPECT_EQ(form.B_IniciarClick(), R::Completed);
  }
}

TEST(Run, ValidationStopsTheRunBeforeAnyStep) {
  TInstallation inst;
  // Without viRerir.exe, validation raises before any step runs and the step stays at 1.
  inst.Remove("viRerir.exe");
  TRecordingForm form;
  form.FormCreate();
  EXPECT_THROW(form.B_IniciarClick(), ErrorHandles);
  EXPECT_TRUE(form.Calls.empty());
  EXPECT_EQ(form.RunStep(), 1);
  EXPECT_TRUE(form.B_Iniciar.Enabled);
}

TEST(Run, ValidationThatSaysNoEndsTheRunSilently) {
  class TNoForm : public TRecordingForm {
   public:
    // Validation that returns false gives NotStarted without an error.
    bool OkDirectorios() override { return false; }
  } form;
  EXPECT_EQ(form.B_IniciarClick(), R::NotStarted);
  EXPECT_TRUE(form.Calls.empty());
}

TEST(Run, InicioDuringTheConverterPassDoesNotStartASecondRun) {
  TInstallation inst;
  TRecordingForm form;
  form.FormCreate();
  std::vector<R> inner;
  // A click made while the converter pass runs returns Busy and does not run RebuildEmpresas a
  // second time.
  form.DuringConverter = [&] { inner.push_back(form.B_IniciarClick()); };
  EXPECT_EQ(form.B_IniciarClick(), R::Completed);
  EXPECT_EQ(inner, std::vector<R>{R::Busy});
  EXPECT_EQ(std::count(form.Calls.begin(), form.Calls.end(), "RebuildEmpresas"), 1);
}

TEST(Run, StepsBeforeTheFillInSeeTheInstallationWithItsSeparator) {
  TInstallation inst;
  inst.MakeDir("Custom");
  inst.Write("Custom/viRerir.kw", "custom");
  TRecordingForm form;
  form.FormCreate();
  std::string base = inst.Field();
  // The installation path loses its trailing separator; steps see it with a backslash added back.
  base.pop_back();
  form.Edit_DirectorioKW.SetText(base);
  // With a personalization directory set, an extra copy of its viRerir.kw into the installation is
  // recorded as the third call.
  form.Edit_Personalizacion.SetText(inst.Field() + "CUSTOM");
  EXPECT_EQ(form.B_IniciarClick(), R::Completed);
  EXPECT_EQ(form.Calls[0], "CopiarPersonalizacion:" + base + "\\viRerir.kw>" + base + "\\viRerir.Rec");
  EXPECT_EQ(form.Calls[2],
            "CopiarPersonalizacion:" + inst.Field() + "CUSTOM\\viRerir.kw>" + base + "\\viRerir.kw");
  EXPECT_EQ(form.Dir(F::Instalacion), inst.Field());
}

// ---- progress panel -------------------------------------------------------------------

TEST(Panel, ActionsShowFeedAndHideThePanel) {
  TUnitRovalenti4Form form;
  TCountingView view;
  form.SetView(&view);

  // Action 1 shows the panel and sets the meter to 0; an empty message gives the default text.
  form.InitPanel(50, 1, "");
  EXPECT_TRUE(form.PanelProgress.Visible);
  EXPECT_EQ(form.PanelProgress.Left, 24);
  EXPECT_EQ(form.LabelMessage, "Leyendo archivos ...");
  EXPECT_EQ(form.Pb1.Position, 0);

  form.InitPanel(0, 1, "Verificando tablas");
  EXPECT_EQ(form.LabelMessage, "Verificando tablas");

  // Action 2 sets the position and changes the message only when one is given.
  form.InitPanel(40, 2, "");
  EXPECT_EQ(form.Pb1.Position, 40);
  EXPECT_EQ(form.LabelMessage, "Verificando tablas");
  form.InitPanel(45, 2, "SFixed");
  EXPECT_EQ(form.LabelMessage, "SFixed");

  // Past 100 (more than 50 tables at two points each) the meter stays full.
  form.InitPanel(104, 2, "");
  // The position is kept as given, while the percentage and its text are held between 0 and 100.
  EXPECT_EQ(form.Pb1.Position, 104);
  EXPECT_EQ(form.Pb1.Percent(), 100);
  EXPECT_EQ(form.Pb1.Text(), "100 %");
  form.InitPanel(-3, 2, "");
  EXPECT_EQ(form.Pb1.Text(), "0 %");

  // An unknown action changes nothing.
  form.InitPanel(7, 9, "ignored");
  EXPECT_EQ(form.Pb1.Position, -3);
  EXPECT_TRUE(form.PanelProgress.Visible);

  // Action 0 hides the panel.
  form.InitPanel(0, 0, "");
  EXPECT_FALSE(form.PanelProgress.Visible);
  EXPECT_TRUE(view.Saw(TRefresh::ProgressPanel));
  EXPECT_TRUE(view.Saw(TRefresh::Meter));
  EXPECT_TRUE(view.Saw(TRefresh::Message));
  EXPECT_TRUE(view.Saw(TRefresh::Window));

  // AciveStatusBar writes the first status panel and asks for its repaint.
  form.AciveStatusBar("Copiando");
  EXPECT_EQ(form.StatusBar1[0].Text, "Copiando");
  EXPECT_TRUE(view.Saw(TRefresh::StatusBar));
}

TEST(Panel, TableProgressEventsMoveOnlyTheMeter) {
  TUnitRovalenti4Form form;
  form.InitPanel(0, 1, "Reparando");
  // Progress events move the meter without touching the message, and accept a null sender.
  form.TSourceAlterProgress(nullptr, 30);
  EXPECT_EQ(form.Pb1.Position, 30);
  form.TSourceRepairProgress(nullptr, "Verifying indexes", 60);
  EXPECT_EQ(form.Pb1.Position, 60);
  EXPECT_EQ(form.LabelMessage, "Reparando");
}

TEST(Panel, GuardHidesThePanelWhenAStepFails) {
  TUnitRovalenti4Form form;
  try {
    // The guard shows the panel with its message when built and hides it when destroyed, here
    // while the exception unwinds.
    TUnitRovalenti4Form::TPanelGuard panel(form, "Historicos");
    EXPECT_TRUE(form.PanelProgress.Visible);
    EXPECT_EQ(form.LabelMessage, "Historicos");
    throw ErrorHandles("x");
  } catch (const ErrorHandles&) {
  }
  EXPECT_FALSE(form.PanelProgress.Visible);
}

TEST(Window, CloseButtonsCloseTheWindow) {
  struct TCloseView : TRovalentiView {
    int Closed = 0;
    void CloseWindow() override { ++Closed; }
  } view;
  TUnitRovalenti4Form form;
  form.SetView(&view);
  // Both buttons ask the view to close the window.
  form.B_Cancelar002Click();
  form.BitBtn1Click();
  EXPECT_EQ(view.Closed, 2);
}

}  // namespace
}  // namespace vorlex::test
