// The directory's table list and the whole-table operations: names, open and
// create conflicts, rename, delete, index backups and the in-memory store.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/platform/osfile.h"
#include "tables/tabletest.h"

namespace vorlex::test {
namespace {

// Worked cases: spaces are trimmed and ".dat" is replaced whatever its case, but only when it is
// the last extension, so "cust.dat.dat" becomes "cust.dat.idx"; any other extension stays and the
// new one is appended, as in "orders.bak.dat"; an empty extension leaves the bare name.
TEST(EnsureFileExt, ReplacesOnlyTheDataExtension) {
  struct TCase {
    const char* Name;
    const char* Extension;
    const char* Expected;
  };
  const TCase cases[] = {
      {"orders", ".idx", "orders.idx"},
      {"orders.DAT", ".idx", "orders.idx"},
      {"orders.dat", ".dat", "orders.dat"},
      {"orders.bak", ".dat", "orders.bak.dat"},
      {"cust.v1", ".idx", "cust.v1.idx"},
      {"  cust  ", ".blb", "cust.blb"},
      {" cust.Dat ", ".ibk", "cust.ibk"},
      {"dir\\cust.dat", ".idx", "dir\\cust.idx"},
      {"cust.dat.dat", ".idx", "cust.dat.idx"},
      {"cust", "", "cust"},
  };
  for (const TCase& c : cases) EXPECT_EQ(EnsureFileExt(c.Name, ".dat", c.Extension), c.Expected) << c.Name;
}

using TablesDirectory = TableTest;

TEST_F(TablesDirectory, NamesWithAndWithoutTheDataExtensionAreOneTable) {
  CreateSample("orders", false);
  // The padded, upper-case name with ".dat" resolves to the same entry, so the use count rises to
  // 2 instead of a second table appearing.
  TDataTable& a = Open("orders", false);
  TDataTable& b = Open(" ORDERS.dat ", false);
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(a.FUseCount, 2);
  EXPECT_EQ(Directory->GetDataTableCount(), 1u);
  Close(b);
  // Closing one of the two uses leaves the table open until the last use is closed.
  EXPECT_TRUE(a.FIsOpen);
  Close(a);
  EXPECT_EQ(Directory->GetDataTableCount(), 0u);
  // orders.bak is another table, orders.bak.dat.
  CreateSample("orders.bak", false);
  EXPECT_TRUE(DiskFileExists(PathOf("orders.bak.dat")));
  EXPECT_TRUE(DiskFileExists(PathOf("orders.bak.idx")));
}

TEST_F(TablesDirectory, ExclusiveOpensConflict) {
  CreateSample("shared", false);
  TDataTable& shared = Open("shared", false);
  // While the table is open shared, exclusive opens, create, delete and rename over it are all
  // refused with VORLEX_OSEACCES.
  EXPECT_EQ(RaisedCode([&] { Open("shared", true); }), VORLEX_OSEACCES);
  EXPECT_EQ(RaisedCode([&] { Directory->CreateDataTable("shared", SampleTable(false)); }), VORLEX_OSEACCES);
  EXPECT_EQ(RaisedCode([&] { Directory->DeleteDataTable("shared"); }), VORLEX_OSEACCES);
  EXPECT_EQ(RaisedCode([&] { Directory->RenameDataTable("shared", "other"); }), VORLEX_OSEACCES);
  Close(shared);

  TDataTable& exclusive = Open("shared", true);
  EXPECT_EQ(RaisedCode([&] { Open("shared", false); }), VORLEX_OSEACCES);
  // The refused shared open does not raise the use count.
  EXPECT_EQ(exclusive.FUseCount, 1);
  Close(exclusive);

  // Another directory object (another session) on the same files is kept
  // out by the exclusive open of the files.
  TDataTable& again = Open("shared", true);
  TDataSession other(Engine);
  TDataDirectory& otherDirectory = other.OpenDirectory(Dir.Path());
  TOpenTableOptions options;
  EXPECT_EQ(RaisedCode([&] { otherDirectory.OpenDataTable("shared", "", options); }), VORLEX_OSEACCES);
  // The failed open leaves no entry in the other directory's list.
  EXPECT_EQ(otherDirectory.GetDataTableCount(), 0u);
  other.CloseDirectory(otherDirectory);
  Close(again);
}

TEST_F(TablesDirectory, SystemOpensDoNotCountAsUsers) {
  CreateSample("sys", false);
  TOpenTableOptions system;
  system.SystemOpen = true;
  system.Exclusive = true;
  TDataTable& table = Directory->OpenDataTable("sys", "", system);
  EXPECT_TRUE(table.FIsOpen);
  // A system open leaves the table open with a use count of 0.
  EXPECT_EQ(table.FUseCount, 0);
  Directory->CloseDataTable(table, false, true);
  EXPECT_EQ(Directory->GetDataTableCount(), 0u);
}

TEST_F(TablesDirectory, TableWithoutBlobFieldsDeletesCleanly) {
  CreateSample("noblob", false);
  // Without blob fields no .blb file is made, and deleting works without one.
  EXPECT_FALSE(DiskFileExists(PathOf("noblob.blb")));
  Directory->DeleteDataTable("noblob");
  EXPECT_FALSE(DiskFileExists(PathOf("noblob.dat")));
  EXPECT_FALSE(DiskFileExists(PathOf("noblob.idx")));

  CreateSample("withblob", true);
  // The upper-case name with its extension finds the same table, and the .blb file goes with it.
  Directory->DeleteDataTable("WITHBLOB.DAT");
  EXPECT_FALSE(DiskFileExists(PathOf("withblob.blb")));
  // A second delete raises VORLEX_OSENOENT because the files are gone.
  EXPECT_EQ(RaisedCode([&] { Directory->DeleteDataTable("withblob"); }), VORLEX_OSENOENT);
}

TEST_F(TablesDirectory, RenameMovesTheFilesWithOrWithoutBackupExtensions) {
  CreateSample("old", true);
  {
    TDataTable& table = Open("old");
    AppendRecord(table, 1, "moved");
    Close(table);
  }
  // A ".dat" on the new name is dropped, so all three files end up under "new".
  Directory->RenameDataTable("old", "new.dat");
  for (const char* ext : {".dat", ".idx", ".blb"}) {
    EXPECT_FALSE(DiskFileExists(PathOf(std::string("old") + ext)));
    EXPECT_TRUE(DiskFileExists(PathOf(std::string("new") + ext)));
  }
  {
    TDataTable& table = Open("new");
    EXPECT_EQ(NameAt(table, 1), "moved");
    Close(table);
  }
  // A backup of an earlier run is replaced.
  WriteWholeFile(PathOf("new.dbk"), {1, 2, 3});
  Directory->RenameDataTable("new", "new", true);
  for (const char* ext : {".dbk", ".ibk", ".bbk"}) EXPECT_TRUE(DiskFileExists(PathOf(std::string("new") + ext)));
  EXPECT_GT(ReadWholeFile(PathOf("new.dbk")).size(), 3u);
  EXPECT_FALSE(Directory->DataTableExists("new", false, false));

  // Without backup extensions an existing target is not overwritten.
  CreateSample("a", false);
  CreateSample("b", false);
  // The existing target "b" makes the rename fail, and the files of "a" are left where they were.
  EXPECT_EQ(RaisedCode([&] { Directory->RenameDataTable("a", "b"); }), VORLEX_OSEACCES);
  EXPECT_TRUE(DiskFileExists(PathOf("a.dat")));
  EXPECT_TRUE(DiskFileExists(PathOf("a.idx")));
}

TEST_F(TablesDirectory, IndexBackupAndRestore) {
  TempDir backupDir;
  TDataDirectory& backups = Session.OpenDirectory(backupDir.Path());
  CreateSample("indexed", false);
  TDataTable& table = Open("indexed");
  // The backup goes to the other directory and is named after the table with ".ibk".
  table.InternalBackupIndex(backups);
  EXPECT_TRUE(DiskFileExists(backupDir.File("indexed.ibk")));

  // Damage the index in memory and on disk, then restore it.
  table.FIndexFile->DeleteIndex(1, true);
  // The flush writes the dropped index to the files, so the restore has to come from the backup.
  table.FlushBuffers(false, false, false, false, false);
  EXPECT_EQ(table.FIndexFile->GetIndexCount(), 0);
  // Restoring from the backup directory moves the .ibk file next to the table.
  table.InternalRestoreIndex(backups, false, false);
  EXPECT_EQ(table.FIndexFile->GetIndexCount(), 1);
  EXPECT_EQ(table.FIndexFile->GetIndexDefinition(1).IndexName, "ByName");
  // The backup moved next to the table.
  EXPECT_FALSE(DiskFileExists(backupDir.File("indexed.ibk")));
  EXPECT_TRUE(DiskFileExists(PathOf("indexed.ibk")));

  // This restore, from the table's own directory with both flags set, leaves no .ibk behind, and
  // the reopen shows the restored index was written out.
  table.InternalRestoreIndex(*Directory, true, true);
  EXPECT_FALSE(DiskFileExists(PathOf("indexed.ibk")));
  Close(table);
  TDataTable& reopened = Open("indexed");
  EXPECT_EQ(reopened.FIndexFile->GetIndexCount(), 1);
  Close(reopened);
  Session.CloseDirectory(backups);
}

TEST_F(TablesDirectory, ExistenceListsAndTemporaryNames) {
  CreateSample("zeta", false);
  CreateSample("Alpha", true);
  WriteWholeFile(PathOf("notes.txt"), {1});
  std::vector<std::string> names;
  // Only .dat files are listed, without their extension, so notes.txt is skipped and the names
  // come back as "Alpha", "zeta".
  Directory->ListTableNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "zeta"}));

  EXPECT_TRUE(Directory->DataTableExists("zeta", false, false));
  EXPECT_TRUE(Directory->DataTableExists("ZETA.DAT", false, false));
  EXPECT_FALSE(Directory->DataTableExists("zeta", true, false));
  EXPECT_FALSE(Directory->DataTableExists("missing", false, false));
  TDataTable& table = Open("zeta");
  EXPECT_TRUE(Directory->DataTableExists("zeta", true, false));
  Close(table);

  const std::string first = Directory->GetTempDataTableName();
  EXPECT_EQ(os::ExtractFileExt(first), ".dat");
  // A table is created under the first temporary name, so the next name asked for must differ from
  // it.
  CreateSample(first, false);
  const std::string second = Directory->GetTempDataTableName();
  EXPECT_NE(second, first);
  EXPECT_FALSE(Directory->DataTableExists(second, false, true));
}

