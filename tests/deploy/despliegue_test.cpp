// Files the update puts in place: the customisation file through a run, the
// template converter, the temporary directory, the server directory, a client
// station's customisation record and the helper-program start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "deployfixture.h"
#include "driver/Programas.h"

namespace vorlex::test {
namespace {

using R = TUnitRovalenti4Form::TRunResult;
using F = TDirField;

// Length of the customisation record. The client tests show that a shorter source fails and a
// longer one is cut to this size.
constexpr size_t kRecord = 34810;

// Deterministic for each seed, so contents written with different seeds tell apart which copy
// ended up where.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen());
  return out;
}

TBytes Bytes(const std::string& s) { return TBytes(s.begin(), s.end()); }

// A server installation with the tables the run's steps of this unit open.
class DeployRunTest : public ::testing::Test {
 protected:
  // The run opens both of these tables through the data directory.
  void SetUp() override {
    form.FormCreate();
    form.AddTable(form.Dir(F::Datos) + "SSistema", sistema);
    form.AddTable(form.Dir(F::Datos) + "SCuentasxPagar.Dat", cuentas);
  }
  TInstallation inst;
  TDeployRunForm form;
  TFakeTable sistema = SistemaCompleto();
  TFakeTable cuentas = CuentasxPagar(true);
};

// ---- customisation file ------------------------------------------------------

TEST_F(DeployRunTest, OperatorsCustomisationIsInstalledAndTheSavedOneComesBackWhenTheConverterRemovesIt) {
  // The directory is given in upper case while the file on disk is in lower case, so the lookup of
  // the customisation file ignores letter case.
  const std::string installed = RandomBytes(kRecord, 1), custom = RandomBytes(kRecord, 2);
  inst.Write("viRerir.kw", installed);
  inst.Write("Personal/VIRERIR.KW", custom);
  form.Edit_Personalizacion.SetText(inst.Field() + "PERSONAL");

  // The converter's pass finds the operator's file installed, and removes it.
  std::string seenByConverter;
  form.DuringConverter = [&] {
    seenByConverter = inst.Read("viRerir.kw");
    std::filesystem::remove(inst.Disk("viRerir.kw"));
  };
  ASSERT_EQ(form.B_IniciarClick(), R::Completed);
  // While the converter runs, the operator's customisation is the installed file. After the
  // converter removes it, the saved installed copy comes back and no .Rec file remains.
  EXPECT_EQ(seenByConverter, custom);
  EXPECT_EQ(inst.Read("viRerir.kw"), installed);
  EXPECT_FALSE(inst.Exists("viRerir.Rec"));
}

// A trailing backslash is accepted. When the converter keeps the file, the customisation stays and
// the previous file is kept beside it as viRerir.Rec.
TEST_F(DeployRunTest, CustomisationKeptByTheConverterStaysWithItsSafetyCopyBeside) {
  const std::string installed = RandomBytes(kRecord, 1), custom = RandomBytes(kRecord, 2);
  inst.Write("viRerir.kw", installed);
  inst.Write("Personal/viRerir.kw", custom);
  form.Edit_Personalizacion.SetText(inst.Field() + "PERSONAL\\");
  ASSERT_EQ(form.B_IniciarClick(), R::Completed);
  EXPECT_EQ(inst.Read("viRerir.kw"), custom);
  EXPECT_EQ(inst.Read("viRerir.Rec"), installed);
}

// Each spelling resolves to the installation directory itself. A fresh form runs every time, and
// the .Rec file is removed first, so its presence afterwards shows that this run made the safety
// copy.
TEST_F(DeployRunTest, CustomisationDirectoryThatIsTheInstallationCopiesNothing) {
  const std::string installed = RandomBytes(kRecord, 3);
  for (const std::string& spelling : {inst.Field(), inst.Field() + ".", inst.Field() + "PERSONAL\\.."}) {
    SCOPED_TRACE(spelling);
    inst.Write("viRerir.kw", installed);
    inst.MakeDir("Personal");
    std::filesystem::remove(inst.Disk("viRerir.Rec"));
    TDeployRunForm run;
    run.FormCreate();
    run.AddTable(run.Dir(F::Datos) + "SSistema", sistema);
    run.AddTable(run.Dir(F::Datos) + "SCuentasxPagar.Dat", cuentas);
    run.Edit_Personalizacion.SetText(spelling);
    ASSERT_EQ(run.B_IniciarClick(), R::Completed);
    EXPECT_EQ(inst.Read("viRerir.kw"), installed);
    EXPECT_EQ(inst.Read("viRerir.Rec"), installed);
  }
}

// Sizes of 0 and on both sides of 5000 each end in an exact copy, and the larger old target is cut
// down to the source size. A missing source creates nothing and leaves the last kRecord-byte
// target untouched.
TEST(CopiarPersonalizacion, CopiesWholeFilesInBlocksAndLeavesMissingSourcesAlone) {
  TInstallation inst;
  TUnitRovalenti4Form form;
  for (size_t size : {size_t{0}, size_t{4999}, size_t{5000}, kRecord}) {
    SCOPED_TRACE(size);
    const std::string data = RandomBytes(size, static_cast<unsigned>(size));
    inst.Write("a.kw", data);
    inst.Write("b.kw", std::string(kRecord + 100, 'x'));
    form.CopiarPersonalizacion(inst.Field() + "A.KW", inst.Field() + "B.KW");
    EXPECT_EQ(inst.Read("b.kw"), data);
  }
  form.CopiarPersonalizacion(inst.Field() + "NADA.KW", inst.Field() + "B.KW");
  EXPECT_FALSE(inst.Exists("NADA.KW"));
  EXPECT_EQ(inst.Read("b.kw").size(), kRecord);
}

// A read-only target raises ErrorHandles and keeps its content.
TEST(CopiarPersonalizacion, ATargetThatCannotBeWrittenEndsTheStep) {
  TInstallation inst;
  TUnitRovalenti4Form form;
  inst.Write("a.kw", "nuevo");
  inst.Write("b.kw", "protegido");
  ::chmod(inst.Disk("b.kw").c_str(), 0444);
  EXPECT_THROW(form.CopiarPersonalizacion(inst.Field() + "a.kw", inst.Field() + "b.kw"), ErrorHandles);
  EXPECT_EQ(inst.Read("b.kw"), "protegido");
}

// ---- template converter -------------------------------------------------------

TEST_F(DeployRunTest, TemplateConverterStartsOnlyForPayablesWithoutTheNewField) {
  form.UpdateUsuariosyPlantillas();
  EXPECT_TRUE(form.Started.empty());
  ASSERT_EQ(form.Opened.size(), 1u);
  EXPECT_EQ(form.Opened[0].Path, form.Dir(F::Datos) + "SCuentasxPagar.Dat");
  EXPECT_EQ(form.Opened[0].Component, "TVerify");
  EXPECT_FALSE(cuentas.Active());

  TFakeTable old = CuentasxPagar(false);
  form.AddTable(form.Dir(F::Datos) + "SCuentasxPagar.Dat", old);
  form.UpdateUsuariosyPlantillas();
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(form.Started, (std::vector<P>{{"ConvertPlantillas.EXE", form.Dir(F::Datos)}}));
  EXPECT_FALSE(old.Active());
}

// Without the payables table the open raises EDatabaseError, the run stops at step 9, and no
// program is started.
TEST_F(DeployRunTest, MissingPayablesEndTheRunAtStepNine) {
  form.Tables.erase(UpperCase(form.Dir(F::Datos) + "SCuentasxPagar.Dat"));
  EXPECT_THROW(form.B_IniciarClick(), EDatabaseError);
  EXPECT_EQ(form.RunStep(), 9);
  EXPECT_TRUE(form.Started.empty());
}

// Item 1 with its click handler switches to a client station. With every table removed the run
// still completes and opens none.
TEST_F(DeployRunTest, ClientStationHasNoPayablesToLookAt) {
  form.RadioGroup1.ItemIndex = 1;
  form.RadioGroup1Click();
  inst.MakeDir("Tmp");
  form.Tables.clear();
  ASSERT_EQ(form.B_IniciarClick(), R::Completed);
  EXPECT_TRUE(form.Opened.empty());
}

// ---- temporary directory -------------------------------------------------------

TEST_F(DeployRunTest, TemporaryFilesGoExceptThoseInUseAndSubdirectoriesStay) {
  inst.Write("Empre001/Tmp/a.tmp", "a");
  inst.Write("Empre001/Tmp/SINEXT", "b");
  inst.Write("Empre001/Tmp/Lista.TXT", "c");
  inst.Write("Empre001/Tmp/abierto.dat", "en uso");
  inst.Write("Empre001/Tmp/.oculto", "h");
  inst.Write("Empre001/Tmp/Sub/dentro.tmp", "d");
  const std::string held = form.Dir(F::Temporal) + "ABIERTO.DAT";
  ChildProcess other([&] {
    // Another engine process keeps the file open for as long as it lives.
    auto* file = new os::File;
    return os::File::OpenExisting(held, os::Access::ReadWrite, os::Share::Shared, *file);
  });
  // Ready waits until the child has opened the file, so the run really finds it in use.
  ASSERT_EQ(other.Ready(), 0);

  ASSERT_EQ(form.B_IniciarClick(), R::Completed);
  EXPECT_TRUE(inst.Exists("Empre001/Tmp/abierto.dat"));
  for (const char* gone : {"a.tmp", "SINEXT", "Lista.TXT"})
    EXPECT_FALSE(inst.Exists("Empre001/Tmp/" + std::string(gone)));
  EXPECT_TRUE(inst.Exists("Empre001/Tmp/.oculto"));
  EXPECT_EQ(inst.Read("Empre001/Tmp/Sub/dentro.tmp"), "d");
  // The held file goes only after Finish, once the child process has ended.
  EXPECT_EQ(other.Finish(), 0);

  // Once the other process is gone, the next update removes it.
  form.Calls.clear();
  ASSERT_EQ(form.B_IniciarClick(), R::Completed);
  EXPECT_FALSE(inst.Exists("Empre001/Tmp/abierto.dat"));
}

// ---- server directory and station programs --------------------------------------

const char* const kServerFiles[] = {"kwServer.exe", "kwserver.lgb", "kwserver.log_", "kwServer.scb",
                                    "kwserver.log", "kwServer.ini", "kwServer.Scf"};

// Server templates are copied into Server, and the one removed beforehand is skipped without
// error. kwVista.exe is installed as kwVista.Exe, and ConvertPlantillas.exe is deleted from the
// installation.
TEST_F(DeployRunTest, ServerRunInstallsTheServerDirectoryAndTheStationProgram) {
  for (const char* name : kServerFiles) inst.Write(std::string("Rovalenti22/Server/") + name, name);
  inst.Remove("Rovalenti22/Server/kwserver.log_");  // a missing template is passed over
  inst.Write("Rovalenti22/kwVista.exe", "vista");
  inst.Write("ConvertPlantillas.exe", "x");
  ASSERT_EQ(form.B_IniciarClick(), R::Completed);
  for (const char* name : kServerFiles) {
    SCOPED_TRACE(name);
    if (std::string(name) == "kwserver.log_")
      EXPECT_FALSE(inst.Exists(std::string("Server/") + name));
    else
      EXPECT_EQ(inst.Read(std::string("Server/") + name), name);
  }
  EXPECT_EQ(inst.Read("kwVista.Exe"), "vista");
  EXPECT_FALSE(inst.Exists("ConvertPlantillas.exe"));
}

// An existing lower-case "server" directory counts as the server directory. Nothing is added to
// it, its read-only ini file is untouched, and no "Server" directory is created.
TEST_F(DeployRunTest, AnExistingServerDirectoryIsLeftAsItWas) {
  for (const char* name : kServerFiles) inst.Write(std::string("Rovalenti22/Server/") + name, "nuevo");
  inst.Write("server/kwServer.ini", "[mi configuracion]");
  ::chmod(inst.Disk("server/kwServer.ini").c_str(), 0444);
  ASSERT_EQ(form.B_IniciarClick(), R::Completed);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(inst.Disk("server")))
    names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"kwServer.ini"});
  EXPECT_EQ(inst.Read("server/kwServer.ini"), "[mi configuracion]");
  EXPECT_FALSE(inst.Exists("Server"));
}

