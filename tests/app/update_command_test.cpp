// rovalenti-update: options, exit statuses and console output.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "app/UpdateCommand.h"
#include "driver/driverfixture.h"

namespace vorlex::test {
namespace {

// Holds the exit status and the whole text of both output streams of one run, so that a test can
// check them after the command returns.
struct TResult {
  int Status;
  std::string Out, Err;
};

// Runs the command with string streams in place of the console. `terminal` selects the output that
// rewrites one line in place, as checked in the progress test; the default gives plain lines.
TResult Command(TUnitRovalenti4Form& form, const std::vector<std::string>& args, bool terminal = false) {
  std::ostringstream out, err;
  int status = RunUpdateCommand(args, form, out, err, terminal);
  return {status, out.str(), err.str()};
}

// The working directory is moved away from the installation, so a run that ignored -C would not
// find the installation there.
TEST(UpdateCommand, RunsFromTheDirectoryGivenWithC) {
  TInstallation inst;
  const std::string installation = inst.Field();
  TempDir elsewhere;
  TCwdGuard cwd(elsewhere.Path());
  TRecordingForm form;
  // `inst.Disk("")` is the root of the installation on disk. The field form of it, `installation`,
  // is what the form must end up holding.
  TResult r = Command(form, {"-C", inst.Disk("")});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  // Only the end of the output is compared, because progress lines come before it. The ASSERT_GE
  // keeps `substr` from being given a start past the end of the string.
  const std::string last = "\nProceso concluido con éxito.\n";
  ASSERT_GE(r.Out.size(), last.size());
  EXPECT_EQ(r.Out.substr(r.Out.size() - last.size()), last);
  EXPECT_EQ(form.Dir(TDirField::Instalacion), installation);
  // Derived from the installation: the field form plus the company folder, in upper case and
  // ending in a backslash.
  EXPECT_EQ(form.Dir(TDirField::Reportes), installation + "EMPRE001\\REPORTS\\");
  // The working directory is the caller's again.
  EXPECT_EQ(os::ResolvePath(os::GetCurrentDir()), elsewhere.Path());
}

// A status of 1 marks options or paths that are rejected before any step runs. A status of 2 marks
// a step that failed during the run.
TEST(UpdateCommand, ExitStatusTellsWhyTheRunDidNotFinish) {
  struct Case {
    std::vector<std::string> Args;
    const char* FailAt;
    int Status;
    std::string Err;  // expected start of the error output
  };
  // An empty FailAt lets every step succeed. Err is only a prefix because some messages go on past
  // the expected text.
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
    // The label is the first argument, or the failing step when there are no arguments, so each
    // case can be told apart in the failure output.
    SCOPED_TRACE(c.Args.empty() ? c.FailAt : c.Args[0]);
    // Each case gets a fresh installation, so no case sees what an earlier one changed.
    TInstallation inst;
    TRecordingForm form;
    form.FailAt = c.FailAt;
    TResult r = Command(form, c.Args);
    EXPECT_EQ(r.Status, c.Status);
    // `substr(0, n)` never throws. On a shorter `Err` it returns the whole string, and the
    // comparison fails instead.
    EXPECT_EQ(r.Err.substr(0, c.Err.size()), c.Err);
    // A run refused with status 1 must not print the success line.
    if (c.Status == 1) {
      EXPECT_EQ(r.Out.find("Proceso concluido"), std::string::npos);
    }
  }
}

// Values are matched without regard to case: "CLIENT", "int", "colombia" and "No" are all
// accepted.
TEST(UpdateCommand, OptionsSetTheFieldsAfterTheMode) {
  TInstallation inst;
  inst.MakeDir("Estacion/Tmp");
  TRecordingForm form;
  // The two forms of an option value, `--data=VALUE` and `--temporary VALUE`, are both accepted.
  TResult r = Command(form, {"--mode", "CLIENT", "int", "--temporary", inst.Disk("Estacion/Tmp"),
                             "--data=" + inst.Disk("Empre001/Data"), "--country", "colombia",
                             "--convert-history", "No"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  // Item 1 of RadioGroup1 is the client mode; the window test shows RadioGroup1_1 as "Estación
  // Cliente".
  EXPECT_EQ(form.RadioGroup1.ItemIndex, 1);
  // A directory is stored in upper case with a trailing backslash.
  EXPECT_EQ(form.Dir(TDirField::Temporal), UpperCase(inst.Disk("Estacion/Tmp")) + "\\");
  EXPECT_EQ(form.Dir(TDirField::Historia), "");
  EXPECT_EQ(form.RadioHistoria.ItemIndex, 1);
  EXPECT_TRUE(form.InstalaInt);
  // The country indexes are Colombia 0, Panamá 1 and Otro 2, as the loop below confirms.
  EXPECT_EQ(form.DbPais.ItemIndex, 0);
  // A data directory given in client mode is updated.
  EXPECT_EQ(std::count(form.Calls.begin(), form.Calls.end(), "UpdateConfiguracion:0"), 1);

  // Both the accented and the unaccented spelling, in any case, map to Panamá.
  for (const char* name : {"Panamá", "PANAMA", "otro"}) {
    TRecordingForm other;
    EXPECT_EQ(Command(other, {"INT", "--country", name}).Status, 0);
    EXPECT_EQ(other.DbPais.ItemIndex, std::string(name) == "otro" ? 2 : 1) << name;
  }
  // An empty value leaves that directory out of the run.
  TRecordingForm standard;
  // "sí" is accepted with its accent. `--data ""` empties the data field, so the run skips
  // UpdateConfiguracion:0.
  EXPECT_EQ(Command(standard, {"--standard-forms", "sí", "--data", ""}).Status, 0);
  // Item 0 is checked here, while the window opens with CheckClientes_1 checked, so the option
  // moves it off the default.
  EXPECT_EQ(standard.CheckClientes.ItemIndex, 0);
  EXPECT_EQ(std::count(standard.Calls.begin(), standard.Calls.end(), "UpdateConfiguracion:0"), 0);
  EXPECT_EQ(std::count(standard.Calls.begin(), standard.Calls.end(), "CopiarFormatoDeConceptosBancos:80"), 1);
}

// This form drives the progress panel itself. The percentages printed show that values past 100 %
// are capped and that a repeated value is not printed again. The 0 % line comes before any
// InitPanel call shown here.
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
    // With --no-snapshot no snapshot notice is printed, so the output holds nothing but the
    // progress text.
    TResult r = Command(form, {"--no-snapshot"});
    EXPECT_EQ(r.Out,
              "Limpiando 0 %\nLimpiando 50 %\nLimpiando 100 %\nListo\nCopiando Archivo ... kwVista.Exe\n"
              "Proceso concluido con éxito.\n");
  }
  {
    TProgressForm form;
    // On a terminal each update starts with `\r` and ends with ESC[K, which clears the rest of the
    // line, so the line is rewritten in place. A newline follows only the final text of a line,
    // such as "Listo".
    TResult r = Command(form, {"--no-snapshot"}, true);
    EXPECT_EQ(r.Out,
              "\rLimpiando 0 %\x1b[K\rLimpiando 50 %\x1b[K\rLimpiando 100 %\x1b[K\rListo\x1b[K\n"
              "\rCopiando Archivo ... kwVista.Exe\x1b[K\nProceso concluido con éxito.\n");
  }
}

// --help returns before any step, so the form records no call.
TEST(UpdateCommand, HelpListsEveryOption) {
  TRecordingForm form;
  TResult r = Command(form, {"--help"});
  EXPECT_EQ(r.Status, 0);
  // Each option name is looked for as a substring anywhere in the help text.
  for (const char* option : {"-C DIR", "--installation", "--temporary", "--data", "--history", "--forms",
                             "--configuration", "--print-formats", "--reports", "--customisation", "--mode",
                             "--convert-history", "--standard-forms", "INT", "--country", "--dry-run",
                             "--snapshot-dir", "--no-snapshot", "--restore", "--log-json"})
    EXPECT_NE(r.Out.find(option), std::string::npos) << option;
  EXPECT_TRUE(form.Calls.empty());
}


TEST(UpdateCommand, SafetyNetOptions) {
  struct Case {
    const char* Name;
    std::vector<std::string> Args;  // "@" stands for a scratch folder of the case
    const char* FailAt;
    int Status;
    std::vector<std::string> Out, Err;  // texts found in the outputs
  };
  // The statuses are 0 for success, 1 for rejected options, 2 for a failed run or restore, and 3
  // for a dry run that would fail.
  const std::vector<Case> cases = {
      {"snapshot where asked", {"--snapshot-dir", "@/respaldo"}, "", 0, {"Respaldo guardado en @/respaldo: "}, {}},
      {"failure names the snapshot", {"--snapshot-dir", "@/respaldo"}, "RebuildEmpresas", 2, {},
       {"Fallo en RebuildEmpresas\n", "rovalenti-update --restore \"@/respaldo\""}},
      {"no snapshot", {"--no-snapshot"}, "RebuildEmpresas", 2, {}, {"Fallo en RebuildEmpresas\n"}},
      {"dry run", {"--dry-run"}, "", 0, {"Simulación de la actualización: no se modificó nada", "Resultado: la actualización terminaría"}, {}},
      {"dry run of a failing run", {"--dry-run"}, "RemoveTmp", 3, {"se detendría en el paso 14 con el error: Fallo en RemoveTmp"}, {}},
      {"json log", {"--no-snapshot", "--log-json", "@/run.json"}, "", 0, {}, {}},
      {"restore of no snapshot", {"--restore", "@"}, "", 2, {}, {"El directorio @ no contiene un respaldo completo"}},
      {"restore with run options", {"--restore", "@", "--dry-run"}, "", 1, {}, {"--restore no admite otras opciones"}},
      {"both snapshot options", {"--no-snapshot", "--snapshot-dir", "@"}, "", 1, {}, {"--no-snapshot y --snapshot-dir se excluyen"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TInstallation inst;
    TempDir scratch;
    std::string folder = scratch.Path();
    // Drops the last character of Path(), its trailing separator, so that "@/respaldo" does not
    // produce a doubled separator.
    folder.pop_back();
    auto fill = [&](std::string text) {
      // Every '@' is replaced, and the search starts again each time, so `folder` must not itself
      // contain '@'.
      for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, folder);
      return text;
    };
    std::vector<std::string> args;
    for (const std::string& a : c.Args) args.push_back(fill(a));
    TRecordingForm form;
    form.DiarioDurable = false;
    form.FailAt = c.FailAt;
    TResult r = Command(form, args);
    EXPECT_EQ(r.Status, c.Status) << r.Err;
    for (const std::string& text : c.Out) EXPECT_NE(r.Out.find(fill(text)), std::string::npos) << r.Out;
    for (const std::string& text : c.Err) EXPECT_NE(r.Err.find(fill(text)), std::string::npos) << r.Err;
    // For the JSON log case, the only check is that the file was written and is not empty.
    if (std::string(c.Name) == "json log") {
      EXPECT_TRUE(std::filesystem::file_size(folder + "/run.json") > 0);
    }
  }

  // A snapshot taken by a run is restored by the command.
  TInstallation inst;
  // A file written before the snapshot, another file changed afterwards and a new file added
  // afterwards. The restore must bring back the old text and remove the new file, so it replaces
  // the folder rather than merging into it.
  inst.Write("Empre001/Data/a.txt", "antes");
  TempDir scratch;
  {
    TRecordingForm form;
    form.DiarioDurable = false;
    EXPECT_EQ(Command(form, {"--snapshot-dir", scratch.File("r")}).Status, 0);
  }
  inst.Write("Empre001/Data/a.txt", "después");
  inst.Write("Empre001/Data/b.txt", "nuevo");
  TRecordingForm form;
  TResult r = Command(form, {"--restore", scratch.File("r")});
  EXPECT_EQ(r.Status, 0) << r.Err;
  // `rfind(text, 0) == 0` checks that the output starts with the text.
  EXPECT_EQ(r.Out.rfind("Respaldo restaurado: ", 0), 0u) << r.Out;
  EXPECT_EQ(inst.Read("Empre001/Data/a.txt"), "antes");
  EXPECT_FALSE(inst.Exists("Empre001/Data/b.txt"));
  // A restore calls no step of the form.
  EXPECT_TRUE(form.Calls.empty());
}
}  // namespace
}  // namespace vorlex::test
