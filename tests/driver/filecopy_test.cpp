// The file routines every step shares: table and file copies, attribute
// clearing and deletion.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "driverfixture.h"

namespace vorlex::test {
namespace {

// A path that stat cannot read counts as not read-only, since the first test fails before the mode
// is looked at.
bool IsReadOnly(const std::string& disk) {
  struct stat st;
  return ::stat(disk.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR);
}

// Mode 0444 leaves the owner without write permission, which is what IsReadOnly checks.
void MakeReadOnly(const std::string& disk) { ::chmod(disk.c_str(), 0444); }

// Records the block-error dialogs.
class TDialogView : public TRovalentiView {
 public:
  // Holds each dialog message in the order shown, so a test can compare both the number of block
  // failures and their text.
  std::vector<std::string> Dialogs;
  void ShowBlockError(const std::string& message) override { Dialogs.push_back(message); }
};

// Every test gets a fresh installation, form and view. SetUp connects the view and replaces the
// copy routine's sleep with a recorder, so retries run at once and their pauses can be counted.
class CopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form.SetView(&view);
    form.CopyHooks.Sleep = [this](unsigned ms) { sleeps.push_back(ms); };
  }
  TInstallation inst;
  TUnitRovalenti4Form form;
  TDialogView view;
  std::vector<unsigned> sleeps;
};

TEST_F(CopyTest, TableCopyTakesItsThreeFilesAndMovesTheMeter) {
  // More than one buffer's worth, so the block loop goes round.
  const std::string data(TUnitRovalenti4Form::kCopyBufferSize * 2 + 17, 'd');
  inst.Write("Rovalenti22/Data/SClientes.dat", data);
  inst.Write("Rovalenti22/Data/SClientes.idx", "index");
  inst.Write("Rovalenti22/Data/SClientes.blb", "");
  // The target's index is longer than the new one, so reading back "index" shows the old bytes are
  // not left behind.
  inst.Write("Empre001/Data/SClientes.IDX", "an older and longer index file");
  // Starts the meter at a non-zero value so the 99 expected afterwards is seen to come from the
  // copy.
  form.Pb1.Position = 12;
  // The source directory and name differ in case and use backslashes, yet the files on disk are
  // found. With the flag set and FHasta 3, the target gets ".DAT", ".IDX" and ".BLB" added to its
  // base name.
  form.CopyFileEmpresas(3, "Rovalenti22\\DATA\\", "SCLIENTES", inst.Field() + "EMPRE001\\DATA\\SClientes",
                        true);
  EXPECT_EQ(inst.Read("Empre001/Data/SClientes.DAT"), data);
  EXPECT_EQ(inst.Read("Empre001/Data/SClientes.IDX"), "index");
  // A zero-length source still produces a zero-length target file.
  EXPECT_TRUE(inst.Exists("Empre001/Data/SClientes.BLB"));
  EXPECT_EQ(inst.Read("Empre001/Data/SClientes.BLB"), "");
  EXPECT_EQ(form.Pb1.Position, 99);
  EXPECT_EQ(form.StatusBar1[0].Text, "Copiando Archivo ... SCLIENTES");
  EXPECT_TRUE(view.Dialogs.empty());
}