// The third copy throws. The directory is then gone, not left with the first two files.
TEST(CopiarDirectorioServer, ACopyThatFailsLeavesNoHalfFilledDirectory) {
  class TFailingCopy : public TUnitRovalenti4Form {
   public:
    int Copies = 0;
    void CopyFileEmpresas(uint8_t hasta, const std::string& path, const std::string& source,
                          const std::string& target, bool ext) override {
      if (++Copies == 3) throw ErrorHandles("No se puede crear el archivo : " + target);
      TUnitRovalenti4Form::CopyFileEmpresas(hasta, path, source, target, ext);
    }
  };
  TInstallation inst;
  for (const char* name : kServerFiles) inst.Write(std::string("Rovalenti22/Server/") + name, name);
  TFailingCopy form;
  form.FormCreate();
  EXPECT_THROW(form.CopiarDirectorioServer(), ErrorHandles);
  EXPECT_FALSE(inst.Exists("Server"));
  // The next run installs it whole.
  form.Copies = 10;
  form.CopiarDirectorioServer();
  for (const char* name : kServerFiles) EXPECT_EQ(inst.Read(std::string("Server/") + name), name);
}

// ---- client station -----------------------------------------------------------------

class ClienteTest : public ::testing::Test {
 protected:
  // The station's registry is looked up beside the station, not in the server directory.
  void SetUp() override {
    // The station works in its own directory; the installation is on the
    // server.
    inst.MakeDir("Servidor");
    form.FormCreate();
    form.Edit_DirectorioKW.SetText(inst.Field() + "SERVIDOR");
    form.AddTable(inst.Field() + "SEmpresas.Dat", empresas);
  }
  TInstallation inst;
  TTablesForm form;
  // One row with code 1 and an old statistics blob, whose survival shows a failed update.
  TFakeTable empresas{{{"FE_CODIGO", ftInteger}, {"FE_ESTADISTICAS", ftBlob}},
                      {{int32_t{1}, Bytes("estadisticas viejas")}}};
};

