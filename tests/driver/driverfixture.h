// Fixtures of the driver tests: a scratch installation directory laid out as
// the tool expects it, entered as the working directory for the length of a
// test, and a form that records the run's steps.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "driver/UnitRovalenti4.h"
#include "driver/VexorLibrary.h"
#include "engine/platform/osfile.h"

namespace vorlex::test {

inline void WriteFile(const std::string& diskPath, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(diskPath).parent_path());
  std::ofstream(diskPath, std::ios::binary) << text;
}

inline std::string ReadFile(const std::string& diskPath) {
  std::ifstream in(diskPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Enters a directory and goes back to the previous working directory after.
class TCwdGuard {
 public:
  explicit TCwdGuard(const std::string& dir) : FSaved(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~TCwdGuard() {
    std::error_code ec;
    std::filesystem::current_path(FSaved, ec);
  }
  TCwdGuard(const TCwdGuard&) = delete;
  TCwdGuard& operator=(const TCwdGuard&) = delete;

 private:
  std::filesystem::path FSaved;
};

// A server installation in a scratch directory that is also the working
// directory: the marker files and every company directory of the defaults,
// spelled in mixed case on disk as an installation copied from Windows is.
class TInstallation {
 public:
  TInstallation() : FCwd(FDir.Path()) {
    Write("viRerir.exe", "exe");
    for (const char* dir : {"Empre001/Tmp", "Empre001/Data", "Empre001/Historia", "Empre001/UsersConfig",
                            "Empre001/FileConfig", "Empre001/Configr", "Empre001/Reports"})
      MakeDir(dir);
    Write("Empre001/UsersConfig/Fmaster80.sys", "forms");
    Write("Empre001/FileConfig/SClientesConfig.dat", "config");
  }

  // Disk path of an entry ('/'-separated, relative to the installation).
  std::string Disk(const std::string& rel) const { return FDir.File(rel); }
  void Write(const std::string& rel, const std::string& text) const { WriteFile(Disk(rel), text); }
  std::string Read(const std::string& rel) const { return ReadFile(Disk(rel)); }
  bool Exists(const std::string& rel) const { return std::filesystem::exists(Disk(rel)); }
  void MakeDir(const std::string& rel) const { std::filesystem::create_directories(Disk(rel)); }
  void Remove(const std::string& rel) const { std::filesystem::remove_all(Disk(rel)); }

  // The installation as the form shows it: the working directory in the
  // product's spelling, upper case, with a trailing backslash.
  std::string Field() const { return UpperCase(os::GetCurrentDir()); }

 private:
  TempDir FDir;
  TCwdGuard FCwd;
};

// A form whose steps write their names (and the arguments that tell calls
// apart) into Calls. A step named in FailAt raises an ErrorHandles instead.
class TRecordingForm : public TUnitRovalenti4Form {
 public:
  std::vector<std::string> Calls;
  std::string FailAt;
  bool NewRebuildResult = false;
  // Runs inside UpdateTablesVORLEX, where the converter lets the window loop
  // run.
  std::function<void()> DuringConverter;

  void Step(const std::string& call) {
    Calls.push_back(call);
    std::string name = call.substr(0, call.find(':'));
    if (!FailAt.empty() && (call == FailAt || name == FailAt)) throw ErrorHandles("Fallo en " + call);
  }

  void CopiarPersonalizacion(const std::string& s, const std::string& t) override {
    Step("CopiarPersonalizacion:" + s + ">" + t);
  }
  void InstalacionInternacional() override {
    Step("InstalacionInternacional");
    TUnitRovalenti4Form::InstalacionInternacional();
  }
  void InitDirectorios() override {
    Step("InitDirectorios");
    TUnitRovalenti4Form::InitDirectorios();
  }
  void UpdateTablesVORLEX() override {
    Step("UpdateTablesVORLEX");
    if (DuringConverter) DuringConverter();
  }
  void RebuildEmpresas() override { Step("RebuildEmpresas"); }
  void CompararEstructurasEmpresa() override { Step("CompararEstructurasEmpresa"); }
  void UpdateUsuariosyPlantillas() override { Step("UpdateUsuariosyPlantillas"); }
  void RebuildFormasInventario(uint8_t index, uint8_t tipo, const std::string& file, const std::string& num,
                               const std::string& c1, const std::string& c2) override {
    Step("RebuildFormasInventario:" + std::to_string(index) + "/" + std::to_string(tipo) + "/" + file + "/" +
         num + "/" + os::Cp1252ToUtf8(c1) + "/" + os::Cp1252ToUtf8(c2));
  }
  void CopiarFormatoDeConceptosBancos(const std::string& ix) override {
    Step("CopiarFormatoDeConceptosBancos:" + ix);
  }
  void CopyVariablesFormatos(const std::string& ext) override { Step("CopyVariablesFormatos:" + ext); }
  void CompararConfiguracion() override { Step("CompararConfiguracion"); }
  void UpdateConfiguracion(uint8_t tipo) override { Step("UpdateConfiguracion:" + std::to_string(tipo)); }
  void CopyNuevosArchivos(const std::string& sufijo, const std::string& tipo, bool incR) override {
    Step("CopyNuevosArchivos:" + sufijo + "/" + tipo + "/" + (incR ? "true" : "false"));
  }
  void CompararEstructuras(const std::string& dir) override { Step("CompararEstructuras:" + dir); }
  bool NewRebuildUsuarios() override {
    Step("NewRebuildUsuarios");
    return NewRebuildResult;
  }
  void RebuildUsuarios() override { Step("RebuildUsuarios"); }
  void UpdateFixed() override { Step("UpdateFixed"); }
  void ChequearReconversion() override { Step("ChequearReconversion"); }
  void RemoveTmp() override { Step("RemoveTmp"); }
  void RebuildHistoricos() override { Step("RebuildHistoricos"); }
  void CopyFileEmpresas(uint8_t hasta, const std::string& path, const std::string& source,
                        const std::string& target, bool ext) override {
    Step("CopyFileEmpresas:" + path + source);
    TUnitRovalenti4Form::CopyFileEmpresas(hasta, path, source, target, ext);
  }
  void EraseFileUpdate(const std::string& name) override {
    Step("EraseFileUpdate:" + name);
    TUnitRovalenti4Form::EraseFileUpdate(name);
  }
  void ActualizarArchivoPersonalizacion() override { Step("ActualizarArchivoPersonalizacion"); }
  void CopiarDirectorioServer() override { Step("CopiarDirectorioServer"); }
  void RenamePersonalizacionReconversion() override { Step("RenamePersonalizacionReconversion"); }
};

}  // namespace vorlex::test
