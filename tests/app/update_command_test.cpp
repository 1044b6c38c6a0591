// rovalenti-update: options, exit statuses and console output.
#include <gtest/gtest.h>

#include <sstream>

#include "app/UpdateCommand.h"
#include "driver/driverfixture.h"

namespace vorlex::test {
namespace {

struct TResult {
  int Status;
  std::string Out, Err;
};

TResult Command(TUnitRovalenti4Form& form, const std::vector<std::string>& args, bool terminal = false) {
  std::ostringstream out, err;
  int status = RunUpdateCommand(args, form, out, err, terminal);
  return {status, out.str(), err.str()};
}

TEST(UpdateCommand, RunsFromTheDirectoryGivenWithC) {
  TInstallation inst;
  const std::string installation = inst.Field();
  TempDir elsewhere;
  TCwdGuard cwd(elsewhere.Path());
  TRecordingForm form;
  TResult r = Command(form, {"-C", inst.Disk("")});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  const std::string last = "\nProceso concluido con éxito.\n";
  ASSERT_GE(r.Out.size(), last.size());
  EXPECT_EQ(r.Out.substr(r.Out.size() - last.size()), last);
  EXPECT_EQ(form.Dir(TDirField::Instalacion), installation);
  EXPECT_EQ(form.Dir(TDirField::Reportes), installation + "EMPRE001\\REPORTS\\");
  // The working directory is the caller's again.
  EXPECT_EQ(os::ResolvePath(os::GetCurrentDir()), elsewhere.Path());
}

TEST(UpdateCommand, ExitStatusTellsWhyTheRunDidNotFinish) {
  struct Case {
    std::vector<std::string> Args;
    const char* FailAt;
    int Status;
    std::string Err;  // expected start of the error output
  };
  const std::vector<Case> cases = {
      {{"--history", "/nope"}, "", 1, "El directorio : /NOPE no se encuentra en la ruta especificada.\n"},
      {{}, "RebuildEmpresas", 2, "Fallo en RebuildEmpresas\n"},
      {{}, "RenamePersonalizacionReconversion", 2, "Fallo en RenamePersonalizacionReconversion\n"},
      {{"--bogus"}, "", 1, "rovalenti-update: opción desconocida: --bogus\n"},
      {{"stray"}, "", 1, "rovalenti-update: argumento desconocido: stray\n"},
      {{"--data"}, "", 1, "rovalenti-update: --data necesita un valor\n"},
      {{"-C", "/no/such/dir"}, "", 1, "rovalenti-update: no se puede entrar en /no/such/dir"},
      {{"--mode", "sideways"}, "", 1, "rovalenti-update: --mode espera server o client"},
      {{"--standard-forms", "tal vez"}, "", 1, "rovalenti-update: --standard-forms espera si o no"},
      {{"--country", "Colombia"}, "", 1, "rovalenti-update: --country necesita el argumento INT"},
      {{"INT", "--country", "Chile"}, "", 1, "rovalenti-update: --country espera Colombia, Panamá u Otro"},
      {{"INT", "--standard-forms", "si"}, "", 1, "rovalenti-update: --standard-forms no se admite con INT"},
      {{"--mode", "client", "--convert-history", "si"}, "", 1,
       "rovalenti-update: --convert-history si no se admite en modo client"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args.empty() ? c.FailAt : c.Args[0]);
    TInstallation inst;
    TRecordingForm form;
    form.FailAt = c.FailAt;
    TResult r = Command(form, c.Args);
    EXPECT_EQ(r.Status, c.Status);
    EXPECT_EQ(r.Err.substr(0, c.Err.size()), c.Err);
    if (c.Status == 1) {
      EXPECT_EQ(r.Out.find("Proceso concluido"), std::string::npos);
    }
  }
}

TEST(UpdateCommand, OptionsSetTheFieldsAfterTheMode) {
  TInstallation inst;
  inst.MakeDir("Estacion/Tmp");
  TRecordingForm form;
  TResult r = Command(form, {"--mode", "CLIENT", "int", "--temporary", inst.Disk("Estacion/Tmp"),
                             "--data=" + inst.Disk("Empre001/Data"), "--country", "colombia",
                             "--convert-history", "No"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(form.RadioGroup1.ItemIndex, 1);
  EXPECT_EQ(form.Dir(TDirField::Temporal), UpperCase(inst.Disk("Estacion/Tmp")) + "\\");
  EXPECT_EQ(form.Dir(TDirField::Historia), "");
  EXPECT_EQ(form.RadioHistoria.ItemIndex, 1);
  EXPECT_TRUE(form.InstalaInt);
  EXPECT_EQ(form.DbPais.ItemIndex, 0);
  // A data directory given in client mode is updated.
  EXPECT_EQ(std::count(form.Calls.begin(), form.Calls.end(), "UpdateConfiguracion:0"), 1);

  for (const char* name : {"Panamá", "PANAMA", "otro"}) {
    TRecordingForm other;
    EXPECT_EQ(Command(other, {"INT", "--country", name}).Status, 0);
    EXPECT_EQ(other.DbPais.ItemIndex, std::string(name) == "otro" ? 2 : 1) << name;
  }
  // An empty value leaves that directory out of the run.
  TRecordingForm standard;
  EXPECT_EQ(Command(standard, {"--standard-forms", "sí", "--data", ""}).Status, 0);
  EXPECT_EQ(standard.CheckClientes.ItemIndex, 0);
  EXPECT_EQ(std::count(standard.Calls.begin(), standard.Calls.end(), "UpdateConfiguracion:0"), 0);
  EXPECT_EQ(std::count(standard.Calls.begin(), standard.Calls.end(), "CopiarFormatoDeConceptosBancos:80"), 1);
}

TEST(UpdateCommand, ProgressIsOneUpdatingLineOnATerminalAndPlainLinesOtherwise) {
  class TProgressForm : public TRecordingForm {
   public:
    void RemoveTmp() override {
      TPanelGuard panel(*this, "Limpiando");
      InitPanel(50, 2, "");
      InitPanel(150, 2, "");
      InitPanel(160, 2, "");  // still 100 %: not shown again
      AciveStatusBar("Listo");
    }
  };
  TInstallation inst;
  {
    TProgressForm form;
    TResult r = Command(form, {"--no-snapshot"});
    EXPECT_EQ(r.Out,
              "Limpiando 0 %\nLimpiando 50 %\nLimpiando 100 %\nListo\nCopiando Archivo ... kwVista.Exe\n"
              "Proceso concluido con éxito.\n");
  }
  {
    TProgressForm form;
    TResult r = Command(form, {"--no-snapshot"}, true);
    EXPECT_EQ(r.Out,
              "\rLimpiando 0 %\x1b[K\rLimpiando 50 %\x1b[K\rLimpiando 100 %\x1b[K\rListo\x1b[K\n"
              "\rCopiando Archivo ... kwVista.Exe\x1b[K\nProceso concluido con éxito.\n");
  }
}

TEST(UpdateCommand, HelpListsEveryOption) {
  TRecordingForm form;
  TResult r = Command(form, {"--help"});
  EXPECT_EQ(r.Status, 0);
  for (const char* option : {"-C DIR", "--installation", "--temporary", "--data", "--history", "--forms",
                             "--configuration", "--print-formats", "--reports", "--customisation", "--mode",
                             "--convert-history", "--standard-forms", "INT", "--country", "--dry-run",
                             "--snapshot-dir", "--no-snapshot", "--restore", "--log-json"})
    EXPECT_NE(r.Out.find(option), std::string::npos) << option;
  EXPECT_TRUE(form.Calls.empty());
}

}  // namespace
}  // namespace vorlex::test