// Only the first kRecord bytes of the server's file reach the station file and the FE_ESTADISTICAS
// blob. The row keeps its code, is posted once and closed, and the table is opened through
// SEmpresas.
TEST_F(ClienteTest, TheRecordReachesTheStationFileAndTheLocalRegistry) {
  const std::string record = RandomBytes(kRecord, 7);
  inst.Write("Servidor/viRerir.kw", record + "resto que no es del registro");
  inst.Write("viRerir.kw", "vieja");
  inst.Write("SEmpresas.dat", "tabla");
  form.ActualizarArchivoPersonalizacion();
  EXPECT_EQ(inst.Read("viRerir.kw"), record);
  EXPECT_EQ(empresas.Value("FE_ESTADISTICAS"), TVariant(Bytes(record)));
  EXPECT_EQ(empresas.Value("FE_CODIGO"), TVariant(int32_t{1}));
  EXPECT_EQ(empresas.Posts, 1);
  EXPECT_FALSE(empresas.Active());
  ASSERT_EQ(form.Opened.size(), 1u);
  EXPECT_EQ(form.Opened[0].Component, "SEmpresas");
}

// Without SEmpresas.dat on disk the registered table is never opened.
TEST_F(ClienteTest, WithoutALocalRegistryOnlyTheFileIsWritten) {
  const std::string record = RandomBytes(kRecord, 8);
  inst.Write("Servidor/viRerir.kw", record);
  form.ActualizarArchivoPersonalizacion();
  EXPECT_EQ(inst.Read("viRerir.kw"), record);
  EXPECT_TRUE(form.Opened.empty());
}

