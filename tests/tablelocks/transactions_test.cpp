// Transactions of a directory and its tables, checked from other processes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tablelocks/sites.h"

namespace vorlex::test {
namespace {

// What another process finds: 0 when it obtains the lock, 1 when refused.
int OtherLocksRecord(const std::string& path, const std::string& table, int32_t number) {
  // The child opens its own Site on the same directory, so its lock request is decided by what the
  // files show to a separate process and not by this process's in-memory state; any nonzero code
  // raised by RaisedCode counts as a refusal.
  return RunInChild([&] {
    Site other(path);
    return RaisedCode([&] { other.Open(table).LockRecord(number); }) == 0 ? 0 : 1;
  });
}

// Same check as OtherLocksRecord but for the table write lock: 0 when another process could take
// it, 1 when any error code is raised.
int OtherWriteLocks(const std::string& path, const std::string& table) {
  return RunInChild([&] {
    Site other(path);
    return RaisedCode([&] { other.Open(table).WriteLockTable(); }) == 0 ? 0 : 1;
  });
}

// The name another process reads from the files (0) or a failure (1).
int OtherReads(const std::string& path, const std::string& table, int32_t number, const std::string& expected) {
  // The child reads through a fresh Site, so it sees what has reached the files, not changes this
  // process still holds inside a transaction.
  return RunInChild([&] {
    Site other(path);
    return NameAt(other.Open(table), number) == expected ? 0 : 1;
  });
}

// One way to run and end a transaction: Restricted picks a named table list over the whole
// directory, and Commit picks commit over rollback.
struct EndCase {
  const char* What;
  bool Restricted;
  bool Commit;
};
// The four entries cover every combination, so each test looping over them checks both scopes with
// both endings.
const EndCase kEndCases[] = {
    {"table list, commit", true, true},
    {"table list, rollback", true, false},
    {"whole directory, commit", false, true},
    {"whole directory, rollback", false, false},
};

// An empty list starts the transaction over the whole directory; the restricted cases name only
// "stock".
std::vector<std::string> TablesOf(const EndCase& c) {
  return c.Restricted ? std::vector<std::string>{"stock"} : std::vector<std::string>{};
}

void EndTransaction(TDataDirectory& directory, const EndCase& c) {
  if (c.Commit) {
    directory.CommitTransaction();
  } else {
    directory.RollbackTransaction();
  }
}

// Inside a transaction an unlock only clears the caller's own view of the record lock; the lock
// stays held on disk until the transaction ends, for both scopes and both endings.
TEST(TableTransactions, UnlockedRecordStaysLockedUntilTheTransactionEnds) {
  for (const EndCase& c : kEndCases) {
    SCOPED_TRACE(c.What);
    TempDir dir;
    MakeTable(dir.Path(), "stock", {"one", "two"});
    Site site(dir.Path());
    TDataTable& table = site.Open("stock");
    site.Directory->StartTransaction(TablesOf(c));
    ASSERT_TRUE(site.Directory->InTransaction());
    ASSERT_TRUE(table.FInTransaction);

    table.LockRecord(1);
    table.UnlockRecord(1);
    // RecordIsLocked reports false after the unlock while CheckForTransactionRecordLock still
    // reports the held lock, so a caller can tell the two apart.
    EXPECT_FALSE(table.RecordIsLocked(1));
    EXPECT_TRUE(table.CheckForTransactionRecordLock());
    EXPECT_EQ(OtherLocksRecord(dir.Path(), "stock", 1), 1);
    // Only record 1 is held, so the other process can still lock record 2.
    EXPECT_EQ(OtherLocksRecord(dir.Path(), "stock", 2), 0);
    // No other process writes while the transaction holds the table.
    EXPECT_EQ(OtherWriteLocks(dir.Path(), "stock"), 1);
    // The record lock taken again belongs to the caller once more.
    table.LockRecord(1);
    EXPECT_TRUE(table.RecordIsLocked(1));
    table.UnlockRecord(1);

    // After commit or rollback every lock the transaction held is released, so the other process
    // gets both the record and the table write lock.
    EndTransaction(*site.Directory, c);
    EXPECT_FALSE(site.Directory->InTransaction());
    EXPECT_FALSE(table.FInTransaction);
    EXPECT_FALSE(table.CheckForTransactionRecordLock());
    EXPECT_EQ(OtherLocksRecord(dir.Path(), "stock", 1), 0);
    EXPECT_EQ(OtherWriteLocks(dir.Path(), "stock"), 0);
  }
}

TEST(TableTransactions, CommitWritesAndRollbackDiscardsTheChanges) {
  for (const EndCase& c : kEndCases) {
    SCOPED_TRACE(c.What);
    TempDir dir;
    MakeTable(dir.Path(), "stock", {"one"});
    Site site(dir.Path());
    TDataTable& table = site.Open("stock");
    const int32_t stamp = table.GetLastDataUpdateStamp();
    site.Directory->StartTransaction(TablesOf(c));

    // Inside the transaction a flush only moves the stamps.
    WriteName(table, 1, "changed");
    // The append runs under the table write lock, which is released again before the transaction
    // ends.
    table.WriteLockTable();
    AppendName(table, "added");
    table.FlushBuffers(false, true, false, false, false);
    table.WriteUnlockTable();
    EXPECT_NE(table.GetLastDataUpdateStamp(), stamp);
    EXPECT_EQ(NameAt(table, 1), "changed");
    // The other process still reads the old name, so nothing from inside the transaction has
    // reached the files yet.
    EXPECT_EQ(OtherReads(dir.Path(), "stock", 1, "one"), 0);

    EndTransaction(*site.Directory, c);
    const std::string expected = c.Commit ? "changed" : "one";
    EXPECT_EQ(NameAt(table, 1), expected);
    // Worked numbers: the table starts with one record and "added" makes two on commit;
    // NextEndingRecord stays one past the last record, 3 after commit and 2 after rollback.
    EXPECT_EQ(table.GetDataHeader().RecordCount, c.Commit ? 2 : 1);
    EXPECT_EQ(table.GetDataHeader().NextEndingRecord, c.Commit ? 3 : 2);
    EXPECT_EQ(OtherReads(dir.Path(), "stock", 1, expected), 0);
    if (c.Commit) {
      EXPECT_EQ(OtherReads(dir.Path(), "stock", 2, "added"), 0);
    }
  }
}

// Locks inside the transaction detect nothing (that would drop its
// changes): what other processes wrote before is seen when it starts.
TEST(TableTransactions, StartSeesWhatOthersWroteBefore) {
  for (bool restricted : {true, false}) {
    SCOPED_TRACE(restricted ? "table list" : "whole directory");
    TempDir dir;
    MakeTable(dir.Path(), "stock", {"one", "two"});
    Site site(dir.Path());
    TDataTable& table = site.Open("stock");
    EXPECT_EQ(NameAt(table, 1), "one");
    // The child writes outside any transaction and exits before the parent starts its own.
    ASSERT_EQ(RunInChild([&] {
                Site other(dir.Path());
                WriteName(other.Open("stock"), 1, "theirs");
                return 0;
              }),
              0);
    site.Directory->StartTransaction(restricted ? std::vector<std::string>{"stock"} : std::vector<std::string>{});
    EXPECT_EQ(NameAt(table, 1), "theirs");
    WriteName(table, 2, "ours");
    site.Directory->CommitTransaction();
    EXPECT_EQ(OtherReads(dir.Path(), "stock", 1, "theirs"), 0);
    EXPECT_EQ(OtherReads(dir.Path(), "stock", 2, "ours"), 0);
  }
}

// CommitTransaction(true, false) writes the changes out but leaves the table in the transaction
// and still locked against writers elsewhere.
TEST(TableTransactions, CommitWithoutReleasingKeepsTheTransactionOpen) {
  TempDir dir;
  MakeTable(dir.Path(), "stock", {"one"});
  Site site(dir.Path());
  TDataTable& table = site.Open("stock");
  site.Directory->StartTransaction({"stock"});
  WriteName(table, 1, "first");
  site.Directory->CommitTransaction(true, false);
  EXPECT_TRUE(table.FInTransaction);
  EXPECT_EQ(OtherReads(dir.Path(), "stock", 1, "first"), 0);
  EXPECT_EQ(OtherWriteLocks(dir.Path(), "stock"), 1);
  // What follows is still the transaction's.
  WriteName(table, 1, "second");
  // The rollback goes back to the state of the partial commit, "first", and not to the original
  // "one".
  site.Directory->RollbackTransaction();
  EXPECT_EQ(NameAt(table, 1), "first");
  EXPECT_EQ(OtherWriteLocks(dir.Path(), "stock"), 0);
}

// A transaction that cannot take every table gives back what it took.
TEST(TableTransactions, FailedStartLeavesNoLockBehind) {
  TempDir dir;
  MakeTable(dir.Path(), "alpha", {"a"});
  MakeTable(dir.Path(), "beta", {"b"});
  {
    ChildProcess holder([&] {
      // The Site is made with new so it outlives the lambda; destroying it would close the
      // directory, and closing rolls the transaction back (see ClosingTheDirectoryRollsBack).
      auto* site = new Site(dir.Path());
      site->Directory->StartTransaction({"beta"});
      return site->Directory->InTransaction() ? 0 : 1;
    });
    // The child must report that its transaction over beta started before the parent tries to take
    // beta.
    ASSERT_EQ(holder.Ready(), 0);

    Site site(dir.Path());
    // alpha (identifier 1) starts first, beta is refused.
    EXPECT_EQ(RaisedCode([&] { site.Directory->StartTransaction({"beta", "alpha"}); }), VORLEX_TRANSLOCK);
    EXPECT_FALSE(site.Directory->InTransaction());
    // The tables the transaction opened are closed again, and alpha's
    // transaction byte is free.
    EXPECT_EQ(site.Directory->GetDataTableCount(), 0u);
    EXPECT_EQ(site.Engine.PhysicalFileCount(), 0u);
    EXPECT_EQ(OtherWriteLocks(dir.Path(), "alpha"), 0);
    EXPECT_EQ(holder.Finish(), 0);

    site.Directory->StartTransaction({"alpha", "beta"});
    EXPECT_TRUE(site.Directory->InTransaction());
    EXPECT_EQ(site.Directory->GetDataTableCount(), 2u);
    site.Directory->CommitTransaction();
    // Committing closes the tables that the transaction opened itself, so the count returns to 0.
    EXPECT_EQ(site.Directory->GetDataTableCount(), 0u);
  }
  // A transaction over the whole directory elsewhere covers every table.
  ChildProcess holder([&] {
    auto* site = new Site(dir.Path());
    site->Directory->StartTransaction();
    return site->Directory->InTransaction() ? 0 : 1;
  });
  ASSERT_EQ(holder.Ready(), 0);
  Site site(dir.Path());
  EXPECT_EQ(RaisedCode([&] { site.Directory->StartTransaction({"alpha"}); }), VORLEX_TRANSLOCK);
  EXPECT_EQ(RaisedCode([&] { site.Directory->StartTransaction(); }), VORLEX_TRANSLOCK);
  EXPECT_FALSE(site.Directory->InTransaction());
  EXPECT_EQ(site.Engine.PhysicalFileCount(), 0u);
  EXPECT_EQ(holder.Finish(), 0);
  site.Directory->StartTransaction();
  // A second start in the same directory is refused with the same code while the first transaction
  // is still running.
  EXPECT_EQ(RaisedCode([&] { site.Directory->StartTransaction(); }), VORLEX_TRANSLOCK) << "one at a time";
  site.Directory->RollbackTransaction();
}

TEST(TableTransactions, TableOpenedDuringADirectoryTransactionJoinsIt) {
  TempDir dir;
  MakeTable(dir.Path(), "alpha", {"a"});
  MakeTable(dir.Path(), "beta", {"b"});
  Site site(dir.Path());
  TDataTable& alpha = site.Open("alpha");
  site.Directory->StartTransaction();
  TDataTable& beta = site.Open("beta");
  // beta was opened after the directory-wide start and is still marked as part of the transaction.
  EXPECT_TRUE(beta.FInTransaction);
  WriteName(beta, 1, "changed");
  WriteName(alpha, 1, "changed");
  // Closed by its user, the table stays until the transaction ends.
  site.Close(beta);
  EXPECT_EQ(site.Directory->GetDataTableCount(), 2u);
  site.Directory->RollbackTransaction();
  // Only beta is dropped; alpha was opened by the caller before the transaction and stays in the
  // list.
  EXPECT_EQ(site.Directory->GetDataTableCount(), 1u);
  // The rollback undoes the changes to both tables, including the one that joined late.
  EXPECT_EQ(NameAt(alpha, 1), "a");
  EXPECT_EQ(OtherReads(dir.Path(), "beta", 1, "b"), 0);
}

TEST(TableTransactions, ClosingTheDirectoryRollsBack) {
  TempDir dir;
  MakeTable(dir.Path(), "stock", {"one"});
  for (bool restricted : {true, false}) {
    {
      Site site(dir.Path());
      TDataTable& table = site.Open("stock");
      site.Directory->StartTransaction(restricted ? std::vector<std::string>{"stock"} : std::vector<std::string>{});
      WriteName(table, 1, "lost");
    }
    // The other process finds the original name and a free write lock, so the close rolled back
    // and released everything.
    EXPECT_EQ(OtherReads(dir.Path(), "stock", 1, "one"), 0);
    EXPECT_EQ(OtherWriteLocks(dir.Path(), "stock"), 0);
  }
}

TEST(TableTransactions, ExclusiveTableWritesWhatItHeldBeforeTheTransaction) {
  TempDir dir;
  MakeTable(dir.Path(), "stock", {"one"});
  Site site(dir.Path());
  // The second argument opens the table exclusively.
  TDataTable& table = site.Open("stock", true);
  AppendName(table, "before");
  site.Directory->StartTransaction({"stock"});
  AppendName(table, "during");
  site.Directory->RollbackTransaction();
  // The record appended before the transaction survives the rollback, while the one appended
  // during it is dropped.
  EXPECT_EQ(table.GetDataHeader().RecordCount, 2);
  EXPECT_EQ(NameAt(table, 2), "before");
  site.Close(table);
}

}  // namespace
}  // namespace vorlex::test