TEST_F(CopyTest, SuffixesFollowTheExtensionFlag) {
  inst.Write("Src/Forms.sys", "f");
  inst.Write("Src/Forms.sys.IDX", "i");
  inst.Write("Src/Forms.sys.BLB", "b");
  // This file exists only to show that without the flag ".DAT" is never added.
  inst.Write("Src/Forms.sys.DAT", "never");
  inst.MakeDir("One");
  inst.MakeDir("Three");
  // FHasta 1 without the flag: the exact name only.
  form.CopyFileEmpresas(1, "SRC\\", "FORMS.SYS", "ONE\\Forms.sys", false);
  // FHasta 3 without the flag: the exact name, then with ".IDX" and ".BLB".
  form.CopyFileEmpresas(3, "SRC\\", "FORMS.SYS", "THREE\\Forms.sys", false);
  // No pass at all.
  form.CopyFileEmpresas(0, "SRC\\", "FORMS.SYS", "ZERO\\Forms.sys", false);
  EXPECT_EQ(inst.Read("One/Forms.sys"), "f");
  EXPECT_FALSE(inst.Exists("One/Forms.sys.IDX"));
  EXPECT_EQ(inst.Read("Three/Forms.sys"), "f");
  EXPECT_EQ(inst.Read("Three/Forms.sys.IDX"), "i");
  EXPECT_EQ(inst.Read("Three/Forms.sys.BLB"), "b");
  EXPECT_FALSE(inst.Exists("Three/Forms.sys.DAT"));
  EXPECT_FALSE(inst.Exists("Zero"));
}

TEST_F(CopyTest, MissingSourceIsSkippedAndAMissingTargetDirectoryEndsTheRun) {
  // A missing source is skipped without an error and leaves the meter where it was.
  form.CopyFileEmpresas(1, "Rovalenti22\\", "kwVista.Exe", "kwVista.Exe", false);
  EXPECT_FALSE(inst.Exists("kwVista.Exe"));
  EXPECT_EQ(form.Pb1.Position, 0);

  inst.Write("Rovalenti22/kwVista.exe", "v");
  // Once the source exists, a missing target directory raises ErrorHandles.
  EXPECT_THROW(form.CopyFileEmpresas(1, "Rovalenti22\\", "kwVista.Exe", "NoDir\\kwVista.Exe", false),
               ErrorHandles);
}

TEST_F(CopyTest, ReadOnlyTargetIsReplaced) {
  inst.Write("Rovalenti22/kwVista.exe", "new version");
  inst.Write("kwVista.Exe", "old");
  inst.Write("kwVista.IDX", "companion");
  MakeReadOnly(inst.Disk("kwVista.Exe"));
  MakeReadOnly(inst.Disk("kwVista.IDX"));
  // The target, its companion index and the source are all read-only before the copy.
  MakeReadOnly(inst.Disk("Rovalenti22/kwVista.exe"));
  form.CopyFileEmpresas(1, "Rovalenti22\\", "kwVista.Exe", inst.Field() + "kwVista.Exe", false);
  EXPECT_EQ(inst.Read("kwVista.Exe"), "new version");
  // The companion .IDX, which FHasta 1 never copies, also loses its read-only mode.
  EXPECT_FALSE(IsReadOnly(inst.Disk("kwVista.Exe")));
  EXPECT_FALSE(IsReadOnly(inst.Disk("kwVista.IDX")));
}

TEST_F(CopyTest, CopyOntoItselfKeepsTheFile) {
  inst.Write("Data/Tabla.dat", "precious");
  // Source and target name the same file in different case; the content survives, so the target is
  // not emptied before the source is read.
  form.CopyFileEmpresas(1, "DATA\\", "TABLA.DAT", inst.Field() + "Data\\Tabla.dat", false);
  EXPECT_EQ(inst.Read("Data/Tabla.dat"), "precious");
}

