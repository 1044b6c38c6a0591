// Tables and directories taking their locks, with the other side of each
// lock in another process.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tablelocks/sites.h"

namespace vorlex::test {
namespace {

using TList = std::pair<int32_t, std::vector<std::string>>;

// ---- the lock file -------------------------------------------------------------------------

TEST(TableLockFile, FirstUseListsEveryTableAndLaterTablesAreAppended) {
  TempDir dir;
  for (const char* name : {"beta", "alpha", "gamma"}) MakeTable(dir.Path(), name, {});
  const std::string lockFile = dir.File("vorlex.lck");
  ASSERT_EQ(std::remove(lockFile.c_str()), 0);

  // Another process is the first to use the directory: every table is
  // listed, in listing order, and the table it opens gets its position.
  EXPECT_EQ(RunInChild([&] {
              Site site(dir.Path());
              TDataTable& beta = site.Open("beta");
              return beta.FDataTableLocks && beta.FDataTableLocks->FTableID == 2 ? 0 : 1;
            }),
            0);
  EXPECT_EQ(LockFileList(lockFile), (TList{1, {"alpha", "beta", "gamma"}}));

  // A table made later is appended when first opened shared; its other
  // names ("DELTA.dat") address the same entry.
  MakeTable(dir.Path(), "delta", {});
  EXPECT_EQ(LockFileList(lockFile), (TList{1, {"alpha", "beta", "gamma"}}));
  {
    Site site(dir.Path());
    TDataTable& delta = site.Open("delta");
    ASSERT_NE(delta.FDataTableLocks, nullptr);
    EXPECT_EQ(delta.FDataTableLocks->FTableID, 4);
    EXPECT_EQ(RunInChild([&] {
                Site other(dir.Path());
                return other.Open("DELTA.dat").FDataTableLocks->FTableID == 4 ? 0 : 1;
              }),
              0);
    // Exclusive opens are not listed.
    MakeTable(dir.Path(), "private", {});
    TDataTable& priv = site.Open("private", true);
    EXPECT_EQ(priv.FDataTableLocks, nullptr);
    site.Close(priv);
    site.Close(delta);
    // Nothing holds the lock file any more.
    EXPECT_EQ(site.Engine.PhysicalFileCount(), 0u);
  }
  EXPECT_EQ(LockFileList(lockFile), (TList{2, {"alpha", "beta", "gamma", "delta"}}));
}

TEST(TableLockFile, FullListRefusesAnotherTableAndLeavesNothingOpen) {
  TempDir dir;
  std::vector<std::string> names;
  for (int i = 1; i <= MAX_NUM_TABLES; ++i) names.push_back("t" + std::to_string(i));
  WriteLockFileList(dir.File("vorlex.lck"), 9, names);
  MakeTable(dir.Path(), "extra", {"x"});

  Site site(dir.Path());
  EXPECT_EQ(RaisedCode([&] { site.Open("extra"); }), VORLEX_DATABASEFULL);
  EXPECT_EQ(site.Directory->GetDataTableCount(), 0u);
  EXPECT_EQ(site.Engine.PhysicalFileCount(), 0u);
  // Exclusive use needs no entry.
  TDataTable& table = site.Open("extra", true);
  EXPECT_EQ(NameAt(table, 1), "x");
  site.Close(table);
  EXPECT_EQ(LockFileList(dir.File("vorlex.lck")), (TList{9, names}));
}

TEST(TableLockFile, DamagedListStopsOnlySharedOpens) {
  TempDir dir;
  MakeTable(dir.Path(), "stock", {"one"});
  std::vector<uint8_t> bytes = ReadWholeFile(dir.File("vorlex.lck"));
  // Cut the last two bytes of the list.
  bytes.erase(bytes.end() - 2, bytes.end());
  WriteWholeFile(dir.File("vorlex.lck"), bytes);

  Site site(dir.Path());
  EXPECT_FALSE(site.Directory->FReadOnly);
  EXPECT_EQ(RaisedCode([&] { site.Open("stock"); }), VORLEX_READERR);
  EXPECT_EQ(site.Engine.PhysicalFileCount(), 0u);
  TDataTable& table = site.Open("stock", true);
  EXPECT_EQ(NameAt(table, 1), "one");
  site.Close(table);
}

// In-memory tables are shared by the sessions of one engine; their lock file
// is a memory file made when a table is first opened shared.
TEST(TableLockFile, MemoryTablesLockBetweenSessions) {
  TDataEngine engine;
  TDataSession first(engine);
  TDataSession second(engine);
  second.FLockWait = 1;
  second.FLockRetries = 2;
  engine.FLockSettings.FReadLockRetries = 2;
  TDataDirectory& mine = first.OpenDirectory("Memory");
  TDataDirectory& theirs = second.OpenDirectory("memory");
  TDataTable& created = mine.CreateDataTable("scratch", SampleTable(false));
  AppendName(created, "one");
  mine.CloseDataTable(created, false, false);
  EXPECT_EQ(engine.MemoryFileCount(), 2u) << "no lock file while only used exclusively";

  TDataTable& table = mine.OpenDataTable("scratch", "", {});
  TDataTable& other = theirs.OpenDataTable("scratch", "", {});
  ASSERT_NE(table.FDataTableLocks, nullptr);
  EXPECT_EQ(other.FDataTableLocks->FTableID, table.FDataTableLocks->FTableID);
  table.LockRecord(1);
  EXPECT_EQ(RaisedCode([&] { other.LockRecord(1); }), VORLEX_RECLOCKFAILED);
  table.UnlockRecord(1);
  EXPECT_EQ(NameAt(other, 1), "one");
  WriteName(table, 1, "uno");
  EXPECT_TRUE(other.ReadLockTable());
  EXPECT_EQ(NameAt(other, 1), "uno");
  table.WriteLockTable();
  EXPECT_EQ(RaisedCode([&] { other.ReadLockTable(); }), VORLEX_READLOCK);
  table.WriteUnlockTable();
  theirs.CloseDataTable(other, false, false);
  mine.CloseDataTable(table, false, false);
  second.CloseDirectory(theirs);
  first.CloseDirectory(mine);
}

// Locking is disabled when the lock file cannot be made or cannot be
// written; the directory is then read-only.
TEST(TableLockFile, DirectoryWithoutUsableLockFileIsReadOnly) {
  struct Case {
    const char* What;
    bool DirectoryReadOnly;  // else the lock file is
  };
  for (const Case& c : {Case{"read-only directory without a lock file", true},
                        Case{"read-only lock file", false}}) {
    SCOPED_TRACE(c.What);
    TempDir dir;
    MakeTable(dir.Path(), "stock", {"one"});
    const std::string lockFile = dir.File("vorlex.lck");
    if (c.DirectoryReadOnly) {
      ASSERT_EQ(std::remove(lockFile.c_str()), 0);
    }
    const std::vector<uint8_t> lockBytes = ReadWholeFile(lockFile);
    {
      ReadOnlyScope readOnly(c.DirectoryReadOnly ? dir.Path() : lockFile);
      Site site(dir.Path());
      EXPECT_TRUE(site.Directory->FReadOnly);
      EXPECT_EQ(RaisedCode([&] { site.Directory->CreateDataTable("new", SampleTable(false)); }), VORLEX_OSEACCES);
      EXPECT_EQ(RaisedCode([&] { site.Directory->RenameDataTable("stock", "other"); }), VORLEX_OSEACCES);
      EXPECT_EQ(RaisedCode([&] { site.Directory->DeleteDataTable("stock"); }), VORLEX_OSEACCES);

      // Tables still open shared; their locks touch no file.
      TDataTable& table = site.Open("stock");
      ASSERT_NE(table.FDataTableLocks, nullptr);
      EXPECT_TRUE(table.FDataTableLocks->FDataDirectoryLocks.IsReadOnly());
      table.WriteLockTable();
      EXPECT_EQ(RunInChild([&] {
                  Site other(dir.Path());
                  TDataTable& t = other.Open("stock");
                  t.WriteLockTable();
                  return NameAt(t, 1) == "one" ? 0 : 1;
                }),
                0);
      table.WriteUnlockTable();
      site.Close(table);
    }
    EXPECT_EQ(ReadWholeFile(lockFile), lockBytes);
    EXPECT_EQ(DiskFileExists(lockFile), !c.DirectoryReadOnly);
    // Writable again, the directory is too.
    Site site(dir.Path());
    EXPECT_FALSE(site.Directory->FReadOnly);
  }
}

// ---- table read and write locks between processes ----------------------------------------------

TEST(TableLocks, ReadersShareAndAWriterWaitsForAllOfThem) {
  TempDir dir;
  MakeTable(dir.Path(), "stock", {"one"});
  auto reader = [&] {
    auto* site = new Site(dir.Path());  // kept until the process ends
    TDataTable& table = site->Open("stock");
    table.ReadLockTable();
    return table.FDataTableLocks->HasState(lsReadLocked) ? 0 : 1;
  };
  // 10: refused with 10227 and nothing left held; 0: obtained.
  auto writer = [&] {
    Site site(dir.Path());
    TDataTable& table = site.Open("stock");
    const uint16_t code = RaisedCode([&] { table.WriteLockTable(); });
    if (code == 0) {
      table.WriteUnlockTable();
      return 0;
    }
    return code == VORLEX_WRITELOCK && !table.FDataTableLocks->AnyState() ? 10 : 1;
  };

  ChildProcess first(reader);
  ChildProcess second(reader);
  ASSERT_EQ(first.Ready(), 0);
  ASSERT_EQ(second.Ready(), 0);
  EXPECT_EQ(RunInChild(writer), 10);
  EXPECT_EQ(first.Finish(), 0);
  EXPECT_EQ(RunInChild(writer), 10);
  EXPECT_EQ(second.Finish(), 0);
  EXPECT_EQ(RunInChild(writer), 0);

  // And readers are kept out while a writer holds the table (opening it
  // too, since the headers are read under the read lock).
  Site site(dir.Path());
  TDataTable& table = site.Open("stock");
  ChildProcess holder([&] {
    auto* other = new Site(dir.Path());
    other->Open("stock").WriteLockTable();
    return 0;
  });
  ASSERT_EQ(holder.Ready(), 0);
  EXPECT_EQ(RaisedCode([&] { Site(dir.Path()).Open("stock"); }), VORLEX_READLOCK);
  EXPECT_EQ(RaisedCode([&] { table.ReadLockTable(); }), VORLEX_READLOCK);
  EXPECT_FALSE(table.FDataTableLocks->AnyState());
  EXPECT_EQ(holder.Finish(), 0);
  EXPECT_EQ(NameAt(table, 1), "one");
}

TEST(TableLocks, AnotherProcessesWriteIsSeenAtTheNextLock) {
  TempDir dir;
  MakeTable(dir.Path(), "stock", {"one", "two"});
  Site site(dir.Path());
  TDataTable& table = site.Open("stock");
  auto writeInChild = [&](int32_t number, const std::string& name) {
    return RunInChild([&] {
      Site other(dir.Path());
      WriteName(other.Open("stock"), number, name);
      return 0;
    });
  };

  EXPECT_EQ(NameAt(table, 1), "one");
  ASSERT_NE(table.FDataFile->FindCachedBuffer(1), nullptr);
  const int32_t stamp = table.GetLastDataUpdateStamp();
  ASSERT_EQ(writeInChild(1, "uno"), 0);
  // Without a lock nothing is re-read: the cached record is still served.
  EXPECT_EQ(NameAt(table, 1), "one");
  // The next read lock re-reads the header, sees the new stamp and drops
  // the cached blocks.
  EXPECT_TRUE(table.ReadLockTable());
  EXPECT_NE(table.GetLastDataUpdateStamp(), stamp);
  EXPECT_EQ(table.FDataFile->FindCachedBuffer(1), nullptr);
  EXPECT_EQ(NameAt(table, 1), "uno");
  EXPECT_FALSE(table.ReadLockTable()) << "nothing changed since";
  table.ReadUnlockTable();

  // A cache miss takes the read lock itself: the fetch reports the change
  // (the caller starts over), and the lock stays with the caller.
  ASSERT_EQ(writeInChild(2, "dos"), 0);
  TRecord* record = nullptr;
  EXPECT_FALSE(table.GetRecord(nullptr, 2, false, READ_CURRENT, record));
  EXPECT_EQ(table.FDataFile->FindCachedBuffer(1), nullptr);
  EXPECT_TRUE(table.FDataTableLocks->HasState(lsReadLocked));
  ASSERT_TRUE(table.GetRecord(nullptr, 2, false, READ_CURRENT, record));
  EXPECT_EQ(GetStringField(record->Bytes(), NameField(table), ""), "dos");
  table.PutRecord(record);
  table.ReadUnlockTable();

  // The write lock detects as well.
  ASSERT_EQ(writeInChild(1, "eins"), 0);
  EXPECT_TRUE(table.WriteLockTable());
  table.WriteUnlockTable();
  EXPECT_EQ(NameAt(table, 1), "eins");
}

// ---- record, whole-table and semaphore locks -------------------------------------------------------

TEST(TableLocks, ClosingATableReleasesAllItsLocks) {
  struct Case {
    const char* What;
    bool Close;
    bool KeepTablesOpen;
  };
  for (const Case& c : {Case{"held", false, false}, Case{"closed", true, false},
                        Case{"closed, files kept open", true, true}}) {
    SCOPED_TRACE(c.What);
    TempDir dir;
    MakeTable(dir.Path(), "stock", {"one", "two"});
    ChildProcess holder([&] {
      auto* site = new Site(dir.Path());
      site->Directory->FKeepTablesOpen = c.KeepTablesOpen;
      TDataTable& table = site->Open("stock");
      table.LockRecord(2);
      if (!table.LockSemaphore(5)) return 2;
      table.ReadLockTable();
      if (c.Close) site->Close(table);
      if (c.KeepTablesOpen && !table.FIsOpen) return 3;
      return 0;
    });
    ASSERT_EQ(holder.Ready(), 0);

    const bool released = c.Close;
    Site site(dir.Path());
    TDataTable& table = site.Open("stock");
    EXPECT_EQ(RaisedCode([&] { table.WriteLockTable(); }), released ? 0 : VORLEX_WRITELOCK);
    table.WriteUnlockTable();
    EXPECT_EQ(RaisedCode([&] { table.LockRecord(2); }), released ? 0 : VORLEX_RECLOCKFAILED);
    if (table.RecordIsLocked(2)) table.UnlockRecord(2);
    EXPECT_EQ(table.LockSemaphore(5), released);
    EXPECT_EQ(RaisedCode([&] { table.LockTable(); }), released ? 0 : VORLEX_LOCKED);
    EXPECT_EQ(holder.Finish(), 0);
  }
}

TEST(TableLocks, RecordTableAndSemaphoreLocksOfATable) {
  TempDir dir;
  MakeTable(dir.Path(), "stock", {"one", "two"});
  Site site(dir.Path());
  TDataTable& table = site.Open("stock");

  table.LockRecord(1);
  EXPECT_TRUE(table.RecordIsLocked(1));
  EXPECT_TRUE(table.CheckForRecordLock());
  EXPECT_EQ(RaisedCode([&] { table.LockRecord(1); }), VORLEX_RECLOCKFAILED);
  EXPECT_EQ(RaisedCode([&] { table.LockRecord(0); }), VORLEX_RECLOCKFAILED);
  EXPECT_EQ(RaisedCode([&] { table.LockTable(); }), VORLEX_LOCKED);
  EXPECT_EQ(RaisedCode([&] { table.UnlockRecord(2); }), VORLEX_UNLOCKFAILED);
  // Another session of this engine sees the record locked too.
  {
    TDataSession session(site.Engine);
    session.FLockWait = 1;
    session.FLockRetries = 2;
    TDataDirectory& directory = session.OpenDirectory(dir.Path());
    TDataTable& otherTable = directory.OpenDataTable("stock", "", {});
    EXPECT_EQ(RaisedCode([&] { otherTable.LockRecord(1); }), VORLEX_RECLOCKFAILED);
    EXPECT_EQ(RaisedCode([&] { otherTable.LockRecord(2); }), 0);
    otherTable.UnlockRecord(2);
    session.CloseDirectory(directory);
  }
  table.UnlockRecord(1);
  EXPECT_FALSE(table.CheckForRecordLock());

  table.LockTable();
  EXPECT_TRUE(table.TableIsLocked());
  EXPECT_FALSE(table.LockRecord(2)) << "the whole-table lock covers every record";
  table.UnlockTable();
  EXPECT_EQ(RaisedCode([&] { table.UnlockTable(); }), VORLEX_UNLOCKFAILED);

  EXPECT_FALSE(table.LockSemaphore(0));
  EXPECT_FALSE(table.LockSemaphore(SEMAPHORE_COUNT + 1));
  EXPECT_TRUE(table.LockSemaphore(SEMAPHORE_COUNT));
  EXPECT_TRUE(table.UnlockSemaphore(SEMAPHORE_COUNT));
  EXPECT_FALSE(table.UnlockSemaphore(SEMAPHORE_COUNT));

  // An exclusive table has no lock-file entry, but its records lock.
  site.Close(table);
  TDataTable& exclusive = site.Open("stock", true);
  EXPECT_EQ(exclusive.FDataTableLocks, nullptr);
  EXPECT_FALSE(exclusive.ReadLockTable());
  exclusive.LockRecord(2);
  EXPECT_EQ(RaisedCode([&] { exclusive.LockRecord(2); }), VORLEX_RECLOCKFAILED);
  exclusive.UnlockAll(false);
  EXPECT_FALSE(exclusive.CheckForRecordLock());
  site.Close(exclusive);
}

// ---- whole-table scans -----------------------------------------------------------------------------

TEST(TableLocks, ScanLetsWritersInAtItsCadence) {
  TempDir dir;
  MakeTable(dir.Path(), "stock", {"one"});
  Site site(dir.Path());
  TDataTable& table = site.Open("stock");
  const std::pair<int64_t, int64_t> intervals[] = {{0, 1}, {99, 1}, {250, 2}, {10000, 100}};
  for (const auto& [records, interval] : intervals) {
    EXPECT_EQ(table.GetReadLockReleaseInterval(records), interval) << records << " records";
  }

  TReadLockCadence cadence(table, 250);
  table.ReadLockTable();
  EXPECT_FALSE(cadence.RecordVisited());
  EXPECT_TRUE(table.FDataTableLocks->HasState(lsReadLocked));
  EXPECT_TRUE(cadence.RecordVisited());
  EXPECT_FALSE(table.FDataTableLocks->HasState(lsReadLocked));
  // Released, a writer gets in before the scan reads on.
  EXPECT_EQ(RunInChild([&] {
              Site other(dir.Path());
              WriteName(other.Open("stock"), 1, "uno");
              return 0;
            }),
            0);
  EXPECT_EQ(NameAt(table, 1), "uno");

  site.Engine.FLockSettings.FMaxReadLockCount = 10;
  EXPECT_EQ(table.GetReadLockReleaseInterval(250), 25);
}

}  // namespace
}  // namespace vorlex::test