// When the station directory is the installation, the file is not copied, so its tail stays. The
// blob still gets only the first kRecord bytes.
TEST_F(ClienteTest, AStationRunFromTheInstallationKeepsItsFile) {
  const std::string record = RandomBytes(kRecord, 9) + "cola";
  inst.Write("viRerir.kw", record);
  inst.Write("SEmpresas.dat", "tabla");
  form.Edit_DirectorioKW.SetText(inst.Field());
  form.ActualizarArchivoPersonalizacion();
  EXPECT_EQ(inst.Read("viRerir.kw"), record);
  EXPECT_EQ(empresas.Value("FE_ESTADISTICAS"), TVariant(Bytes(record.substr(0, kRecord))));
}

// A file one byte short raises ErrorHandles before the station file is written or any table is
// opened.
TEST_F(ClienteTest, FailuresLeaveTheStationsFileAndRegistryAsTheyWere) {
  inst.Write("viRerir.kw", "vieja");
  inst.Write("SEmpresas.dat", "tabla");
  // A short customisation file holds no record.
  inst.Write("Servidor/viRerir.kw", std::string(kRecord - 1, 'r'));
  EXPECT_THROW(form.ActualizarArchivoPersonalizacion(), ErrorHandles);
  EXPECT_EQ(inst.Read("viRerir.kw"), "vieja");
  EXPECT_TRUE(form.Opened.empty());

  // A registry that refuses the record is closed with its edit dropped.
  inst.Write("Servidor/viRerir.kw", std::string(kRecord, 'r'));
  // The refused post raises EDatabaseError. The table ends closed, and the stored blob keeps its
  // old bytes because InternalPost stopped before touching Rows.
  empresas.FailPost = true;
  EXPECT_THROW(form.ActualizarArchivoPersonalizacion(), EDatabaseError);
  EXPECT_FALSE(empresas.Active());
  EXPECT_EQ(empresas.Value("FE_ESTADISTICAS"), TVariant(Bytes("estadisticas viejas")));
}

