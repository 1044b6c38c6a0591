/*
 * Tests the engine's locking layer. TLockSettings turns a lock kind into a byte region, as offset
 * and length, in a normal or a large-file layout; TDataDirectoryLocks keeps the directory's lock
 * file, vorlex.lck, listing its tables, and hands out a TDataTableLocks per table with read, write
 * and transaction locks; TTableLockState adds record, whole-table and semaphore locks through a
 * TTableLockHost, here FakeTable over a shared open of the data file. Tests open several directory
 * or table objects on one directory, on disk, in memory and in child processes, and check which
 * locks exclude which. FastSettings shortens waits and retries so refusals come quickly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "engine/format/coding.h"
#include "engine/errors/errors.h"
#include "engine/platform/osfile.h"
#include "engine/storage/dataengine.h"
#include "engine/storage/enginefile.h"
#include "engine/storage/locks.h"
#include "engine/errors/vorlexerr.h"

namespace vorlex {
namespace {

using test::ChildProcess;
using test::RunInChild;
using test::TempDir;

// Small waits and retries so that refused locks fail fast.
TLockSettings FastSettings(bool largeFileSupport = false) {
  TLockSettings s(largeFileSupport);
  s.FReadLockRetries = 20;
  s.FReadLockWaitTime = 0;
  s.FWriteLockRetries = 2;
  s.FWriteLockWaitTime = 1;
  s.FTransLockRetries = 2;
  s.FTransLockWaitTime = 1;
  s.FLockFileRetries = 50;
  s.FLockFileWaitTime = 1;
  s.FLockFileOpenAttempts = 2;
  s.FLockFileOpenWaitTime = 1;
  return s;
}

// Table names of a directory: its ".dat" files without the extension.
TListTablesFunc DatTables(TDataEngine& engine, const std::string& dir) {
  // The engine is captured by reference and must outlive the returned function; dir is copied.
  // Each file name loses its last four characters, the ".dat".
  return [&engine, dir] {
    std::vector<std::string> files, names;
    engine.GetFileNames(false, dir + "*.dat", files);
    for (const std::string& file : files) names.push_back(file.substr(0, file.size() - 4));
    return names;
  };
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The temporary stream is flushed and closed at the end of the statement, so the bytes are on
  // disk before the caller goes on.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads to end of file; a missing file gives an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A lock file image: update count, size, names.
std::vector<uint8_t> ListImage(int32_t updateCount, const std::vector<std::string>& names) {
  // Eight header bytes are reserved and filled last, once the size is known; each name follows as
  // a length byte and its characters, so names over 255 bytes would not fit.
  std::vector<uint8_t> bytes(8);
  for (const std::string& name : names) {
    bytes.push_back(static_cast<uint8_t>(name.size()));
    bytes.insert(bytes.end(), name.begin(), name.end());
  }
  coding::PutI32(bytes.data(), updateCount);
  // The size counts every byte after the update count, itself included: for alpha and beta the
  // image is 8 + 6 + 5 = 19 bytes, so the size field holds 15.
  coding::PutI32(bytes.data() + 4, static_cast<int32_t>(bytes.size() - 4));
  return bytes;
}

// Runs f and returns the engine error code it raised (0 when none).
uint16_t CodeOf(const std::function<void()>& f) {
  // Only engine errors are turned into codes; any other exception reaches the test framework and
  // fails the test.
  try {
    f();
  } catch (const EVORLEXEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

// Leaves a directory or file read-only for the scope, writable afterwards.
class ReadOnlyScope {
 public:
  explicit ReadOnlyScope(std::string path) : FPath(std::move(path)) { os::SetReadOnly(FPath, true); }
  ~ReadOnlyScope() { os::SetReadOnly(FPath, false); }

 private:
  std::string FPath;
};

// ---- region arithmetic ---------------------------------------------------------------------

struct RegionCase {
  const char* What;
  bool Large;
  std::function<TLockRegion(const TLockSettings&)> Region;
  TLockRegion Expected;
};

TEST(LockRegions, OffsetsOfBothSets) {
  // Largest int64, the large layout's record lock byte, from which large record regions count
  // down.
  constexpr int64_t L = 0x7FFFFFFFFFFFFFFFLL;
  const RegionCase cases[] = {
      {"lock-file slot 1", false, [](auto& s) { return s.LockFileReadRegion(1); }, {0xFFFF0000LL, 1}},
      {"lock-file slot 65534", false, [](auto& s) { return s.LockFileReadRegion(65534); }, {0xFFFFFFFDLL, 1}},
      {"lock-file write", false, [](auto& s) { return s.LockFileWriteRegion(); }, {0xFFFF0000LL, 65535}},
      {"trans byte table 1", false, [](auto& s) { return s.TableTransRegion(1); }, {0xFFFEFFFFLL, 1}},
      {"trans byte table 4096", false, [](auto& s) { return s.TableTransRegion(4096); }, {0xFFFEF000LL, 1}},
      {"directory trans", false, [](auto& s) { return s.DirectoryTransRegion(); }, {0xFFFEF000LL, 4096}},
      {"table 1 slot 1", false, [](auto& s) { return s.TableReadRegion(1, 1); }, {0xFFFDF001LL, 1}},
      {"table 1 slot 65534", false, [](auto& s) { return s.TableReadRegion(1, 65534); }, {0xFFFEEFFELL, 1}},
      {"table 1 write", false, [](auto& s) { return s.TableWriteRegion(1); }, {0xFFFDF001LL, 65535}},
      {"table 2 write", false, [](auto& s) { return s.TableWriteRegion(2); }, {0xFFFCF002LL, 65535}},
      {"table 4096 write", false, [](auto& s) { return s.TableWriteRegion(4096); }, {0xEFFF0000LL, 65535}},
      {"directory commit", false, [](auto& s) { return s.DirectoryTransWriteRegion(); },
       {0xEFFF0000LL, 268431360}},
      {"record 1", false, [](auto& s) { return s.RecordRegion(1); }, {0xFFFFFFFELL, 1}},
      {"record 200000000", false, [](auto& s) { return s.RecordRegion(200000000); }, {4094967295LL, 1}},
      {"whole table", false, [](auto& s) { return s.TableLockRegion(); }, {4094967295LL, 200000000}},
      {"semaphore 1", false, [](auto& s) { return s.SemaphoreRegion(1); }, {4094967294LL, 1}},
      {"semaphore 1024", false, [](auto& s) { return s.SemaphoreRegion(1024); }, {4094966271LL, 1}},

      {"large lock-file slot 1", true, [](auto& s) { return s.LockFileReadRegion(1); }, {L - 65535, 1}},
      {"large lock-file write", true, [](auto& s) { return s.LockFileWriteRegion(); }, {L - 65535, 65535}},
      {"large trans byte table 1", true, [](auto& s) { return s.TableTransRegion(1); }, {L - 65536, 1}},
      {"large directory trans", true, [](auto& s) { return s.DirectoryTransRegion(); }, {L - 65535 - 4096, 4096}},
      {"large table 1 slot 1", true, [](auto& s) { return s.TableReadRegion(1, 1); },
       {L - 65535 - 4096 - 65535, 1}},
      {"large directory commit", true, [](auto& s) { return s.DirectoryTransWriteRegion(); },
       {0x7FFFFFFFEFFF0000LL, 268431360}},
      {"large record 1", true, [](auto& s) { return s.RecordRegion(1); }, {L - 1, 1}},
      {"large whole table", true, [](auto& s) { return s.TableLockRegion(); }, {L - 1000000000, 1000000000}},
      {"large semaphore 1", true, [](auto& s) { return s.SemaphoreRegion(1); }, {L - 1000000000 - 1, 1}},
  };
  // Normal layout in numbers: table t's write region starts at 0xFFFEF000 - t * 65535, so table 1
  // starts at 0xFFFDF001 and table 4096 at 0xEFFF0000, and 4096 such regions fill the directory
  // commit region of 268431360 bytes. Record n sits at 0xFFFFFFFF - n and semaphore k just below
  // the whole-table region.
  for (const RegionCase& c : cases) {
    TLockSettings settings(c.Large);
    TLockRegion got = c.Region(settings);
    EXPECT_EQ(got.Offset, c.Expected.Offset) << c.What;
    EXPECT_EQ(got.Length, c.Expected.Length) << c.What;
  }
}

TEST(LockRegions, SettingsOfBothSets) {
  TLockSettings normal(false), large(true);
  EXPECT_EQ(normal.FMaximumFileSize, 4000000000LL);
  EXPECT_EQ(normal.FMaximumNumRecords, 200000000LL);
  EXPECT_EQ(normal.FFileLockByte, 0xFFFFFFFFLL);
  EXPECT_EQ(large.FMaximumFileSize, 128000000000LL);
  EXPECT_EQ(large.FMaximumNumRecords, 1000000000LL);
  EXPECT_EQ(large.FRecordLockByte, 0x7FFFFFFFFFFFFFFFLL);
  for (const TLockSettings* s : {&normal, &large}) {
    EXPECT_EQ(s->FTransWriteLockRange, 268431360);
    // The read byte sits below the lock file's 65535 slot bytes and the 4096 transaction bytes;
    // normal gives 0xFFFFFFFF - 0xFFFF - 0x1000 = 0xFFFEF000.
    EXPECT_EQ(s->FReadLockByte, s->FFileLockByte - 65535 - 4096);
    EXPECT_EQ(s->FWriteLockByte, s->FReadLockByte);
    EXPECT_EQ(s->FTransWriteLockByte, s->FReadLockByte);
    EXPECT_EQ(s->FRecordLockRange, s->FMaximumNumRecords);
    EXPECT_EQ(s->FReadLockWaitTime, 3);
    EXPECT_EQ(s->FWriteLockRetries, 32768);
    EXPECT_EQ(s->FLockFileOpenAttempts, 11);
  }
  TDataEngine engine;
  engine.SetLargeFileSupport(true);
  EXPECT_EQ(TLockSettings::ForEngine(engine).FFileLockByte, large.FFileLockByte);
  EXPECT_EQ(normal.ReadLockReleaseInterval(50), 1);
  EXPECT_EQ(normal.ReadLockReleaseInterval(1050), 10);
}

bool Inside(const TLockRegion& inner, const TLockRegion& outer) {
  // Regions are half-open: a region ending exactly where another begins lies inside neither's
  // tail.
  return inner.Offset >= outer.Offset && inner.Offset + inner.Length <= outer.Offset + outer.Length;
}

bool Overlap(const TLockRegion& a, const TLockRegion& b) {
  // Half-open overlap, so adjacent regions that only touch do not count.
  return a.Offset < b.Offset + b.Length && b.Offset < a.Offset + a.Length;
}

// The regions must nest and stay apart exactly as the protocol relies on.
TEST(LockRegions, RegionsNestAndStayApart) {
  for (bool large : {false, true}) {
    SCOPED_TRACE(large ? "large" : "normal");
    TLockSettings s(large);
    // Slots 1 and 65534 are the ends of the range the region cases use.
    for (int32_t slot : {1, 65534}) EXPECT_TRUE(Inside(s.LockFileReadRegion(slot), s.LockFileWriteRegion()));
    EXPECT_FALSE(Overlap(s.LockFileWriteRegion(), s.DirectoryTransRegion()));
    for (int32_t t : {1, 2, 4095, 4096}) {
      for (int32_t slot : {1, 65534}) EXPECT_TRUE(Inside(s.TableReadRegion(t, slot), s.TableWriteRegion(t)));
      EXPECT_TRUE(Inside(s.TableWriteRegion(t), s.DirectoryTransWriteRegion()));
      EXPECT_TRUE(Inside(s.TableTransRegion(t), s.DirectoryTransRegion()));
      EXPECT_FALSE(Overlap(s.TableWriteRegion(t), s.DirectoryTransRegion()));
      if (t < 4096) {
        EXPECT_FALSE(Overlap(s.TableWriteRegion(t), s.TableWriteRegion(t + 1)));
      }
    }
    EXPECT_FALSE(Overlap(s.DirectoryTransWriteRegion(), s.DirectoryTransRegion()));
    EXPECT_TRUE(Inside(s.RecordRegion(1), s.TableLockRegion()));
    EXPECT_TRUE(Inside(s.RecordRegion(s.FRecordLockRange), s.TableLockRegion()));
    EXPECT_FALSE(Overlap(s.SemaphoreRegion(1), s.TableLockRegion()));
    // No lock byte falls on data a table of the largest size can hold.
    EXPECT_GT(s.SemaphoreRegion(SEMAPHORE_COUNT).Offset, s.FMaximumFileSize);
  }
}

// ---- the lock file and its list -----------------------------------------------------------

class LockFileTest : public ::testing::Test {
 protected:
  // Each call builds an independent directory object on the same directory, on disk, with the .dat
  // lister, and opens it before returning.
  std::unique_ptr<TDataDirectoryLocks> OpenLocks(const TLockSettings& settings = FastSettings()) {
    auto locks = std::make_unique<TDataDirectoryLocks>(engine, settings, dir.Path(), false,
                                                       DatTables(engine, dir.Path()), "db");
    locks->Open();
    return locks;
  }
  void Touch(const std::string& name) { WriteBytes(dir.File(name), {1, 2, 3}); }
  std::string LockFile() const { return dir.File("vorlex.lck"); }

  TempDir dir;
  TDataEngine engine;
};

TEST_F(LockFileTest, FirstOpenListsTablesAndLaterTablesAreAppended) {
  Touch("beta.dat");
  Touch("alpha.dat");
  Touch("notes.txt");
  auto first = OpenLocks();
  ASSERT_FALSE(first->IsReadOnly());
  // The image lists alpha before beta although beta was written first, and leaves notes.txt out;
  // the update count of a fresh list is 1.
  EXPECT_EQ(ReadBytes(LockFile()), ListImage(1, {"alpha", "beta"}));
  ASSERT_EQ(first->DataTableCount(), 2u);
  // Table IDs start at 1 and follow the table's place in the list.
  EXPECT_EQ(first->DataTable(0).FTableID, 1);
  EXPECT_EQ(first->DataTable(1).FTableName, "beta");
  // Only the lock file was left behind.
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    (void)entry;
    ++entries;
  }
  // Three touched files plus the lock file.
  EXPECT_EQ(entries, 4);

  // A name already listed (any letter case) changes nothing.
  EXPECT_EQ(first->AddDataTable("ALPHA"), &first->DataTable(0));
  EXPECT_EQ(ReadBytes(LockFile()), ListImage(1, {"alpha", "beta"}));

  // A table created later is appended when first opened shared.
  Touch("gamma.dat");
  TDataTableLocks* gamma = first->AddDataTable("gamma");
  EXPECT_EQ(gamma->FTableID, 3);
  // Appending raises the update count from 1 to 2.
  EXPECT_EQ(ReadBytes(LockFile()), ListImage(2, {"alpha", "beta", "gamma"}));

  // A second directory object reads the list; one that knew an older list
  // picks up the additions with the same identifiers.
  auto second = OpenLocks();
  ASSERT_EQ(second->DataTableCount(), 3u);
  // FindDataTable gives the zero-based index, 2 for gamma whose ID is 3, ignores letter case, and
  // gives -1 for a missing name.
  EXPECT_EQ(second->FindDataTable("Gamma"), 2);
  EXPECT_EQ(second->AddDataTable("delta")->FTableID, 4);
  // The first object sees delta only after re-reading the list.
  first->ReadDataTables();
  ASSERT_EQ(first->DataTableCount(), 4u);
  EXPECT_EQ(first->DataTable(3).FTableName, "delta");
  EXPECT_EQ(first->FindDataTable("missing"), -1);
  EXPECT_EQ(ReadBytes(LockFile()), ListImage(3, {"alpha", "beta", "gamma", "delta"}));
}

TEST_F(LockFileTest, UpdateCountWrapsToOne) {
  // The update count starts at the int32 maximum, so the next write has to wrap; it wraps to 1.
  WriteBytes(LockFile(), ListImage(0x7FFFFFFF, {"old"}));
  auto locks = OpenLocks();
  ASSERT_EQ(locks->DataTableCount(), 1u);
  EXPECT_EQ(locks->AddDataTable("new")->FTableID, 2);
  EXPECT_EQ(ReadBytes(LockFile()), ListImage(1, {"old", "new"}));
}

TEST_F(LockFileTest, FullListRaisesDatabaseFull) {
  std::vector<std::string> names;
  for (int i = 1; i <= MAX_NUM_TABLES; ++i) names.push_back("t" + std::to_string(i));
  WriteBytes(LockFile(), ListImage(7, names));
  auto locks = OpenLocks();
  ASSERT_EQ(locks->DataTableCount(), 4096u);
  // "T4096" matches the listed "t4096" regardless of case, so it returns the last entry instead of
  // adding one.
  EXPECT_EQ(locks->AddDataTable("T4096")->FTableID, 4096);
  EXPECT_EQ(CodeOf([&] { locks->AddDataTable("extra"); }), VORLEX_DATABASEFULL);
  EXPECT_EQ(CodeOf([&] { locks->CheckTableLimit(); }), VORLEX_DATABASEFULL);
  EXPECT_EQ(locks->DataTableCount(), 4096u);
  // After the refusals the lock file still holds the original image, count and names alike.
  EXPECT_EQ(ReadBytes(LockFile()), ListImage(7, names));
  // The lock-file write lock was released on the way out.
  EXPECT_NO_THROW(OpenLocks()->AddDataTable("t1"));
}

// A damaged list is an error that names the lock file, and the read lock
// taken for it is released. More names than a list can hold are damage
// too: the tables past the 4096th would get lock regions below the tables'
// area, outside the directory's transaction and commit regions (and far
// enough down, at negative offsets every lock attempt fails, retried for
// minutes).
TEST_F(LockFileTest, DamagedListIsReported) {
  std::vector<std::string> tooMany;
  for (int i = 0; i <= MAX_NUM_TABLES; ++i) tooMany.push_back("t" + std::to_string(i));
  std::vector<uint8_t> cut = ListImage(3, {"alpha", "beta"});
  // Drops the last two bytes of "beta" while the size field still counts them.
  cut.erase(cut.end() - 2, cut.end());
  std::vector<uint8_t> negative = ListImage(3, {"alpha"});
  coding::PutI32(negative.data() + 4, -5);
  std::vector<uint8_t> pastTheEnd = ListImage(3, {"alpha"});
  coding::PutI32(pastTheEnd.data() + 4, 100);
  std::vector<uint8_t> empties = ListImage(3, {});
  // Adds 4097 zero bytes, each read as an empty name, one more than the list can hold; the size is
  // rewritten to match, so only the count is wrong.
  empties.resize(empties.size() + MAX_NUM_TABLES + 1, 0);
  coding::PutI32(empties.data() + 4, static_cast<int32_t>(empties.size() - 4));
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
      {"cut short", cut},
      {"a negative size", negative},
      {"a size past the end", pastTheEnd},
      {"one name more than a list holds", ListImage(3, tooMany)},
      {"4097 empty names", empties},
  };
  for (const auto& [what, image] : cases) {
    SCOPED_TRACE(what);
    WriteBytes(LockFile(), image);
    try {
      OpenLocks();
      ADD_FAILURE() << "the damaged list was taken";
    } catch (const EVORLEXEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), VORLEX_READERR);
      EXPECT_NE(std::string(e.what()).find("vorlex.lck"), std::string::npos) << e.what();
    }
    // The read lock taken for the list was released.
    WriteBytes(LockFile(), ListImage(3, {"alpha"}));
    EXPECT_EQ(OpenLocks()->DataTableCount(), 1u);
  }
}

TEST_F(LockFileTest, ReadOnlyDirectoryWithoutLockFileDisablesLocking) {
  Touch("alpha.dat");
  // Made read-only before the first open, so no lock file can be created.
  ReadOnlyScope readOnly(dir.Path());
  auto first = OpenLocks();
  auto second = OpenLocks();
  EXPECT_TRUE(first->IsReadOnly());
  EXPECT_FALSE(os::FileExists(LockFile()));
  // Every lock succeeds without touching a file.
  TDataTableLocks* a = first->AddDataTable("alpha");
  TDataTableLocks* b = second->AddDataTable("alpha");
  // Both objects get the same table's write lock: with locking off nothing excludes anything.
  EXPECT_TRUE(a->WriteLock(true));
  EXPECT_TRUE(b->WriteLock(true));
  a->WriteUnlock(true);
  b->WriteUnlock(true);
  EXPECT_FALSE(a->AnyState());
}

TEST_F(LockFileTest, ReadOnlyLockFileDisablesLocking) {
  WriteBytes(LockFile(), ListImage(1, {"alpha"}));
  ReadOnlyScope readOnly(LockFile());
  auto locks = OpenLocks();
  EXPECT_TRUE(locks->IsReadOnly());
  // The read lock succeeds, but beta is not appended: the lock file stays unchanged.
  EXPECT_TRUE(locks->AddDataTable("beta")->ReadLock());
  EXPECT_EQ(ReadBytes(LockFile()), ListImage(1, {"alpha"}));
}

TEST_F(LockFileTest, WritableLockFileInReadOnlyDirectoryKeepsLocking) {
  Touch("alpha.dat");
  // The temporary object is destroyed at the end of the statement; the lock file it created stays.
  OpenLocks();  // creates the lock file
  ReadOnlyScope readOnly(dir.Path());
  auto first = OpenLocks();
  auto second = OpenLocks();
  EXPECT_FALSE(first->IsReadOnly());
  EXPECT_TRUE(first->DataTable(0).ReadLock());
  // With a writable lock file locking still works: first's read lock refuses second's write lock.
  EXPECT_EQ(CodeOf([&] { second->DataTable(0).WriteLock(true); }), VORLEX_WRITELOCK);
}

// ---- table read, write and transaction locks -------------------------------------------------------

// Three directory objects on one directory, on disk or in memory.
class TableLocksTest : public ::testing::TestWithParam<bool> {
 protected:
  std::unique_ptr<TDataDirectoryLocks> OpenLocks() {
    bool inMemory = GetParam();
    // In memory the directory is named "Memory"; the lister returns nothing, so tables come only
    // from AddDataTable and get IDs in call order.
    auto locks = std::make_unique<TDataDirectoryLocks>(
        engine, FastSettings(), inMemory ? std::string("Memory") : dir.Path(), inMemory,
        [] { return std::vector<std::string>{}; }, "db");
    locks->Open();
    return locks;
  }

  TempDir dir;
  TDataEngine engine;
};

TEST_P(TableLocksTest, ReadersShareAndKeepTheWriterOut) {
  auto d1 = OpenLocks(), d2 = OpenLocks(), d3 = OpenLocks();
  ASSERT_FALSE(d1->IsReadOnly());
  TDataTableLocks* reader1 = d1->AddDataTable("customers");
  TDataTableLocks* reader2 = d2->AddDataTable("customers");
  TDataTableLocks* writer = d3->AddDataTable("customers");
  TDataTableLocks* other = d3->AddDataTable("orders");
  ASSERT_EQ(writer->FTableID, 1);

  EXPECT_TRUE(reader1->ReadLock());
  // A lock the object already holds returns false rather than failing.
  EXPECT_FALSE(reader1->ReadLock());  // already held
  EXPECT_TRUE(reader2->ReadLock());
  EXPECT_EQ(CodeOf([&] { writer->WriteLock(true); }), VORLEX_WRITELOCK);
  // The failed write lock left no transaction byte behind.
  EXPECT_FALSE(writer->AnyState());
  EXPECT_TRUE(d1->DataTable(0).HasState(lsReadLocked));
  // The transaction byte lies apart from the read slots, so it can be taken while both readers
  // hold their locks.
  EXPECT_TRUE(writer->TransLock());
  writer->TransUnlock();
  // Another table is not affected.
  EXPECT_TRUE(other->WriteLock(true));
  other->WriteUnlock(true);

  reader1->ReadUnlock();
  // One remaining reader is still enough to refuse the writer.
  EXPECT_EQ(CodeOf([&] { writer->WriteLock(true); }), VORLEX_WRITELOCK);
  reader2->ReadUnlock();
  EXPECT_TRUE(writer->WriteLock(true));
  // WriteLock(true) takes the table's transaction byte along with the write region.
  EXPECT_TRUE(writer->HasState(lsWriteLocked) && writer->HasState(lsTransLocked));
  EXPECT_FALSE(writer->WriteLock(true));
  EXPECT_EQ(CodeOf([&] { reader1->ReadLock(); }), VORLEX_READLOCK);
  EXPECT_EQ(CodeOf([&] { reader1->TransLock(); }), VORLEX_TRANSLOCK);
  writer->WriteUnlock(true);
  EXPECT_FALSE(writer->AnyState());
  EXPECT_TRUE(reader1->ReadLock());
  reader1->ReadUnlock();
}

TEST_P(TableLocksTest, WriteLockFailingOnTheTransactionByteTakesNothing) {
  auto d1 = OpenLocks(), d2 = OpenLocks();
  TDataTableLocks* holder = d1->AddDataTable("customers");
  TDataTableLocks* writer = d2->AddDataTable("customers");
  EXPECT_TRUE(holder->TransLock());
  EXPECT_EQ(CodeOf([&] { writer->WriteLock(true); }), VORLEX_WRITELOCK);
  EXPECT_FALSE(writer->AnyState());
  // Without the transaction byte the write region itself is free.
  EXPECT_FALSE(writer->WriteLock(false));
  EXPECT_TRUE(writer->HasState(lsWriteLocked));
  writer->WriteUnlock(false);
  holder->TransUnlock();
}

TEST_P(TableLocksTest, DirectoryTransactionAndCommitRegions) {
  auto d1 = OpenLocks(), d2 = OpenLocks();
  TDataTableLocks* mine = d1->AddDataTable("customers");
  TDataTableLocks* theirs = d2->AddDataTable("customers");

  // The directory transaction marks every table of d1 as transaction-locked and keeps another
  // directory object out of both transaction and write locks.
  d1->TransLockDataDirectory();
  EXPECT_TRUE(mine->HasState(lsTransLocked));
  EXPECT_EQ(CodeOf([&] { theirs->TransLock(); }), VORLEX_TRANSLOCK);
  EXPECT_EQ(CodeOf([&] { theirs->WriteLock(true); }), VORLEX_WRITELOCK);
  EXPECT_FALSE(theirs->AnyState());
  // A table joining during the transaction is covered by it.
  EXPECT_TRUE(d1->AddDataTable("orders")->HasState(lsTransLocked));
  // Inside the transaction the table's write lock comes without the byte,
  // and releasing it leaves the directory's transaction state alone.
  EXPECT_FALSE(mine->WriteLock(true));
  mine->WriteUnlock(true);
  EXPECT_TRUE(mine->HasState(lsTransLocked));
  mine->TransUnlock();
  // A table's own TransUnlock does not clear state that the directory transaction holds.
  EXPECT_TRUE(mine->HasState(lsTransLocked));

  // The directory commit lock marks d1's tables write-locked and keeps readers elsewhere out.
  d1->TransWriteLockDataDirectory();
  EXPECT_TRUE(mine->HasState(lsWriteLocked));
  EXPECT_EQ(CodeOf([&] { theirs->ReadLock(); }), VORLEX_READLOCK);
  d1->TransWriteUnlockDataDirectory();
  EXPECT_FALSE(mine->HasState(lsWriteLocked));
  d1->TransUnlockDataDirectory();
  EXPECT_FALSE(mine->AnyState());
  // Ending a directory transaction that is not held raises an error.
  EXPECT_EQ(CodeOf([&] { d1->TransUnlockDataDirectory(); }), VORLEX_TRANSUNLOCK);

  EXPECT_TRUE(theirs->ReadLock());
  theirs->ReadUnlock();
  EXPECT_TRUE(theirs->TransLock());
  theirs->TransUnlock();
}

TEST_P(TableLocksTest, ClosingReleasesEverything) {
  auto d1 = OpenLocks(), d2 = OpenLocks();
  TDataTableLocks* reader = d1->AddDataTable("customers");
  TDataTableLocks* other = d1->AddDataTable("orders");
  EXPECT_TRUE(reader->ReadLock());
  EXPECT_TRUE(other->TransLock());
  d1->ReadLockFile();
  // Destroying d1 must drop its read, transaction and lock-file read locks; otherwise d2's
  // directory and lock-file write locks below would be refused.
  d1.reset();
  d2->TransLockDataDirectory();
  d2->TransWriteLockDataDirectory();
  d2->WriteLockFile();
  // Same again for d2's locks, checked by a fresh object taking the same three locks.
  d2.reset();
  auto d3 = OpenLocks();
  d3->TransLockDataDirectory();
  d3->TransWriteLockDataDirectory();
  d3->WriteLockFile();
}

TEST_P(TableLocksTest, LockFileLocks) {
  auto d1 = OpenLocks(), d2 = OpenLocks();
  d1->ReadLockFile();
  d2->ReadLockFile();
  d2->ReadUnlockFile();
  // Appending needs the lock-file write lock, which d1's read lock refuses; the failed add leaves
  // d2's list empty.
  EXPECT_EQ(CodeOf([&] { d2->AddDataTable("customers"); }), VORLEX_LOCKWRITELOCK);
  EXPECT_EQ(d2->DataTableCount(), 0u);
  d1->ReadUnlockFile();
  // Unlocking a lock-file lock that is not held raises, for read and write alike.
  EXPECT_EQ(CodeOf([&] { d1->ReadUnlockFile(); }), VORLEX_LOCKREADUNLOCK);
  EXPECT_EQ(CodeOf([&] { d1->WriteUnlockFile(); }), VORLEX_LOCKWRITEUNLOCK);
  // With no lock-file read lock left, the append goes through and the table gets ID 1.
  EXPECT_EQ(d2->AddDataTable("customers")->FTableID, 1);
}

INSTANTIATE_TEST_SUITE_P(PhysicalAndMemory, TableLocksTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Memory" : "Physical"; });

// Another process holds a read lock until told to finish.
TEST(TableLocksProcesses, ReadersShareAndKeepAWriterOutAcrossProcesses) {
  TempDir dir;
  TDataEngine engine;
  auto open = [&dir](TDataEngine& e) {
    auto locks = std::make_unique<TDataDirectoryLocks>(e, FastSettings(), dir.Path(), false,
                                                       [] { return std::vector<std::string>{}; }, "db");
    locks->Open();
    return locks;
  };
  auto mine = open(engine);
  TDataTableLocks* table = mine->AddDataTable("customers");

  ChildProcess reader([&] {
    auto* childEngine = new TDataEngine;  // held until the child exits
    // Released so no destructor runs and the child's read lock stays held until the process exits.
    auto* locks = open(*childEngine).release();
    return locks->AddDataTable("customers")->ReadLock() ? 0 : 1;
  });
  ASSERT_EQ(reader.Ready(), 0);

  // Read locks from two processes coexist.
  EXPECT_TRUE(table->ReadLock());
  table->ReadUnlock();
  // The child's read lock refuses the write lock, and the failed attempt leaves nothing held here.
  EXPECT_EQ(CodeOf([&] { table->WriteLock(true); }), VORLEX_WRITELOCK);
  EXPECT_FALSE(table->AnyState());
  ASSERT_EQ(reader.Finish(), 0);

  // Once the child has finished, its read lock is gone and the write lock succeeds.
  EXPECT_TRUE(table->WriteLock(true));
  // Now a reader in another process is kept out.
  int childResult = RunInChild([&] {
    TDataEngine childEngine;
    auto locks = open(childEngine);
    return CodeOf([&] { locks->AddDataTable("customers")->ReadLock(); }) == VORLEX_READLOCK ? 0 : 1;
  });
  EXPECT_EQ(childResult, 0);
  table->WriteUnlock(true);
}

// ---- record, whole-table and semaphore locks ------------------------------------------------------------

// A table over a shared open of one data file, with its lock-file entry.
class FakeTable : public TTableLockHost {
 public:
  FakeTable(TDataEngine& engine, const std::string& dataFile, TDataTableLocks* tableLocks)
      : FData(engine), FTableLocks(tableLocks), FLocks(*this, FastSettings()) {
    FData.FFileName = dataFile;
    FData.OpenFile();
  }

  bool LockDataFileRegion(int64_t offset, int64_t length) override {
    ++FLockCalls;
    // LockRegion takes the length before the offset.
    return FData.LockRegion(true, length, offset);
  }
  bool UnlockDataFileRegion(int64_t offset, int64_t length) override {
    return FData.LockRegion(false, length, offset);
  }
  TDataTableLocks* GetDataTableLocks() override { return FTableLocks; }
  // Counts calls so tests can see whether change detection ran, and returns FChanged, which the
  // record and table lock calls pass back to their callers.
  bool PerformChangeDetection() override {
    ++FChangeDetections;
    return FChanged;
  }
  bool InTransaction() const override { return FInTransaction; }
  bool StrictChangeDetection() const override { return FStrict; }
  int32_t LockWait() const override { return 1; }
  // Two retries make a refused lock cost three LockDataFileRegion calls.
  int32_t LockRetries() const override { return 2; }
  std::string LockErrorTableName() const override { return "customers"; }
  std::string LockErrorDatabaseName() const override { return "db"; }

  TEngineFile FData;
  TDataTableLocks* FTableLocks;
  TTableLockState FLocks;
  int FLockCalls = 0;
  int FChangeDetections = 0;
  bool FChanged = true;
  bool FInTransaction = false;
  bool FStrict = false;
};

class RecordLocksTest : public ::testing::Test {
 protected:
  RecordLocksTest() {
    // A 512-byte data file; the .dat lister puts customers in the list, so both directory objects
    // give it ID 1.
    WriteBytes(dir.File("customers.dat"), std::vector<uint8_t>(512, 0));
    for (auto* d : {&d1, &d2}) {
      *d = std::make_unique<TDataDirectoryLocks>(engine, FastSettings(), dir.Path(), false,
                                                 DatTables(engine, dir.Path()), "db");
      (*d)->Open();
    }
    a = std::make_unique<FakeTable>(engine, dir.File("customers.dat"), d1->AddDataTable("customers"));
    b = std::make_unique<FakeTable>(engine, dir.File("customers.dat"), d2->AddDataTable("customers"));
  }

  TempDir dir;
  TDataEngine engine;
  std::unique_ptr<TDataDirectoryLocks> d1, d2;
  std::unique_ptr<FakeTable> a, b;
};

TEST_F(RecordLocksTest, RecordLocksExcludeOtherTableObjects) {
  // The true comes from change detection, FChanged being set.
  EXPECT_TRUE(a->FLocks.LockRecord(5));  // change detection reported changes
  EXPECT_EQ(a->FChangeDetections, 1);
  EXPECT_FALSE(a->FTableLocks->AnyState());  // the read lock taken for it is gone
  EXPECT_TRUE(a->FLocks.RecordIsLocked(5));

  // The same record again through the same object: refused at once.
  int calls = a->FLockCalls;
  // Refused from the object's own bookkeeping, without another system lock call.
  EXPECT_EQ(CodeOf([&] { a->FLocks.LockRecord(5); }), VORLEX_RECLOCKFAILED);
  EXPECT_EQ(a->FLockCalls, calls);

  // Another object: refused after its retries, holding nothing.
  EXPECT_EQ(CodeOf([&] { b->FLocks.LockRecord(5); }), VORLEX_RECLOCKFAILED);
  // One attempt and two retries.
  EXPECT_EQ(b->FLockCalls, 3);
  EXPECT_FALSE(b->FTableLocks->AnyState());
  EXPECT_FALSE(b->FLocks.RecordIsLocked(5));
  // Record 6 is still free to b while a holds 5.
  b->FLocks.LockRecord(6);

  a->FLocks.UnlockRecord(5);
  EXPECT_FALSE(a->FLocks.RecordIsLocked(5));
  // Unlocking a record that is not held raises an error.
  EXPECT_EQ(CodeOf([&] { a->FLocks.UnlockRecord(5); }), VORLEX_UNLOCKFAILED);
  b->FLocks.LockRecord(5);
  EXPECT_TRUE(b->FLocks.RecordIsLocked(5));
}

TEST_F(RecordLocksTest, RecordNumbersOutsideTheRangeAreRefused) {
  const int64_t range = TLockSettings().FRecordLockRange;
  // Zero, negative and one past FRecordLockRange are refused before any system call.
  for (int64_t n : {int64_t{0}, int64_t{-1}, range + 1})
    EXPECT_EQ(CodeOf([&] { a->FLocks.LockRecord(n); }), VORLEX_RECLOCKFAILED) << n;
  EXPECT_EQ(a->FLockCalls, 0);
  // Past the first bitmap size the bitmap grows.
  a->FLocks.LockRecord(100000);
  a->FLocks.LockRecord(range);
  EXPECT_TRUE(a->FLocks.RecordIsLocked(100000));
  // Releases the caller's record locks so b can take the same numbers.
  a->FLocks.UnlockAll(false);
  EXPECT_FALSE(a->FLocks.CheckForRecordLock());
  b->FLocks.LockRecord(100000);
  b->FLocks.LockRecord(range);
}

TEST_F(RecordLocksTest, ChangeDetectionAndTheReadLockAroundARecordLock) {
  a->FChanged = false;
  // With nothing changed the call returns false while still taking the record lock.
  EXPECT_FALSE(a->FLocks.LockRecord(1));
  // A read lock the caller holds stays held.
  a->FChanged = true;
  EXPECT_TRUE(a->FLocks.ReadLockTable());
  // The caller's own read lock is left in place after the record lock.
  EXPECT_FALSE(a->FLocks.LockRecord(2));
  EXPECT_TRUE(a->FTableLocks->HasState(lsReadLocked));
  a->FLocks.ReadUnlockTable();
  // Strict change detection takes no read lock here.
  a->FStrict = true;
  int detections = a->FChangeDetections;
  EXPECT_FALSE(a->FLocks.LockRecord(3));
  // With strict detection LockRecord runs no change detection at all.
  EXPECT_EQ(a->FChangeDetections, detections);
  // A table without a lock object (exclusive) still locks records.
  FakeTable exclusive(engine, dir.File("customers.dat"), nullptr);
  // With no table locks object no change detection runs, and the record lock is still taken.
  EXPECT_FALSE(exclusive.FLocks.LockRecord(4));
  EXPECT_EQ(exclusive.FChangeDetections, 0);
}

TEST_F(RecordLocksTest, WholeTableLock) {
  a->FLocks.LockRecord(5);
  int calls = a->FLockCalls;
  // a's own record lock refuses the table lock before any system call.
  EXPECT_EQ(CodeOf([&] { a->FLocks.LockTable(); }), VORLEX_LOCKED);
  EXPECT_EQ(a->FLockCalls, calls);
  EXPECT_EQ(CodeOf([&] { b->FLocks.LockTable(); }), VORLEX_LOCKED);
  EXPECT_EQ(b->FLockCalls, 3);  // one attempt and two retries
  EXPECT_FALSE(b->FLocks.TableIsLocked());
  a->FLocks.UnlockRecord(5);

  EXPECT_TRUE(b->FLocks.LockTable());
  EXPECT_TRUE(b->FLocks.TableIsLocked());
  EXPECT_EQ(CodeOf([&] { b->FLocks.LockTable(); }), VORLEX_LOCKED);
  // Under the whole-table lock record locks are implied.
  EXPECT_FALSE(b->FLocks.LockRecord(9));
  b->FLocks.UnlockRecord(9);
  // b's whole-table region covers record 9, so a is refused.
  EXPECT_EQ(CodeOf([&] { a->FLocks.LockRecord(9); }), VORLEX_RECLOCKFAILED);
  // Semaphores lie outside the whole-table region.
  EXPECT_TRUE(a->FLocks.LockSemaphore(1));
  b->FLocks.UnlockTable();
  // A second UnlockTable raises, since no table lock is left.
  EXPECT_EQ(CodeOf([&] { b->FLocks.UnlockTable(); }), VORLEX_UNLOCKFAILED);
  a->FLocks.LockRecord(9);
}

TEST_F(RecordLocksTest, TransactionKeepsUnlockedRecordsAndTableLocked) {
  a->FInTransaction = true;
  a->FLocks.LockRecord(5);
  // Inside a transaction the record is reported unlocked but its system lock stays, so b is still
  // refused.
  a->FLocks.UnlockRecord(5);
  EXPECT_FALSE(a->FLocks.RecordIsLocked(5));
  EXPECT_TRUE(a->FLocks.CheckForTransactionRecordLock());
  EXPECT_EQ(CodeOf([&] { b->FLocks.LockRecord(5); }), VORLEX_RECLOCKFAILED);
  // Locking it again inside the transaction needs no new system lock.
  int calls = a->FLockCalls;
  // The deferred system lock is reused, so no new call is made and the record stops counting as
  // transaction-held.
  a->FLocks.LockRecord(5);
  EXPECT_EQ(a->FLockCalls, calls);
  EXPECT_TRUE(a->FLocks.RecordIsLocked(5));
  EXPECT_FALSE(a->FLocks.CheckForTransactionRecordLock());
  // Releasing the caller's locks inside a transaction defers them too.
  a->FLocks.LockRecord(6);
  // UnlockAll(false) inside a transaction defers the releases as well.
  a->FLocks.UnlockAll(false);
  EXPECT_FALSE(a->FLocks.CheckForRecordLock());
  EXPECT_EQ(CodeOf([&] { b->FLocks.LockRecord(6); }), VORLEX_RECLOCKFAILED);
  // The transaction's record bytes lie inside the whole-table region.
  EXPECT_EQ(CodeOf([&] { a->FLocks.LockTable(); }), VORLEX_LOCKED);
  a->FInTransaction = false;
  // Only UnlockAll(true) outside the transaction lets the deferred locks go, after which b can
  // take both records.
  a->FLocks.UnlockAll(true);
  EXPECT_FALSE(a->FLocks.CheckForTransactionRecordLock());
  b->FLocks.LockRecord(5);
  b->FLocks.LockRecord(6);
  b->FLocks.UnlockAll(false);

  a->FInTransaction = true;
  a->FLocks.LockTable();
  a->FLocks.UnlockTable();
  // The table lock, too, is only deferred while the transaction lasts.
  EXPECT_TRUE(a->FLocks.TableIsLocked());
  EXPECT_EQ(CodeOf([&] { b->FLocks.LockTable(); }), VORLEX_LOCKED);
  // Taking it again inside the transaction reuses the held region.
  calls = a->FLockCalls;
  a->FLocks.LockTable();
  EXPECT_EQ(a->FLockCalls, calls);
  a->FLocks.UnlockTable();
  a->FInTransaction = false;
  a->FLocks.UnlockAll(true);
  EXPECT_FALSE(a->FLocks.TableIsLocked());
  b->FLocks.LockTable();
  b->FLocks.UnlockTable();
}

TEST_F(RecordLocksTest, Semaphores) {
  // The valid numbers are 1 to 1024; out-of-range numbers return false without raising and without
  // any system call.
  for (int32_t k : {0, -1, 1025}) {
    EXPECT_FALSE(a->FLocks.LockSemaphore(k)) << k;
    EXPECT_FALSE(a->FLocks.UnlockSemaphore(k)) << k;
  }
  EXPECT_EQ(a->FLockCalls, 0);
  EXPECT_TRUE(a->FLocks.LockSemaphore(1));
  EXPECT_TRUE(a->FLocks.LockSemaphore(1024));
  int calls = a->FLockCalls;
  // An already held semaphore gives false at once.
  EXPECT_FALSE(a->FLocks.LockSemaphore(1));  // already held: refused at once
  EXPECT_EQ(a->FLockCalls, calls);
  EXPECT_FALSE(b->FLocks.LockSemaphore(1));
  EXPECT_TRUE(b->FLocks.LockSemaphore(2));
  // Unlocking a semaphore this object does not hold returns false.
  EXPECT_FALSE(a->FLocks.UnlockSemaphore(2));
  EXPECT_TRUE(a->FLocks.UnlockSemaphore(1));
  EXPECT_TRUE(b->FLocks.LockSemaphore(1));
  // Frees every semaphore the object holds, 1024 included, which b then takes.
  b->FLocks.UnlockAllSemaphores();
  a->FLocks.UnlockAllSemaphores();
  EXPECT_TRUE(b->FLocks.LockSemaphore(1024));
}

TEST_F(RecordLocksTest, TableWriteLockAndClose) {
  EXPECT_TRUE(a->FLocks.WriteLockTable());  // newly taken: change detection ran
  EXPECT_TRUE(a->FTableLocks->HasState(lsWriteLocked) && a->FTableLocks->HasState(lsTransLocked));
  // A second call while the write lock is held returns false.
  EXPECT_FALSE(a->FLocks.WriteLockTable());
  // The table write lock includes the transaction byte, so b's TransLock is refused.
  EXPECT_EQ(CodeOf([&] { b->FTableLocks->TransLock(); }), VORLEX_TRANSLOCK);
  a->FLocks.WriteUnlockTable();
  EXPECT_FALSE(a->FTableLocks->AnyState());

  // Inside a transaction that holds the byte, the write lock comes without
  // it and leaves it held.
  a->FInTransaction = true;
  EXPECT_TRUE(a->FTableLocks->TransLock());
  bool taken = false;
  // taken reports the write lock as newly taken even though the return value is false.
  EXPECT_FALSE(a->FLocks.WriteLockTable(&taken));  // nothing to detect
  EXPECT_TRUE(taken);
  a->FLocks.WriteUnlockTable();
  EXPECT_TRUE(a->FTableLocks->HasState(lsTransLocked));
  a->FTableLocks->TransUnlock();
  a->FInTransaction = false;

  // Closing lets go of everything.
  a->FLocks.LockRecord(3);
  a->FLocks.LockSemaphore(7);
  a->FLocks.ReadLockTable();
  // ReleaseAll drops the record, the semaphore and the read lock, letting b take the whole table
  // and semaphore 7.
  a->FLocks.ReleaseAll();
  EXPECT_FALSE(a->FTableLocks->AnyState());
  b->FLocks.LockTable();
  EXPECT_TRUE(b->FLocks.LockSemaphore(7));
  b->FLocks.WriteLockTable();  // the whole-table lock makes it a no-op
  EXPECT_FALSE(b->FTableLocks->AnyState());
  b->FLocks.ReleaseAll();
  // With b's locks released, a takes the write lock again, and with FChanged still set the call
  // returns true.
  EXPECT_TRUE(a->FLocks.WriteLockTable());
}

}  // namespace
}  // namespace vorlex