TEST_F(TablesDirectory, ReadOnlyDirectoryRefusesCreateRenameAndDelete) {
  CreateSample("fixed", false);
  Session.CloseDirectory(*Directory);
  // The directory is closed first and then reopened, so the read-only state is read when it opens.
  ASSERT_EQ(os::SetReadOnly(Dir.Path(), true), 0);
  Directory = &Session.OpenDirectory(Dir.Path());
  EXPECT_TRUE(Directory->FReadOnly);
  EXPECT_EQ(RaisedCode([&] { Directory->CreateDataTable("new", SampleTable(false)); }), VORLEX_OSEACCES);
  EXPECT_EQ(RaisedCode([&] { Directory->RenameDataTable("fixed", "other"); }), VORLEX_OSEACCES);
  EXPECT_EQ(RaisedCode([&] { Directory->DeleteDataTable("fixed"); }), VORLEX_OSEACCES);
  // A read-only directory still allows a shared open.
  TDataTable& table = Open("fixed", false);
  Close(table);
  Session.CloseDirectory(*Directory);
  // Write access is restored and the directory reopened, so the fixture's Directory is writable
  // again for the rest of the test.
  ASSERT_EQ(os::SetReadOnly(Dir.Path(), false), 0);
  Directory = &Session.OpenDirectory(Dir.Path());
  EXPECT_FALSE(Directory->FReadOnly);
}