// In a client run the registry receives the record, the station's file stays as it was,
// kwSistema.exe is removed, and no server directory is installed.
TEST_F(DeployRunTest, ClientRunHandsTheRecordOverAndSwallowsItsErrors) {
  const std::string record = RandomBytes(kRecord, 10);
  TFakeTable registro{{{"FE_ESTADISTICAS", ftBlob}}, {{Bytes("x")}}};
  form.AddTable(inst.Field() + "SEmpresas.Dat", registro);
  inst.Write("SEmpresas.Dat", "tabla");
  inst.Write("viRerir.kw", record);
  inst.Write("kwSistema.exe", "programa viejo");
  inst.MakeDir("Tmp");
  form.RadioGroup1.ItemIndex = 1;
  form.RadioGroup1Click();
  ASSERT_EQ(form.B_IniciarClick(), R::Completed);
  EXPECT_EQ(registro.Value("FE_ESTADISTICAS"), TVariant(Bytes(record)));
  EXPECT_EQ(inst.Read("viRerir.kw"), record);
  EXPECT_FALSE(inst.Exists("kwSistema.exe"));
  EXPECT_FALSE(inst.Exists("Server/kwServer.exe"));

  // A registry that cannot be opened does not stop the run.
  form.Tables.clear();
  form.Calls.clear();
  EXPECT_EQ(form.B_IniciarClick(), R::Completed);
  EXPECT_TRUE(form.PanelBack.Visible);
}

