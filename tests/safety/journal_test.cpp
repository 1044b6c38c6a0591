// The run's journal: whatever part of a unit's changes was made before the
// process died, the next run puts every file back as it was before the unit;
// finished units are kept, with their state, for a run that takes the same
// directories and options.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "common/testutil.h"
#include "driver/Diario.h"
#include "driver/UnitRovalenti4.h"
#include "engine/platform/osfile.h"
#include "safetyfixture.h"

namespace vorlex::test {
namespace {

namespace fs = std::filesystem;

// Refuses the n-th change it is shown (counting from 1) and every one after
// it: the changes before it are made, as when the process dies there.
struct TCorte {
  int Limite;
  int Vistos = 0;
  static int Watch(void* context, os::Change, const std::string&, const std::string&) {
    auto& self = *static_cast<TCorte*>(context);
    return ++self.Vistos >= self.Limite ? EIO : 0;
  }
};

void Escribir(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Steps of a unit through the operating-system layer; the first that fails
// ends the unit, as an error or the end of the process would.
using TPaso = std::function<int(const std::string& dir, const std::string& otro)>;

int WriteAt(const std::string& path, int64_t offset, const std::string& text) {
  os::File f;
  if (int rc = os::File::OpenExisting(path, os::Access::ReadWrite, os::Share::Exclusive, f)) return rc;
  const int64_t put = f.WriteAt(offset, text.data(), text.size());
  return put < 0 ? static_cast<int>(-put) : 0;
}

int Create(const std::string& path, const std::string& text) {
  os::File f;
  if (int rc = os::File::CreateAlways(path, os::Share::Exclusive, f)) return rc;
  const int64_t put = f.WriteAt(0, text.data(), text.size());
  return put < 0 ? static_cast<int>(-put) : 0;
}

struct TEscenario {
  const char* Nombre;
  std::function<void(const std::string& dir)> Antes;  // the files before the unit
  std::vector<TPaso> Pasos;
};

std::vector<TEscenario> Escenarios() {
  auto base = [](const std::string& dir) {
    Escribir(dir + "/Datos/T.dat", "table data");
    Escribir(dir + "/Datos/T.idx", "table index");
    Escribir(dir + "/Datos/T.dup", "an earlier upgrade's leftover");
    Escribir(dir + "/Formas/FMASTER00.SYS", "linea 1\r\nlinea 2\r\n");
    Escribir(dir + "/viRerir.kw", std::string(300, 'k'));
    fs::create_directories(dir + "/Vacio");
  };
  return {
      {"in-place writes",
       base,
       {[](auto& d, auto&) { return WriteAt(d + "/Datos/T.dat", 6, "DATA, changed"); },
        [](auto& d, auto&) { return WriteAt(d + "/Datos/T.dat", 0, "TABLE"); },
        [](auto& d, auto&) {
          os::File f;
          if (int rc = os::File::OpenExisting(d + "/Datos/T.idx", os::Access::ReadWrite, os::Share::Exclusive, f))
            return rc;
          return f.Truncate(2);
        }}},
      {"new files and files created over",
       base,
       {[](auto& d, auto&) { return Create(d + "/Datos/Nueva.dat", "new"); },
        [](auto& d, auto&) { return Create(d + "/Formas/FMASTER00.SYS", "linea 1\r\nEnsamblados\r\nlinea 2\r\n"); },
        [](auto& d, auto&) { return WriteAt(d + "/Datos/Nueva.dat", 3, " and more"); }}},
      {"deletions",
       base,
       {[](auto& d, auto&) { return os::DeleteFile(d + "/viRerir.kw"); },
        [](auto& d, auto&) { return Create(d + "/Formas/Nuevo.SYS", "x"); },
        [](auto& d, auto&) { return os::DeleteFile(d + "/Formas/Nuevo.SYS"); },
        [](auto& d, auto&) { return os::DeleteFile(d + "/Formas/FMASTER00.SYS"); }}},
      {"renames, with changes between them",
       base,
       {[](auto& d, auto&) { return os::MoveFile(d + "/Datos/T.dat", d + "/Datos/A.dat"); },
        [](auto& d, auto&) { return WriteAt(d + "/Datos/A.dat", 0, "AAAAA"); },
        [](auto& d, auto&) { return os::MoveFile(d + "/Datos/A.dat", d + "/Formas/B.dat"); },
        [](auto& d, auto&) { return os::MoveFile(d + "/Datos/T.idx", d + "/Datos/T.ibk"); }}},
      // The exchange of an upgrade: the old files step aside, the new ones
      // made elsewhere come in, the table is repaired, and the old files go.
      {"a table exchanged for one made elsewhere",
       base,
       {[](auto&, auto& o) { return Create(o + "/~vx1.dat", "new table"); },
        [](auto& d, auto&) { return os::DeleteFile(d + "/Datos/T.dup"); },
        [](auto& d, auto&) { return os::MoveFile(d + "/Datos/T.dat", d + "/Datos/T.dup"); },
        [](auto& d, auto& o) { return os::MoveFile(o + "/~vx1.dat", d + "/Datos/T.dat"); },
        [](auto& d, auto&) { return WriteAt(d + "/Datos/T.dat", 0, "NEW"); },
        [](auto& d, auto&) { return os::DeleteFile(d + "/Datos/T.dup"); }}},
      {"copies over a file and into a new one",
       base,
       {[](auto& d, auto&) { return os::CopyFile(d + "/viRerir.kw", d + "/viRerir.Rec", true); },
        [](auto& d, auto&) { return os::CopyFile(d + "/Datos/T.idx", d + "/Datos/T.dat", false); }}},
      {"directories and attributes",
       base,
       {[](auto& d, auto&) { return os::ForceDirectories(d + "/Server/Sub"); },
        [](auto& d, auto&) { return Create(d + "/Server/Sub/kwServer.ini", "[x]"); },
        [](auto& d, auto&) { return os::RemoveDirectory(d + "/Vacio"); },
        [](auto& d, auto&) { return os::SetReadOnly(d + "/viRerir.kw", true); },
        [](auto& d, auto&) { return os::SetReadOnly(d + "/viRerir.kw", false); },
        [](auto& d, auto&) { return WriteAt(d + "/viRerir.kw", 0, "K"); }}},
  };
}

const std::set<std::string> kSinDiario = {kDirectorioDiario};

// Every prefix of every scenario: the unit is cut before its n-th change;
// the next run's recovery gives back the files as they were.
TEST(Journal, UndoesAnyPartOfAnUnfinishedUnit) {
  for (const TEscenario& e : Escenarios()) {
    for (int corte = 1;; ++corte) {
      SCOPED_TRACE(std::string(e.Nombre) + ", cut before change " + std::to_string(corte));
      TempDir dir, otro;
      const std::string inst = dir.Path() + "inst";
      e.Antes(inst);
      const auto antes = Arbol(inst);

      TCorte cut{corte};
      ASSERT_EQ(0, os::AddChangeWatcher({&TCorte::Watch, &cut}));
      bool completa = true;
      {
        TDiario diario(inst, false);
        diario.Recuperar("id");
        diario.Empezar("id", "");
        diario.Comenzar("13:Paso()");
        for (const TPaso& paso : e.Pasos) {
          if (paso(inst, otro.Path())) {
            completa = false;
            break;
          }
        }
        // The process ends here: the unit is never recorded as finished.
      }
      os::RemoveChangeWatcher({&TCorte::Watch, &cut});

      TDiario siguiente(inst, false);
      const TDiario::TPendiente pendiente = siguiente.Recuperar("id");
      EXPECT_TRUE(pendiente.Habia);
      EXPECT_EQ(pendiente.Unidad, "13:Paso()");
      EXPECT_EQ(Arbol(inst, kSinDiario), antes) << Diferencias(antes, Arbol(inst, kSinDiario));
      // Files made in another directory and left there are not the
      // company's; those moved in went back.
      if (completa) break;
    }
  }
}

TEST(Journal, KeepsFinishedUnitsWithTheirStateForTheSameRun) {
  TempDir dir;
  const std::string inst = dir.Path() + "inst";
  Escribir(inst + "/a.txt", "a");
  {
    TDiario diario(inst, false);
    EXPECT_FALSE(diario.Recuperar("id").Habia);
    diario.Empezar("id", "/respaldo");
    diario.Comenzar("2:Uno()");
    ASSERT_EQ(0, Create(inst + "/b.txt", "b"));
    diario.Terminar("2:Uno()", {{"ConfigAnterior", "1"}, {"resultado", "0"}});
    // A finished unit leaves no notes: its changes stay.
    EXPECT_TRUE(fs::is_empty(fs::path(inst) / kDirectorioDiario / "imagenes"));
    diario.Comenzar("3:Dos()");
    ASSERT_EQ(0, WriteAt(inst + "/a.txt", 0, "A"));
  }
  {
    TDiario diario(inst, false);
    const TDiario::TPendiente p = diario.Recuperar("id");
    EXPECT_TRUE(p.Reanuda);
    EXPECT_EQ(p.Hechas, 1);
    EXPECT_EQ(p.Respaldo, "/respaldo");
    ASSERT_NE(diario.Hecha("2:Uno()"), nullptr);
    EXPECT_EQ(diario.Hecha("2:Uno()")->at("ConfigAnterior"), "1");
    EXPECT_EQ(diario.Hecha("2:Uno()")->at("resultado"), "0");
    EXPECT_EQ(diario.Hecha("3:Dos()"), nullptr);
    EXPECT_EQ(Arbol(inst, kSinDiario), (std::map<std::string, std::string>{{"a.txt", "F 420 a"}, {"b.txt", "F 420 b"}}));
    diario.Empezar("id", "/otro");
    // The snapshot of the state before the update began is kept.
    EXPECT_EQ(diario.Respaldo(), "/respaldo");
  }
  {
    // Other directories or options: the unfinished unit is undone all the
    // same, but nothing of that run is kept.
    TDiario diario(inst, false);
    const TDiario::TPendiente p = diario.Recuperar("otra");
    EXPECT_TRUE(p.Habia);
    EXPECT_FALSE(p.Reanuda);
    diario.Empezar("otra", "");
    EXPECT_EQ(diario.Hecha("2:Uno()"), nullptr);
    diario.Cerrar();
  }
  EXPECT_FALSE(fs::exists(fs::path(inst) / kDirectorioDiario));
}

TEST(Journal, ADamagedOrHalfWrittenJournal) {
  TempDir dir;
  const std::string inst = dir.Path() + "inst";
  // A journal cut before its first line: no unit had begun.
  Escribir(inst + "/" + kDirectorioDiario + "/diario.txt", "ROVAL");
  {
    TDiario diario(inst, false);
    EXPECT_FALSE(diario.Recuperar("id").Habia);
  }
  EXPECT_FALSE(fs::exists(fs::path(inst) / kDirectorioDiario));
  // A note it does not know is not guessed at: the journal stays.
  Escribir(inst + "/" + kDirectorioDiario + "/diario.txt",
           "ROVALENTI-DIARIO 1\ninicio\tx\nidentidad\tid\nunidad\t2:Uno()\nraro\t/x\n");
  TDiario diario(inst, false);
  EXPECT_THROW(diario.Recuperar("id"), ErrorHandles);
  EXPECT_TRUE(fs::exists(fs::path(inst) / kDirectorioDiario / "diario.txt"));
}

// ---- a journal damaged or cut short --------------------------------------------------------------

std::string Leer(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A unit that dies after these changes, over an installation of three
// files: a new file, two files changed in place (each saved as an image), a
// file deleted, a mode changed.
struct TUnidadMuerta {
  TempDir Dir;
  std::string Inst = Dir.Path() + "inst";
  std::string Diario = Inst + "/" + kDirectorioDiario + "/diario.txt";
  std::map<std::string, std::string> Antes;

  TUnidadMuerta() {
    Escribir(Inst + "/A.dat", "the first table");
    Escribir(Inst + "/B.dat", "the second table");
    Escribir(Inst + "/D.dat", "a table the unit deletes");
    Antes = Arbol(Inst, kSinDiario);
    TDiario diario(Inst, false);
    diario.Recuperar("id");
    diario.Empezar("id", "");
    diario.Comenzar("13:Paso()");
    EXPECT_EQ(Create(Inst + "/C.dat", "new"), 0);
    EXPECT_EQ(WriteAt(Inst + "/A.dat", 0, "THE"), 0);
    EXPECT_EQ(WriteAt(Inst + "/B.dat", 0, "THE"), 0);
    EXPECT_EQ(os::DeleteFile(Inst + "/D.dat"), 0);
    EXPECT_EQ(os::SetReadOnly(Inst + "/A.dat", true), 0);
  }
};

// The journal with `from` replaced by `to` at its n-th place (from 0).
std::string Cambiar(std::string text, const std::string& from, const std::string& to, int n = 0) {
  size_t at = text.find(from);
  while (at != std::string::npos && n-- > 0) at = text.find(from, at + 1);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Damage to the journal's bytes (a disk fault, a stray write) must not
// steer the recovery: the file a note names changed into another file's
// name, an image number changed into another image's, a mode that is no
// octal number, two notes run together. Each is refused before anything is
// undone: every file, the journal's own included, stays as it was.
// (Without the checks, the first deleted B.dat, the second put B's image
// into A.dat and the third raised an error of another kind half-way.)
TEST(Journal, ADamagedJournalIsRefusedBeforeAnythingIsUndone) {
  const std::vector<std::pair<const char*, std::function<std::string(const std::string&)>>> danos = {
      {"a path changed", [](const std::string& t) { return Cambiar(t, "/C.dat", "/B.dat"); }},
      {"an image number changed", [](const std::string& t) { return Cambiar(t, "img\t0\t", "img\t1\t"); }},
      {"a mode that is no number", [](const std::string& t) { return Cambiar(t, "modo\t6", "modo\tx"); }},
      {"two notes run together", [](const std::string& t) { return Cambiar(t, "\nimg\t1", " img\t1"); }},
  };
  for (const auto& [nombre, danar] : danos) {
    SCOPED_TRACE(nombre);
    TUnidadMuerta u;
    const std::string original = Leer(u.Diario);
    const std::string danado = danar(original);
    ASSERT_NE(danado, original);
    Escribir(u.Diario, danado);
    const auto muerto = Arbol(u.Inst);
    TDiario siguiente(u.Inst, false);
    EXPECT_THROW(siguiente.Recuperar("id"), ErrorHandles);
    EXPECT_EQ(Arbol(u.Inst), muerto) << Diferencias(muerto, Arbol(u.Inst));
  }
}

// A journal cut short, as a power cut leaves it: a last note cut in its
// middle is not taken, and the notes before it are undone (the changes
// whose notes were lost stay: the snapshot is the way back from a power
// cut). An image cut short or lost with its note intact would be put back
// over the file: the recovery refuses instead, changing nothing. (Without
// the checks, the half note stopped every later run, and the image cut
// short was written over A.dat.)
TEST(Journal, AJournalOrAnImageCutShort) {
  {
    TUnidadMuerta u;
    const std::string original = Leer(u.Diario);
    // Cut in the note of B.dat's image, after its kind and number.
    const size_t second = original.find("img\t1\t");
    ASSERT_NE(second, std::string::npos);
    Escribir(u.Diario, original.substr(0, second + 5));
    TDiario siguiente(u.Inst, false);
    const TDiario::TPendiente pendiente = siguiente.Recuperar("id");
    EXPECT_TRUE(pendiente.Deshecha);
    auto esperado = u.Antes;
    esperado["B.dat"] = "F 420 THE second table";
    esperado.erase("D.dat");
    EXPECT_EQ(Arbol(u.Inst, kSinDiario), esperado) << Diferencias(esperado, Arbol(u.Inst, kSinDiario));
  }
  {
    TUnidadMuerta u;
    const std::string original = Leer(u.Diario);
    // Only a line's end lost: the note is whole and taken.
    ASSERT_EQ(original.back(), '\n');
    Escribir(u.Diario, original.substr(0, original.size() - 1));
    TDiario siguiente(u.Inst, false);
    siguiente.Recuperar("id");
    EXPECT_EQ(Arbol(u.Inst, kSinDiario), u.Antes) << Diferencias(u.Antes, Arbol(u.Inst, kSinDiario));
  }
  for (const bool perdida : {false, true}) {
    SCOPED_TRACE(perdida ? "an image lost" : "an image cut short");
    TUnidadMuerta u;
    const std::string imagen = u.Inst + "/" + kDirectorioDiario + "/imagenes/0";
    ASSERT_TRUE(fs::exists(imagen));
    if (perdida) fs::remove(imagen);
    else fs::resize_file(imagen, 4);
    const auto muerto = Arbol(u.Inst);
    TDiario siguiente(u.Inst, false);
    EXPECT_THROW(siguiente.Recuperar("id"), ErrorHandles);
    EXPECT_EQ(Arbol(u.Inst), muerto) << Diferencias(muerto, Arbol(u.Inst));
  }
}

}  // namespace
}  // namespace vorlex::test