TEST_F(TablesDirectory, KeptOpenTablesStayOpenUntilNeededOtherwise) {
  CreateSample("kept", false);
  // With FKeepTablesOpen set, closing the last use leaves the table open and in the list, and a
  // later open returns the same object.
  Directory->FKeepTablesOpen = true;
  TDataTable& table = Open("kept", false);
  Close(table);
  ASSERT_EQ(Directory->GetDataTableCount(), 1u);
  EXPECT_TRUE(table.FIsOpen);
  TDataTable& again = Open("kept", false);
  EXPECT_EQ(&again, &table);
  Close(again);
  // An exclusive request reopens it; deleting closes it first.
  TDataTable& exclusive = Open("kept", true);
  EXPECT_TRUE(exclusive.FExclusive);
  Close(exclusive);
  EXPECT_EQ(Directory->GetDataTableCount(), 0u);
  TDataTable& shared = Open("kept", false);
  Close(shared);
  Directory->DeleteDataTable("kept");
  EXPECT_FALSE(DiskFileExists(PathOf("kept.dat")));

  // A system open is a use like any other, even without a user count.
  CreateSample("system", false);
  TOpenTableOptions system;
  system.SystemOpen = true;
  TDataTable& internal = Directory->OpenDataTable("system", "", system);
  // Although the system open has no use count, it still blocks an exclusive open and a delete.
  EXPECT_EQ(RaisedCode([&] { Open("system", true); }), VORLEX_OSEACCES);
  EXPECT_EQ(RaisedCode([&] { Directory->DeleteDataTable("system"); }), VORLEX_OSEACCES);
  Directory->CloseDataTable(internal, false, true);
  EXPECT_EQ(Directory->GetDataTableCount(), 0u);
}

