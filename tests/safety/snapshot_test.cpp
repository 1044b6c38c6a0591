// The snapshot taken before a real run and its restore: the zones a run
// writes, every byte back as it was, what the run created gone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "driver/Diario.h"
#include "driver/Respaldo.h"
#include "driver/driverfixture.h"
#include "safetyfixture.h"

namespace vorlex::test {
namespace {

namespace fs = std::filesystem;

// Strips trailing slashes from inst.Disk(rel) but keeps a lone "/", so the paths match the form in
// which ZonasDeLaActualizacion and TomarRespaldo return them; Disk(inst, "") is the installation
// root without its final slash.
std::string Disk(const TInstallation& inst, const std::string& rel) {
  std::string path = inst.Disk(rel);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The whole list of zones is compared, so the order and each zone's recursive flag must match as
// well as the paths.
TEST(Snapshot, ZonesAreWhatTheRunWrites) {
  struct Case {
    const char* Name;
    int Mode;
    std::vector<std::pair<std::string, bool>> Expected;  // relative path, recursive
  };
  const std::vector<Case> cases = {
      // The company directories hold the converter's directories below them;
      // the template tree is a zone of its own.
      {"server", 0,
       {{"", false},
        {"Server", true},
        {"Empre001/Tmp", true},
        {"Empre001/Data", true},
        {"Empre001/Historia", true},
        {"Empre001/UsersConfig", true},
        {"Empre001/FileConfig", true},
        {"Empre001/Configr", true},
        {"Rovalenti22", true},
        {"ROZOVO", false}}},
      // A station has no company directories; the converter's still count.
      {"client", 1,
       {{"", false},
        {"Server", true},
        {"Tmp", true},
        {"Rovalenti22", true},
        {"Empre001/FileConfig", false},
        {"Empre001/Data", false},
        {"Empre001/Tmp", false},
        {"ROZOVO", false},
        {"Empre001/Historia", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TInstallation inst;
    // Tmp at the root is made in both cases but appears as a zone only for the station, where
    // Empre001/Tmp becomes non-recursive instead.
    inst.MakeDir("ROZOVO");
    inst.MakeDir("Tmp");
    // The templates: the engine keeps lock files beside them.
    inst.MakeDir("Rovalenti22/DATA");
    TUnitRovalenti4Form form;
    form.FormCreate();
    // The mode is set as a user would set it, index and then click handler, before the zones are
    // read from the form.
    form.RadioGroup1.ItemIndex = c.Mode;
    form.RadioGroup1Click();
    std::vector<TZonaRespaldo> expected;
    for (const auto& [rel, recursive] : c.Expected) expected.push_back({Disk(inst, rel), recursive});
    EXPECT_EQ(ZonasDeLaActualizacion(form), expected);
  }
}

// The snapshot covers exactly the zones the run writes, and restoring it is checked against the
// tree byte by byte, with permissions and links included.
TEST(Snapshot, RestorePutsEveryByteBackAndRemovesWhatTheRunMade) {
  TInstallation inst;
  inst.Write("viRerir.kw", std::string(1000, 'k'));
  inst.Write("Empre001/Data/SClientes.dat", "clientes");
  inst.Write("Empre001/Data/Anulaciones/SMotivos.dat", "motivos");
  inst.Write("Empre001/Historia/Periodo_1/HIST_SDetalleInv.dat", "historia");
  inst.Write("Empre001/Tmp/borrar.tmp", "temporal");
  inst.Write("Empre001/UsersConfig/SCUSER00.SYS", "forma");
  ::chmod(inst.Disk("Empre001/UsersConfig/SCUSER00.SYS").c_str(), 0444);
  inst.Write("Rovalenti22/DATA/SMonedas.dat", "plantilla");
  TUnitRovalenti4Form form;
  form.FormCreate();
  const std::string dir = inst.Disk("snap");
  // The snapshot's own folder is left out of both trees, since it exists only after the snapshot
  // is taken.
  const auto before = Arbol(inst.Disk(""), {"snap"});

  const TResumenRespaldo taken = TomarRespaldo(ZonasDeLaActualizacion(form), Disk(inst, ""), dir);
  EXPECT_EQ(taken.Dir, Disk(inst, "snap"));
  EXPECT_EQ(taken.Files, 10);
  EXPECT_TRUE(fs::exists(fs::path(dir) / kManifiestoRespaldo));

  // What a run does: files changed, removed, added, directories made, a
  // read-only file replaced, a server directory installed, a journal left.
  inst.Write("viRerir.Rec", "copia");
  fs::remove(inst.Disk("viRerir.kw"));
  inst.Write("Empre001/Data/SClientes.dat", "CLIENTES, otro formato");
  inst.Write("Empre001/Data/SMonedas.dat", "nueva");
  fs::remove_all(inst.Disk("Empre001/Data/Anulaciones"));
  inst.Write("Empre001/Historia/Periodo_1/Nuevo/x.dat", "x");
  fs::remove(inst.Disk("Empre001/Tmp/borrar.tmp"));
  ::chmod(inst.Disk("Empre001/UsersConfig/SCUSER00.SYS").c_str(), 0644);
  inst.Write("Empre001/UsersConfig/SCUSER00.SYS", "forma parchada");
  inst.Write("Server/kwServer.ini", "[server]");
  inst.Write(std::string(kDirectorioDiario) + "/diario.txt", "ROVALENTI-DIARIO 1\n");
  inst.Write("Rovalenti22/DATA/vorlex.lck", "engine lock file");

  // A second restore over an already restored tree still restores every file and removes nothing,
  // so running the restore again is harmless.
  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE("restore " + std::to_string(pass));
    const TResumenRestauracion restored = RestaurarRespaldo(dir);
    EXPECT_EQ(restored.Restored, 10);
    // The first time: Rec, SMonedas, Nuevo/x.dat and Nuevo, Server, the
    // templates' lock file.
    EXPECT_EQ(restored.Removed, pass == 1 ? 6 : 0);
    const auto after = Arbol(inst.Disk(""), {"snap"});
    EXPECT_EQ(after, before) << Diferencias(before, after);
  }
}

// Each refused case raises ErrorHandles before anything is written.
TEST(Snapshot, RefusesWhatCannotBeASnapshot) {
  TInstallation inst;
  inst.Write("Empre001/Data/SClientes.dat", "clientes");
  inst.Write("lleno/x", "x");
  // The folder holds a manifest whose content is not a usable index, unlike "lleno", which has no
  // manifest at all.
  inst.Write("dañado/" + std::string(kManifiestoRespaldo), "ROVALENTI-RESPALDO 1\nZ\t0\n");
  TUnitRovalenti4Form form;
  form.FormCreate();
  const std::vector<TZonaRespaldo> zonas = ZonasDeLaActualizacion(form);
  struct Case {
    const char* Name;
    std::function<void()> Act;
    std::string Message;  // its start, UTF-8
  };
  const std::vector<Case> cases = {
      {"inside a directory the run writes", [&] { TomarRespaldo(zonas, Disk(inst, ""), inst.Disk("Empre001/Data/r")); },
       "El respaldo no puede guardarse dentro de un directorio que la actualización modifica : "},
      {"a folder with something in it", [&] { TomarRespaldo(zonas, Disk(inst, ""), inst.Disk("lleno")); },
       "El directorio del respaldo ya existe y no está vacío : "},
      {"no snapshot", [&] { RestaurarRespaldo(inst.Disk("lleno")); }, "El directorio "},
      {"a damaged index", [&] { RestaurarRespaldo(inst.Disk("dañado")); }, "El índice del respaldo "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      c.Act();
      ADD_FAILURE() << "no error";
    } catch (const ErrorHandles& e) {
      // The error text is CP1252 and is converted before comparing; rfind at position 0 checks
      // only that the message starts with the expected text.
      EXPECT_EQ(os::Cp1252ToUtf8(e.what()).rfind(c.Message, 0), 0u) << e.what();
    }
  }
  // Refusing a snapshot inside Data leaves no folder there and the data untouched.
  EXPECT_FALSE(inst.Exists("Empre001/Data/r"));
  EXPECT_EQ(inst.Read("Empre001/Data/SClientes.dat"), "clientes");
}

TEST(Snapshot, DefaultFolderIsBesideTheCompanyWithDateAndTime) {
  TInstallation inst;
  TUnitRovalenti4Form form;
  form.FormCreate();
  std::tm when{};
  when.tm_year = 2025 - 1900;
  when.tm_mon = 0;
  when.tm_mday = 31;
  when.tm_hour = 15;
  when.tm_min = 30;
  when.tm_sec = 5;
  when.tm_isdst = -1;
  // tm_isdst = -1 lets mktime decide daylight saving for local time, so the folder name reads
  // 20250131-153005 whatever the season.
  const std::time_t t = std::mktime(&when);
  EXPECT_EQ(DirectorioRespaldoPorOmision(form, t), Disk(inst, "Empre001-respaldo-20250131-153005"));
  inst.MakeDir("Empre001-respaldo-20250131-153005");
  inst.MakeDir("Empre001-respaldo-20250131-153005-2");
  // The base name and its "-2" form both exist, so the next free suffix, "-3", is taken.
  EXPECT_EQ(DirectorioRespaldoPorOmision(form, t), Disk(inst, "Empre001-respaldo-20250131-153005-3"));
  // A station has no company directory: inside the installation.
  form.RadioGroup1.ItemIndex = 1;
  form.RadioGroup1Click();
  // For a station the name has no company prefix and the folder sits directly in the installation.
  EXPECT_EQ(DirectorioRespaldoPorOmision(form, t), Disk(inst, "respaldo-20250131-153005"));
  EXPECT_EQ(TamanoLegible(1000), "1000 bytes");
  // 4617420 / 1048576 is about 4.40, shown with a decimal comma; a 1000-based division would give
  // 4,6 instead.
  EXPECT_EQ(TamanoLegible(4617420), "4,4 MB");
}

}  // namespace
}  // namespace vorlex::test