// ---- helper programs ---------------------------------------------------------------

class ProgramasTest : public ::testing::Test {
 protected:
  // The test's bin directory comes first, and the system directories follow so that the script's
  // sh, sleep and printf are found. TearDown puts the saved PATH back.
  void SetUp() override {
    FSavedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin.Path() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override { setenv("PATH", FSavedPath.c_str(), 1); }

  // A program that waits for the file "go" beside it, then writes its
  // argument into "out" there.
  static void WriteProgram(const std::string& disk, const std::string& dir, bool executable = true) {
    // The script polls up to 400 times, 0.05 s apart, for "go", then writes its first argument
    // with no trailing newline.
    WriteFile(disk, "#!/bin/sh\nn=0\nwhile [ ! -f '" + dir +
                        "go' ] && [ $n -lt 400 ]; do sleep 0.05; n=$((n+1)); done\n"
                        "printf '%s' \"$1\" > '" +
                        dir + "out'\n");
    ::chmod(disk.c_str(), executable ? 0755 : 0644);
  }

  TInstallation inst;  // the working directory
  TempDir bin;
  std::string FSavedPath;
};

// The working directory is searched first and the PATH after it, ignoring letter case and passing
// over non-executable files. A hit in the working directory is returned as the bare name, a hit on
// the PATH as the full path, and a name with a directory part finds nothing.
TEST_F(ProgramasTest, ProgramsAreFoundInTheWorkingDirectoryThenAlongThePathInAnyCase) {
  EXPECT_EQ(BuscarPrograma("ConvertPlantillas.EXE"), "");
  WriteProgram(bin.File("convertplantillas.exe"), bin.Path());
  EXPECT_EQ(BuscarPrograma("ConvertPlantillas.EXE"), bin.File("convertplantillas.exe"));
  WriteProgram(inst.Disk("ConvertPlantillas.Exe"), inst.Disk(""), false);  // not executable
  EXPECT_EQ(BuscarPrograma("ConvertPlantillas.EXE"), bin.File("convertplantillas.exe"));
  WriteProgram(inst.Disk("CONVERTPLANTILLAS.EXE"), inst.Disk(""));
  EXPECT_EQ(BuscarPrograma("ConvertPlantillas.EXE"), "CONVERTPLANTILLAS.EXE");
  EXPECT_EQ(BuscarPrograma("otro\\ConvertPlantillas.EXE"), "");
}

// EjecutarPrograma returns false when the program is not found. When it is found, the call returns
// while the program is still waiting.
TEST_F(ProgramasTest, TheProgramRunsWithItsParameterWithoutBeingWaitedFor) {
  EXPECT_FALSE(EjecutarPrograma("ConvertPlantillas.EXE", "C:\\DATA\\"));
  WriteProgram(bin.File("convertplantillas.exe"), bin.Path());
  const std::string parameter = Ansi("C:\\KW\\EMPRE001\\DATA\\AÑO\\");
  ASSERT_TRUE(EjecutarPrograma("ConvertPlantillas.EXE", parameter));
  // It is still waiting for its go.
  EXPECT_FALSE(std::filesystem::exists(bin.File("out")));
  WriteFile(bin.File("go"), "");
  // Polls up to 400 times, 25 ms apart, for "out", then waits 50 ms more so that printf has
  // finished writing.
  for (int i = 0; i < 400 && !std::filesystem::exists(bin.File("out")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The argument was passed as Windows-1252 text and arrives at the program as UTF-8.
  EXPECT_EQ(ReadFile(bin.File("out")), "C:\\KW\\EMPRE001\\DATA\\AÑO\\");
}

}  // namespace
}  // namespace vorlex::test