TEST_F(TablesDirectory, ClosingTheDirectoryWritesExclusiveTables) {
  CreateSample("pending", false);
  TDataTable& table = Open("pending");
  // The appended record is never closed or flushed by the test itself; the directory close has to
  // write it.
  AppendRecord(table, 5, "five");
  Session.CloseDirectory(*Directory);
  Directory = &Session.OpenDirectory(Dir.Path());
  TDataTable& reopened = Open("pending");
  EXPECT_EQ(reopened.GetDataHeader().RecordCount, 1);
  EXPECT_EQ(NameAt(reopened, 1), "five");
  Close(reopened);
}

TEST_F(TablesDirectory, MemoryTablesNeverTouchTheDisk) {
  const std::string cwd = os::GetCurrentDir();
  ASSERT_EQ(os::SetCurrentDir(Dir.Path()), 0);
  {
    // A directory named "memory" is kept in memory: it is writable and uses memory files instead
    // of disk files.
    TDataDirectory& memory = Session.OpenDirectory("memory");
    EXPECT_TRUE(memory.FInMemory);
    EXPECT_FALSE(memory.FReadOnly);
    TCreateTableParams params = SampleTable(true);
    TDataTable& created = memory.CreateDataTable("scratch", params);
    AppendRecord(created, 1, "in memory");
    memory.CloseDataTable(created, false, false);

    TOpenTableOptions options;
    options.Exclusive = true;
    TDataTable& table = memory.OpenDataTable("scratch", "", options);
    EXPECT_EQ(NameAt(table, 1), "in memory");
    // The in-memory table keeps its blob file across a close and reopen.
    EXPECT_TRUE(table.FBlobFile->FIsOpen);
    memory.CloseDataTable(table, false, false);

    std::vector<std::string> names;
    memory.ListTableNames(names);
    EXPECT_EQ(names, std::vector<std::string>{"scratch"});
    EXPECT_TRUE(memory.DataTableExists("scratch", false, false));
    memory.RenameDataTable("scratch", "renamed");
    EXPECT_TRUE(memory.DataTableExists("renamed", false, false));
    EXPECT_FALSE(memory.DataTableExists("scratch", false, false));
    // Rename, open and create stay in memory: no physical file is open, and at least three memory
    // files hold the data, index and blob files.
    EXPECT_EQ(Engine.PhysicalFileCount(), 0u);
    EXPECT_GE(Engine.MemoryFileCount(), 3u);
    memory.DeleteDataTable("renamed");
    // Deleting the table frees every memory file.
    EXPECT_EQ(Engine.MemoryFileCount(), 0u);
    Session.CloseDirectory(memory);
  }
  EXPECT_TRUE(os::FindFiles(Dir.Path() + "*", true).empty());
  ASSERT_EQ(os::SetCurrentDir(cwd), 0);
}

}  // namespace
}  // namespace vorlex::test