TEST_F(CopyTest, BlockErrorIsShownAndTheBlockTriedAgain) {
  // One buffer plus 100 bytes gives two blocks, so the hooks can fail only the second, the one at
  // offset > 0.
  const std::string data(TUnitRovalenti4Form::kCopyBufferSize + 100, 'x');
  inst.Write("Src/a.dat", data);
  struct Case {
    const char* Name;
    int FailingReads;
    int FailingWrites;
    bool ShortWrite;
  };
  const std::vector<Case> cases = {
      {"read fails once", 1, 0, false},
      {"write fails twice", 0, 2, false},
      {"short write", 0, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    view.Dialogs.clear();
    sleeps.clear();
    // Counters are reset for every case; the lambdas capture them by reference and count them
    // down.
    int reads = c.FailingReads, writes = c.FailingWrites;
    form.CopyHooks.ReadBlock = [&](os::File& f, int64_t off, void* buf, size_t n) -> int64_t {
      // The second block fails.
      if (off > 0 && reads > 0) return --reads, -5;
      return f.ReadAt(off, buf, n);
    };
    form.CopyHooks.WriteBlock = [&](os::File& f, int64_t off, const void* buf, size_t n) -> int64_t {
      if (off > 0 && writes > 0) {
        --writes;
        // A negative return marks a failed write; otherwise half the block is written and
        // reported, and the copy retries that block.
        if (!c.ShortWrite) return -28;
        f.WriteAt(off, buf, n / 2);
        return static_cast<int64_t>(n / 2);
      }
      return f.WriteAt(off, buf, n);
    };
    form.CopyFileEmpresas(1, "SRC\\", "A.DAT", "b.dat", false);
    EXPECT_EQ(inst.Read("b.dat"), data);
    // Each failure is answered by exactly one dialog and one pause before the block is tried
    // again.
    const size_t failures = c.FailingReads + c.FailingWrites;
    EXPECT_EQ(view.Dialogs, std::vector<std::string>(failures, "Error Copiando archivos de Conversion."));
    EXPECT_EQ(sleeps.size(), failures);
  }
}

TEST_F(CopyTest, BlockThatKeepsFailingEndsTheCopyWithAnError) {
  inst.Write("Src/a.dat", std::string(100, 'x'));
  // Every read fails, so the copy runs out of attempts.
  form.CopyHooks.ReadBlock = [](os::File&, int64_t, void*, size_t) -> int64_t { return -5; };
  try {
    form.CopyFileEmpresas(1, "SRC\\", "A.DAT", "b.dat", false);
    FAIL() << "no error";
  } catch (const ErrorHandles& e) {
    // rfind at position 0 checks that the error's text begins with the dialog message.
    EXPECT_EQ(std::string(e.what()).rfind("Error Copiando archivos de Conversion.", 0), 0u);
  }
  // One dialog per attempt but one fewer pause, because no pause follows the last attempt.
  EXPECT_EQ(view.Dialogs.size(), static_cast<size_t>(TUnitRovalenti4Form::kCopyBlockAttempts));
  EXPECT_EQ(sleeps.size(), static_cast<size_t>(TUnitRovalenti4Form::kCopyBlockAttempts - 1));
}

TEST_F(CopyTest, VerifyAtributosClearsTheTablesFilesAndIgnoresMissingOnes) {
  inst.Write("T.dat", "d");
  inst.Write("T.idx", "i");
  for (const char* f : {"T.dat", "T.idx"}) MakeReadOnly(inst.Disk(f));
  // Given the .DAT name, the table's .idx is cleared too; a name with no files raises nothing.
  form.VerifyAtributos("T.DAT");
  EXPECT_FALSE(IsReadOnly(inst.Disk("T.dat")));
  EXPECT_FALSE(IsReadOnly(inst.Disk("T.idx")));
  form.VerifyAtributos("Missing.dat");  // no error
}

TEST_F(CopyTest, EraseFileUpdateIgnoresErrors) {
  inst.Write("gone.exe", "x");
  form.EraseFileUpdate("GONE.EXE");
  EXPECT_FALSE(inst.Exists("gone.exe"));
  // Erasing a file that is already gone raises nothing.
  form.EraseFileUpdate("GONE.EXE");  // missing: no error
  inst.Write("held.exe", "x");
  os::File held;
  ASSERT_EQ(os::File::OpenExisting("held.exe", os::Access::Read, os::Share::Shared, held), 0);
  // A file held open is left in place, still without an error.
  form.EraseFileUpdate("held.exe");  // in use: stays, no error
  EXPECT_TRUE(inst.Exists("held.exe"));
}

}  // namespace
}  // namespace vorlex::test
