/*
 * Tests for the os layer: Windows-style paths with backslashes and any letter case resolve to the
 * spelling on disk, and files, share modes, byte-range locks, read-only attributes, directory
 * operations, change watchers and thread helpers are checked against that. Each test builds its
 * own tree in a TempDir and sets up or inspects disk state with plain std::filesystem and fstream
 * calls, so the layer is never checked only against itself. Behaviour across processes is checked
 * by running code in a child through RunInChild, or through ChildProcess, which keeps the child
 * alive while the parent probes. Most calls return 0 or a positive errno, while ReadAt and WriteAt
 * return a byte count or a negated errno.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "common/testutil.h"
#include "engine/platform/osfile.h"

namespace vorlex::os {
namespace {

using test::ChildProcess;
using test::RunInChild;
using test::TempDir;

// Writes through std::ofstream rather than the layer under test; the temporary stream is flushed
// and closed at the end of the statement, and write errors go unreported.
void WriteText(const std::string& diskPath, const std::string& text) {
  std::ofstream(diskPath, std::ios::binary) << text;
}

// A missing file fails the stream, so the iterator range is empty and the result is an empty
// string.
std::string ReadText(const std::string& diskPath) {
  std::ifstream in(diskPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// dir.Path() is concatenated straight with file names throughout, so it ends in a separator, and
// after this call that separator is a backslash too.
std::string Backslashed(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// Opens a file in a child that keeps it open until Finish.
int HoldOpen(const std::string& path, Share share) {
  // Being static, the File outlives this call, so the open and its share mode stay in force for as
  // long as the child runs; the tests read the return code through child.Ready().
  static File held;  // lives in the child until it exits
  return File::OpenExisting(path, Access::ReadWrite, share, held);
}

// Same static trick as HoldOpen; an open failure is returned before any lock is tried, and
// otherwise the LockRange result is returned.
int HoldLock(const std::string& path, uint64_t offset, uint64_t length) {
  static File held;
  if (int rc = File::OpenExisting(path, Access::ReadWrite, Share::Shared, held)) return rc;
  return held.LockRange(offset, length);
}

// ---- paths -------------------------------------------------------------------

TEST(ResolvePath, FindsComponentsInAnyLetterCase) {
  TempDir dir;
  // Only these mixed-case spellings exist on disk; every case below spells them differently.
  std::filesystem::create_directories(dir.File("Rovalenti22/FileConfig"));
  WriteText(dir.File("Rovalenti22/SEmpresas.Dat"), "x");
  std::string base = Backslashed(dir.Path());
  struct Case {
    std::string given;
    std::string expected;
  };
  // For example "ROVALENTI22\\fileconfig\\" becomes the real "Rovalenti22/FileConfig/" with its
  // trailing separator kept, and a doubled backslash collapses to one while "." stays as a
  // component.
  const Case cases[] = {
      {base + "Rovalenti22\\Sempresas.Dat", dir.File("Rovalenti22/SEmpresas.Dat")},
      {base + "ROVALENTI22\\fileconfig\\", dir.File("Rovalenti22/FileConfig/")},
      // Missing components keep the spelling given, also below them.
      {base + "rovalenti22\\New\\X.Dat", dir.File("Rovalenti22/New/X.Dat")},
      {base + "rovalenti22\\\\.\\SEMPRESAS.DAT", dir.File("Rovalenti22/./SEmpresas.Dat")},
      // A drive prefix is dropped.
      {"C:" + base + "ROVALENTI22", dir.File("Rovalenti22")},
  };
  // Streaming c.given names the failing case in the message.
  for (const Case& c : cases) EXPECT_EQ(ResolvePath(c.given), c.expected) << c.given;
}

TEST(ResolvePath, PrefersTheExactSpelling) {
  TempDir dir;
  WriteText(dir.File("a.dat"), "lower");
  WriteText(dir.File("A.DAT"), "upper");
  EXPECT_EQ(ResolvePath(dir.Path() + "a.dat"), dir.File("a.dat"));
  // Exact spellings win over case-insensitive matches when both files exist.
  EXPECT_EQ(ResolvePath(dir.Path() + "A.DAT"), dir.File("A.DAT"));
  // Neither spelled exactly: the choice is stable (lowest in byte order).
  EXPECT_EQ(ResolvePath(dir.Path() + "A.dat"), dir.File("A.DAT"));
}

TEST(ResolvePath, RelativePathsStartAtTheCurrentDirectory) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("Data"));
  WriteText(dir.File("Data/T.dat"), "x");
  // SetCurrentDir changes state for the whole process, so it runs in a child and the test process
  // keeps its directory; each return code from 1 to 4 marks which check failed.
  EXPECT_EQ(0, RunInChild([&] {
    if (SetCurrentDir(Backslashed(dir.Path()) + "DATA") != 0) return 1;
    // A relative name resolves to a relative result with only the disk spelling changed.
    if (ResolvePath("t.DAT") != "T.dat") return 2;
    if (!FileExists("t.dat") || !FileExists(".\\T.DAT") || !FileExists("..\\data\\t.dat")) return 3;
    // The current directory comes back backslashed and ending in a separator, the form built on
    // the right-hand side.
    if (!SameName(GetCurrentDir(), Backslashed(dir.Path()) + "Data\\")) return 4;
    return 0;
  }));
}

TEST(ResolvePath, Windows1252NamesAreUtf8OnDisk) {
  TempDir dir;
  const std::string name1252 = "A\xF1o \x80 \x9F.Dat";                    // "Año € Ÿ.Dat"
  const std::string nameUtf8 = "A\xC3\xB1o \xE2\x82\xAC \xC5\xB8.Dat";
  File f;
  // Created through the layer under the Windows-1252 name; the next check looks for the UTF-8 form
  // on disk.
  ASSERT_EQ(0, File::CreateAlways(dir.Path() + name1252, Share::Exclusive, f));
  f.Close();
  EXPECT_TRUE(std::filesystem::exists(dir.File(nameUtf8)));
  // Found again in another case (Ñ, ÿ), and listed in Windows-1252.
  EXPECT_TRUE(FileExists(dir.Path() + "a\xD1O \x80 \xFF.DAT"));
  auto found = FindFiles(dir.Path() + "*.dat", false);
  ASSERT_EQ(found.size(), 1u);
  // FindFiles converts the disk name back, so the caller gets the same bytes it created with.
  EXPECT_EQ(found[0].Name, name1252);
}

TEST(ResolvePath, EmbeddedNulIsRefused) {
  TempDir dir;
  WriteText(dir.File("a"), "x");
  File f;
  // The three-argument constructor keeps the NUL in the string; a C-string system call would stop
  // at it and reach file "a", which the last check shows is left alone.
  EXPECT_EQ(EINVAL, File::OpenExisting(dir.Path() + std::string("a\0b", 3), Access::Read, Share::Shared, f));
  EXPECT_EQ(EINVAL, DeleteFile(dir.Path() + std::string("a\0b", 3)));
  EXPECT_TRUE(std::filesystem::exists(dir.File("a")));
}

// ---- files -------------------------------------------------------------------

TEST(File, PositionedIoWithOffsetsBeyondFourGigabytes) {
  TempDir dir;
  File f;
  ASSERT_EQ(0, File::CreateAlways(dir.Path() + "Big.Dat", Share::Exclusive, f));
  // 0x100000010 is 4 GiB plus 16, so a 32-bit offset would wrap to 16; writing there leaves a gap
  // and the size becomes 0x100000014.
  const int64_t far = 0x100000010LL;
  ASSERT_EQ(4, f.WriteAt(far, "abcd", 4));
  EXPECT_EQ(far + 4, f.Size());
  char buf[8] = {};
  // ReadAt returns the bytes actually read, here 4 of the 8 asked for.
  EXPECT_EQ(4, f.ReadAt(far, buf, 8));  // short at end of file
  EXPECT_EQ(std::string(buf, 4), "abcd");
  EXPECT_EQ(0, f.ReadAt(far + 4, buf, 8));
  EXPECT_EQ(0, f.Truncate(10));
  EXPECT_EQ(10, f.Size());
  EXPECT_EQ(0, f.Flush());
  EXPECT_EQ(0, f.Close());
  EXPECT_FALSE(f.IsOpen());
  // After Close, ReadAt reports the error negated, in line with its byte-count return.
  EXPECT_EQ(-EBADF, f.ReadAt(0, buf, 1));

  File r;
  ASSERT_EQ(0, File::OpenExisting(dir.Path() + "BIG.DAT", Access::Read, Share::Shared, r));
  // A read-only open refuses writes with -EACCES from WriteAt but positive EACCES from Truncate.
  EXPECT_EQ(-EACCES, r.WriteAt(0, "x", 1));
  EXPECT_EQ(EACCES, r.Truncate(0));
  // Path() reports the spelling on disk, not the "BIG.DAT" given to the open.
  EXPECT_EQ(r.Path(), dir.File("Big.Dat"));
}

TEST(File, OpenFailures) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("Sub"));
  File f;
  EXPECT_EQ(ENOENT, File::OpenExisting(dir.Path() + "missing", Access::Read, Share::Shared, f));
  // A directory opened as a file gives EACCES, from both OpenExisting and CreateAlways.
  EXPECT_EQ(EACCES, File::OpenExisting(dir.Path() + "sub", Access::Read, Share::Shared, f));
  EXPECT_EQ(EACCES, File::CreateAlways(dir.Path() + "sub", Share::Shared, f));
  // Failed opens leave f closed.
  EXPECT_FALSE(f.IsOpen());
}

TEST(File, CreateAlwaysTruncatesAndKeepsTheGivenSpelling) {
  TempDir dir;
  WriteText(dir.File("Data.Dat"), "old content");
  File f;
  ASSERT_EQ(0, File::CreateAlways(dir.Path() + "DATA.DAT", Share::Exclusive, f));
  EXPECT_EQ(0, f.Size());
  // CreateAlways given another case truncates the existing file instead of creating a second one
  // beside it.
  EXPECT_EQ(f.Path(), dir.File("Data.Dat"));  // the existing file, not a second one
  ASSERT_EQ(0, File::CreateAlways(dir.Path() + "NewName.Dat", Share::Exclusive, f));
  EXPECT_TRUE(std::filesystem::exists(dir.File("NewName.Dat")));
}

TEST(ShareModes, WithinOneProcess) {
  TempDir dir;
  const std::string path = dir.Path() + "T.Dat";
  WriteText(dir.File("T.Dat"), "x");
  struct Case {
    Share first, second;
    int expected;
  };
  // Only Shared against Shared allows a second open; Exclusive on either side refuses, and
  // CreateAlways follows the same rule.
  const Case cases[] = {
      {Share::Exclusive, Share::Exclusive, EACCES},
      {Share::Exclusive, Share::Shared, EACCES},
      {Share::Shared, Share::Exclusive, EACCES},
      {Share::Shared, Share::Shared, 0},
  };
  for (const Case& c : cases) {
    // Declared in the loop, a and b close at the end of each pass, so every case starts with no
    // opens.
    File a, b;
    ASSERT_EQ(0, File::OpenExisting(path, Access::ReadWrite, c.first, a));
    EXPECT_EQ(c.expected, File::OpenExisting(path, Access::Read, c.second, b));
    EXPECT_EQ(c.expected, File::CreateAlways(path, c.second, b)) << "create-always";
  }
  // The Shared pass's CreateAlways truncated the file; the refused ones left it alone.
  EXPECT_EQ(ReadText(dir.File("T.Dat")), "");  // the shared case re-created it
}

TEST(ShareModes, AcrossProcesses) {
  TempDir dir;
  const std::string path = dir.Path() + "T.Dat";
  WriteText(dir.File("T.Dat"), "keep");
  {
    // While the child holds an exclusive open, even a shared read fails, and so does CopyFile,
    // which needs to open the source.
    ChildProcess child([&] { return HoldOpen(path, Share::Exclusive); });
    ASSERT_EQ(0, child.Ready());
    File f;
    EXPECT_EQ(EACCES, File::OpenExisting(path, Access::Read, Share::Shared, f));
    EXPECT_EQ(EACCES, File::OpenExisting(path, Access::ReadWrite, Share::Exclusive, f));
    EXPECT_EQ(EACCES, File::CreateAlways(path, Share::Shared, f));
    EXPECT_EQ(EACCES, CopyFile(path, dir.Path() + "copy", false));
  }
  {
    // A shared hold in the child still admits shared opens but refuses exclusive ones.
    ChildProcess child([&] { return HoldOpen(path, Share::Shared); });
    ASSERT_EQ(0, child.Ready());
    File f;
    EXPECT_EQ(EACCES, File::OpenExisting(path, Access::ReadWrite, Share::Exclusive, f));
    EXPECT_EQ(0, File::OpenExisting(path, Access::ReadWrite, Share::Shared, f));
  }
  // Every refused CreateAlways above left the content untouched.
  EXPECT_EQ(ReadText(dir.File("T.Dat")), "keep");
  File f;
  // Both children have exited by now, so their share modes are gone and an exclusive open
  // succeeds.
  EXPECT_EQ(0, File::OpenExisting(path, Access::ReadWrite, Share::Exclusive, f));
}

TEST(ShareModes, FileInUseCannotBeDeletedOrRenamed) {
  TempDir dir;
  const std::string path = dir.Path() + "T.Dat";
  WriteText(dir.File("T.Dat"), "x");
  {
    ChildProcess child([&] { return HoldOpen(path, Share::Shared); });
    ASSERT_EQ(0, child.Ready());
    // Delete and rename are refused while any handle is open, whether it sits in another process
    // or, below, in this one as a shared read.
    EXPECT_EQ(EACCES, DeleteFile(path));
    EXPECT_EQ(EACCES, MoveFile(path, dir.Path() + "U.Dat"));
  }
  {
    File mine;
    ASSERT_EQ(0, File::OpenExisting(path, Access::Read, Share::Shared, mine));
    EXPECT_EQ(EACCES, DeleteFile(path));
    EXPECT_EQ(EACCES, MoveFile(path, dir.Path() + "U.Dat"));
  }
  // With every handle closed, the rename goes through, and the delete that follows finds the new
  // name in another case.
  EXPECT_EQ(0, MoveFile(path, dir.Path() + "U.Dat"));
  EXPECT_EQ(0, DeleteFile(dir.Path() + "u.dat"));
  EXPECT_FALSE(FileExists(dir.Path() + "U.Dat"));
}

// ---- byte-range locks -------------------------------------------------------

TEST(RangeLocks, OverlappingRegionsConflictWithinOneProcess) {
  TempDir dir;
  const std::string path = dir.Path() + "T.Dat";
  WriteText(dir.File("T.Dat"), "");
  File a, b;
  ASSERT_EQ(0, File::OpenExisting(path, Access::ReadWrite, Share::Shared, a));
  ASSERT_EQ(0, File::OpenExisting(path, Access::ReadWrite, Share::Shared, b));
  // The cases below include a's own handle: a handle cannot lock over its own region, and ranges
  // that only touch 100..109, such as 90+10 ending at 99 or 110+5, are free.
  ASSERT_EQ(0, a.LockRange(100, 10));  // bytes 100..109
  struct Case {
    File* handle;
    uint64_t offset, length;
    int expected;
  };
  const Case cases[] = {
      {&a, 100, 10, EACCES}, {&a, 109, 1, EACCES}, {&a, 90, 11, EACCES}, {&a, 0, 1000, EACCES},
      {&b, 105, 1, EACCES},  {&b, 95, 10, EACCES}, {&b, 90, 10, 0},      {&a, 110, 5, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, c.handle->LockRange(c.offset, c.length)) << c.offset << "+" << c.length;
  // A zero length is refused as invalid, not treated as an empty lock.
  EXPECT_EQ(EINVAL, a.LockRange(0, 0));
}

TEST(RangeLocks, UnlockNeedsTheRegionThisHandleHolds) {
  TempDir dir;
  const std::string path = dir.Path() + "T.Dat";
  WriteText(dir.File("T.Dat"), "");
  File a, b;
  ASSERT_EQ(0, File::OpenExisting(path, Access::ReadWrite, Share::Shared, a));
  ASSERT_EQ(0, File::OpenExisting(path, Access::ReadWrite, Share::Shared, b));
  ASSERT_EQ(0, a.LockRange(100, 10));
  // An unlock must name exactly a region this handle holds; part of one, another handle's region,
  // or a free range all give EACCES, and so does a second unlock of the same region.
  EXPECT_EQ(EACCES, a.UnlockRange(100, 5));  // part of a region
  EXPECT_EQ(EACCES, b.UnlockRange(100, 10));  // another handle's region
  EXPECT_EQ(EACCES, a.UnlockRange(200, 1));
  EXPECT_EQ(0, a.UnlockRange(100, 10));
  EXPECT_EQ(EACCES, a.UnlockRange(100, 10));
  EXPECT_EQ(0, b.LockRange(100, 10));
}

TEST(RangeLocks, FarOffsetsOnAnEmptyFile) {
  TempDir dir;
  const std::string path = dir.Path() + "T.Dat";
  WriteText(dir.File("T.Dat"), "");
  File a;
  ASSERT_EQ(0, File::OpenExisting(path, Access::ReadWrite, Share::Shared, a));
  // 0xFFFFFFFF is the last offset that 32 bits can hold.
  EXPECT_EQ(0, a.LockRange(0xFFFFFFFFull, 1));
  // 0x7FFFFFFFFFFFFFF0 + 16 = 0x8000000000000000, one past the largest off_t, so the region ends
  // exactly at the limit.
  EXPECT_EQ(0, a.LockRange(0x7FFFFFFFFFFFFFF0ull, 16));  // up to the last off_t
  // This region ends at 0x7FFFFFFFFFFFFF20, short of the 0x...F0 region, so the two do not
  // overlap.
  EXPECT_EQ(0, a.LockRange(0x7FFFFFFFFFFFFF00ull, 0x20));
  // The last off_t offset lies inside the region locked at 0x...F0, so it conflicts.
  EXPECT_EQ(EACCES, a.LockRange(0x7FFFFFFFFFFFFFFFull, 1));
  EXPECT_EQ(EINVAL, a.LockRange(0x8000000000000000ull, 1));
  // Offset plus length overflows 64 bits, which is refused before any lock is tried.
  EXPECT_EQ(EINVAL, a.LockRange(0x7FFFFFFFFFFFFFFFull, UINT64_MAX));  // wraps around
  // Locking far beyond the end does not grow the file.
  EXPECT_EQ(0, a.Size());

  // Another process sees them; next to them stays free.
  auto childTries = [&](uint64_t offset) {
    return RunInChild([&] {
      File c;
      if (File::OpenExisting(path, Access::ReadWrite, Share::Shared, c)) return 1;
      return c.LockRange(offset, 1) == 0 ? 0 : 2;
    });
  };
  EXPECT_EQ(2, childTries(0xFFFFFFFFull));
  EXPECT_EQ(2, childTries(0x7FFFFFFFFFFFFFF8ull));
  // 0x...F20 is the first byte after the region locked at 0x...F00, so the child gets it.
  EXPECT_EQ(0, childTries(0x7FFFFFFFFFFFFF20ull));

  // A region ending beyond what off_t expresses.
  EXPECT_EQ(0, a.UnlockRange(0x7FFFFFFFFFFFFFF0ull, 16));
  // This region runs past 2^63, and it is accepted; the child checks show it covers the last off_t
  // offset but not 0x...FD0, which lies before its start.
  EXPECT_EQ(0, a.LockRange(0x7FFFFFFFFFFFFFE0ull, 0x1000));
  EXPECT_EQ(EACCES, a.LockRange(0x7FFFFFFFFFFFFFFFull, 1));
  EXPECT_EQ(2, childTries(0x7FFFFFFFFFFFFFFFull));
  EXPECT_EQ(0, childTries(0x7FFFFFFFFFFFFFD0ull));
  EXPECT_EQ(0, a.UnlockRange(0x7FFFFFFFFFFFFFE0ull, 0x1000));
  EXPECT_EQ(0, childTries(0x7FFFFFFFFFFFFFFFull));
}

TEST(RangeLocks, ConflictAcrossProcesses) {
  TempDir dir;
  const std::string path = dir.Path() + "T.Dat";
  WriteText(dir.File("T.Dat"), "");
  File a;
  ASSERT_EQ(0, File::OpenExisting(path, Access::ReadWrite, Share::Shared, a));
  {
    // The child locks bytes 1000..1049 and keeps them until it exits at the end of the block.
    ChildProcess child([&] { return HoldLock(path, 1000, 50); });
    ASSERT_EQ(0, child.Ready());
    EXPECT_EQ(EACCES, a.LockRange(1049, 1));
    EXPECT_EQ(EACCES, a.LockRange(0, 2000));
    // 1050 is the first byte after the child's region.
    EXPECT_EQ(0, a.LockRange(1050, 1));
  }
  // The child's regions went with it.
  EXPECT_EQ(0, a.LockRange(1000, 50));
}

TEST(RangeLocks, ClosingAHandleReleasesOnlyItsRegions) {
  TempDir dir;
  const std::string path = dir.Path() + "T.Dat";
  WriteText(dir.File("T.Dat"), "");
  File a;
  ASSERT_EQ(0, File::OpenExisting(path, Access::ReadWrite, Share::Shared, a));
  ASSERT_EQ(0, a.LockRange(0, 10));
  {
    File b;
    ASSERT_EQ(0, File::OpenExisting(path, Access::ReadWrite, Share::Shared, b));
    ASSERT_EQ(0, b.LockRange(20, 10));
  }  // b closes
  auto childTries = [&](uint64_t offset) {
    return RunInChild([&] {
      File c;
      if (File::OpenExisting(path, Access::ReadWrite, Share::Shared, c)) return 1;
      return c.LockRange(offset, 1) == 0 ? 0 : 2;
    });
  };
  EXPECT_EQ(2, childTries(5));  // a still holds its region at the system level
  EXPECT_EQ(0, childTries(25));
  File b;
  ASSERT_EQ(0, File::OpenExisting(path, Access::ReadWrite, Share::Shared, b));
  EXPECT_EQ(0, b.LockRange(20, 10));
  EXPECT_EQ(EACCES, b.LockRange(0, 10));
  // Moving a File moves its open and its regions; only closing moved frees bytes 0..9.
  File moved = std::move(a);  // regions follow the open, not the object
  EXPECT_EQ(EACCES, b.LockRange(0, 10));
  moved.Close();
  EXPECT_EQ(0, b.LockRange(0, 10));
  // Byte 35 was never locked, so it is free to the child.
  EXPECT_EQ(0, childTries(35));
}

// ---- read-only ----------------------------------------------------------------

TEST(ReadOnly, FilesRefuseWritingOpensAndDeletion) {
  TempDir dir;
  const std::string path = dir.Path() + "R.Dat";
  WriteText(dir.File("R.Dat"), "data");
  ASSERT_EQ(0, SetReadOnly(path, true));
  FileAttributes attrs;
  // Read back through another letter case; a Size of 4 matches "data".
  ASSERT_EQ(0, GetAttributes(dir.Path() + "r.dat", attrs));
  EXPECT_TRUE(attrs.ReadOnly);
  EXPECT_EQ(attrs.Size, 4);
  File f;
  // Read-only refuses every change: write opens, re-creation, deletion and being a copy target,
  // while a read open still works.
  EXPECT_EQ(EACCES, File::OpenExisting(path, Access::ReadWrite, Share::Shared, f));
  EXPECT_EQ(EACCES, File::CreateAlways(path, Share::Exclusive, f));
  EXPECT_EQ(EACCES, DeleteFile(path));
  WriteText(dir.File("Other.Dat"), "other");
  EXPECT_EQ(EACCES, CopyFile(dir.Path() + "other.dat", path, false));
  EXPECT_EQ(0, File::OpenExisting(path, Access::Read, Share::Shared, f));
  f.Close();
  EXPECT_EQ(ReadText(dir.File("R.Dat")), "data");
  // Clearing the flag restores write opens and deletion.
  ASSERT_EQ(0, SetReadOnly(path, false));
  EXPECT_EQ(0, File::OpenExisting(path, Access::ReadWrite, Share::Shared, f));
  f.Close();
  EXPECT_EQ(0, DeleteFile(path));
}

TEST(ReadOnly, DirectoriesRefuseChangesToTheirEntries) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("RO"));
  WriteText(dir.File("RO/In.Dat"), "x");
  // On a directory the flag refuses changes to its list of entries: creating, deleting, moving in
  // or out, copying in and making subdirectories.
  ASSERT_EQ(0, SetReadOnly(dir.Path() + "ro", true));
  const std::string ro = dir.Path() + "RO\\";
  File f;
  EXPECT_EQ(EACCES, File::CreateAlways(ro + "New.Dat", Share::Exclusive, f));
  EXPECT_EQ(EACCES, DeleteFile(ro + "In.Dat"));
  EXPECT_EQ(EACCES, MoveFile(ro + "In.Dat", dir.Path() + "Out.Dat"));
  WriteText(dir.File("Outside.Dat"), "x");
  EXPECT_EQ(EACCES, MoveFile(dir.Path() + "Outside.Dat", ro + "Moved.Dat"));
  EXPECT_EQ(EACCES, CopyFile(ro + "In.Dat", ro + "Copy.Dat", true));
  EXPECT_EQ(EACCES, CreateDirectory(ro + "Sub"));
  EXPECT_EQ(EACCES, ForceDirectories(ro + "Sub\\Deeper"));
  // Existing files in it can still be written.
  EXPECT_EQ(0, File::OpenExisting(ro + "in.dat", Access::ReadWrite, Share::Exclusive, f));
  f.Close();
  ASSERT_EQ(0, SetReadOnly(dir.Path() + "ro", false));
  // Once the flag is cleared, creating in the directory works again.
  EXPECT_EQ(0, File::CreateAlways(ro + "New.Dat", Share::Exclusive, f));
}

// ---- file system --------------------------------------------------------------

TEST(FileSystem, FindFilesSkipsHiddenEntriesAndDirectoriesUnlessAsked) {
  TempDir dir;
  // Names include a dot-prefixed file and the .lck name in two spellings; neither appears in any
  // listing below.
  for (const char* name : {"b.dat", "A.DAT", "c.idx", "noext", ".hidden.dat", "vorlex.lck", "VORLEX.LCK"})
    WriteText(dir.File(name), "12345");
  // A directory whose name matches "*.dat" shows up only when directories are asked for.
  std::filesystem::create_directories(dir.File("Sub.Dat"));
  std::filesystem::create_directories(dir.File(".git"));
  // This name has no Windows-1252 spelling, so it is left out of every listing.
  WriteText(dir.File("bad\xC4\x80.dat"), "");  // no Windows-1252 spelling
  auto names = [](const std::vector<FindEntry>& entries) {
    std::vector<std::string> out;
    for (const FindEntry& e : entries) out.push_back(e.Name + (e.Directory ? "/" : ""));
    return out;
  };
  const std::string base = Backslashed(dir.Path());
  using Names = std::vector<std::string>;
  // Patterns match without regard to case, and "*.dat" picks up "A.DAT".
  EXPECT_EQ(names(FindFiles(base + "*.dat", false)), (Names{"A.DAT", "b.dat"}));
  EXPECT_EQ(names(FindFiles(base + "*.DAT", true)), (Names{"A.DAT", "b.dat", "Sub.Dat/"}));
  // "*.*" also matches "noext", which has no dot.
  EXPECT_EQ(names(FindFiles(base + "*.*", false)), (Names{"A.DAT", "b.dat", "c.idx", "noext"}));
  EXPECT_EQ(names(FindFiles(base + "*", true)), (Names{"A.DAT", "b.dat", "c.idx", "noext", "Sub.Dat/"}));
  // A missing directory yields an empty list, not an error.
  EXPECT_TRUE(FindFiles(base + "missing\\*.*", true).empty());
  auto one = FindFiles(base + "B.DAT", false);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].Size, 5);
  EXPECT_FALSE(one[0].ReadOnly);
  // ModifiedUnix is in Unix seconds; more than 1e9 rules out a zero or unset time.
  EXPECT_GT(one[0].ModifiedUnix, 1e9);

  FileAttributes attrs;
  ASSERT_EQ(0, GetAttributes(base + "Vorlex.Lck", attrs));
  // The .lck file counts as hidden although its name has no leading dot.
  EXPECT_TRUE(attrs.Hidden);
  ASSERT_EQ(0, GetAttributes(base + "sub.dat", attrs));
  EXPECT_TRUE(attrs.Directory);
  EXPECT_FALSE(attrs.Hidden);
  EXPECT_EQ(ENOENT, GetAttributes(base + "nothing", attrs));
  // A failed lookup also clears Exists.
  EXPECT_FALSE(attrs.Exists);
}

TEST(FileSystem, MoveFile) {
  TempDir dir;
  const std::string base = dir.Path();
  WriteText(dir.File("a.dat"), "A");
  WriteText(dir.File("b.dat"), "B");
  // A target that exists in any case is refused with EEXIST rather than overwritten.
  EXPECT_EQ(EEXIST, MoveFile(base + "a.dat", base + "B.DAT"));
  EXPECT_EQ(ENOENT, MoveFile(base + "none", base + "x"));
  EXPECT_EQ(0, MoveFile(base + "A.DAT", base + "New\xF1.Dat"));
  // The target name was given in Windows-1252 and is stored in its UTF-8 form.
  EXPECT_EQ(ReadText(dir.File("New\xC3\xB1.Dat")), "A");
  // Only the spelling changes.
  EXPECT_EQ(0, MoveFile(base + "b.dat", base + "B.Dat"));
  EXPECT_TRUE(std::filesystem::exists(dir.File("B.Dat")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("b.dat")));
}

TEST(FileSystem, MoveFileAcrossFileSystemsCopies) {
  TempDir dir;
  struct stat a, b;
  // The test needs dir and /dev/shm on different devices, so that a rename cannot work and the
  // layer has to copy.
  if (::stat(dir.Path().c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system at hand";
  const std::string target = "/dev/shm/vorlex-move-" + std::to_string(::getpid());
  WriteText(dir.File("a.dat"), "content");
  ::chmod(dir.File("a.dat").c_str(), 0444);
  ASSERT_EQ(0, MoveFile(dir.Path() + "a.dat", target));
  EXPECT_EQ(ReadText(target), "content");
  FileAttributes attrs;
  EXPECT_EQ(0, GetAttributes(target, attrs));
  EXPECT_TRUE(attrs.ReadOnly);
  EXPECT_FALSE(FileExists(dir.Path() + "a.dat"));
  ::unlink(target.c_str());
}

TEST(FileSystem, CopyFile) {
  TempDir dir;
  const std::string base = dir.Path();
  WriteText(dir.File("src.dat"), std::string(200000, 'x'));
  WriteText(dir.File("old.dat"), "old");
  // With the overwrite guard set, an existing target in another case gives EEXIST; without it, the
  // target is replaced in full.
  EXPECT_EQ(EEXIST, CopyFile(base + "SRC.DAT", base + "OLD.DAT", true));
  EXPECT_EQ(0, CopyFile(base + "SRC.DAT", base + "OLD.DAT", false));
  EXPECT_EQ(ReadText(dir.File("old.dat")), std::string(200000, 'x'));
  EXPECT_EQ(0, CopyFile(base + "src.dat", base + "New.Dat", true));
  EXPECT_EQ(ReadText(dir.File("New.Dat")).size(), 200000u);
  // "Src.Dat" resolves to the source itself, and copying a file onto itself is refused.
  EXPECT_EQ(EACCES, CopyFile(base + "src.dat", base + "Src.Dat", false));  // onto itself
  EXPECT_EQ(ENOENT, CopyFile(base + "none", base + "x", false));
}

TEST(FileSystem, Directories) {
  TempDir dir;
  const std::string base = Backslashed(dir.Path());
  std::filesystem::create_directories(dir.File("Rovalenti22"));
  // The existing directory is reused despite the other case, and a trailing separator is accepted.
  EXPECT_EQ(0, ForceDirectories(base + "ROVALENTI22\\FileConfig\\Sub\\"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("Rovalenti22/FileConfig/Sub")));
  // Forcing directories that already exist succeeds.
  EXPECT_EQ(0, ForceDirectories(base + "rovalenti22\\fileconfig"));
  EXPECT_TRUE(DirectoryExists(base + "rovalenti22\\FILECONFIG\\"));
  // FileExists is false for a directory.
  EXPECT_FALSE(FileExists(base + "rovalenti22"));
  EXPECT_EQ(EEXIST, CreateDirectory(base + "ROVALENTI22"));
  EXPECT_EQ(0, CreateDirectory(base + "Other"));
  // CreateDirectory makes only one level, so a missing parent gives ENOENT, while ForceDirectories
  // below fails with ENOTDIR when a component is a file.
  EXPECT_EQ(ENOENT, CreateDirectory(base + "missing\\deeper"));
  WriteText(dir.File("file"), "");
  EXPECT_EQ(ENOTDIR, ForceDirectories(base + "file\\x"));
  // DeleteFile refuses directories; only RemoveDirectory removes one, and only when it is empty.
  EXPECT_EQ(EACCES, DeleteFile(base + "other"));
  EXPECT_EQ(0, RemoveDirectory(base + "other"));
  EXPECT_FALSE(DirectoryExists(base + "Other"));
  EXPECT_NE(0, RemoveDirectory(base + "Rovalenti22"));  // not empty

  std::string temp = GetTempDir();
  // Both directories come back in Windows form ending in a backslash; the current one also starts
  // with a backslash, so it has no drive prefix.
  EXPECT_EQ(temp.back(), '\\');
  EXPECT_TRUE(DirectoryExists(temp));
  std::string cwd = GetCurrentDir();
  EXPECT_EQ(cwd.front(), '\\');
  EXPECT_EQ(cwd.back(), '\\');
}

// ---- change watchers ---------------------------------------------------------

// Records what it is shown; refuses the changes of one kind when asked.
struct TWatchLog {
  // Each entry reads "<change number> <path>", plus " <second path>" when there is one.
  std::vector<std::string> Seen;
  std::optional<Change> Refuse;

  // The static signature fits a plain function pointer with a context; the EROFS returned for a
  // refused kind is what the refused operation is expected to return.
  static int Watch(void* context, Change change, const std::string& path, const std::string& second) {
    auto& log = *static_cast<TWatchLog*>(context);
    log.Seen.push_back(std::to_string(static_cast<int>(change)) + " " + path + (second.empty() ? "" : " " + second));
    return log.Refuse == change ? EROFS : 0;
  }
};

// Adds a watcher for the length of a scope.
class TWatching {
 public:
  // Registers when built; the destructor removes it at the end of the scope, so later calls are
  // not recorded.
  explicit TWatching(TWatchLog& log) : FWatcher{&TWatchLog::Watch, &log} { EXPECT_EQ(0, AddChangeWatcher(FWatcher)); }
  ~TWatching() { RemoveChangeWatcher(FWatcher); }
  // A copy would call RemoveChangeWatcher a second time for the same watcher.
  TWatching(const TWatching&) = delete;
  TWatching& operator=(const TWatching&) = delete;

 private:
  ChangeWatcher FWatcher;
};

// Builds the same format as TWatchLog::Watch, so expected lists compare as strings.
std::string Seen(Change change, const std::string& path, const std::string& second = {}) {
  return std::to_string(static_cast<int>(change)) + " " + path + (second.empty() ? "" : " " + second);
}

TEST(ChangeWatchers, SeeEveryChangeWithItsPathOnDiskAndCanRefuseIt) {
  TempDir dir;
  const std::string base = dir.Path();
  struct Case {
    const char* Name;
    Change Kind;
    std::function<int()> Act;
    std::vector<std::string> Expected;  // what the watcher sees
    std::function<bool()> Unchanged;    // the file system as it was, after a refusal
  };
  auto exists = [&](const char* rel) { return std::filesystem::exists(base + rel); };
  auto content = [&](const char* rel) { return ReadText(base + rel); };
  // Each run rebuilds w/ with Sub and Old.dat containing "old", so both the plain and the refused
  // run start from the same tree.
  auto reset = [&] {
    std::filesystem::remove_all(base + "w");
    std::filesystem::create_directories(base + "w/Sub");
    WriteText(base + "w/Old.dat", "old");
  };
  // Paths are given in mixed case with backslashes, but watchers see the disk spelling with
  // forward slashes, and a new component keeps its given spelling, as with NEW.DAT.
  const std::vector<Case> cases = {
      {"create", Change::Create, [&] { File f; return File::CreateAlways(base + "W\\NEW.DAT", Share::Exclusive, f); },
       {Seen(Change::Create, base + "w/NEW.DAT")}, [&] { return !exists("w/NEW.DAT"); }},
      {"create over", Change::Create, [&] { File f; return File::CreateAlways(base + "w\\old.dat", Share::Exclusive, f); },
       {Seen(Change::Create, base + "w/Old.dat")}, [&] { return content("w/Old.dat") == "old"; }},
      {"write", Change::Write,
       [&] {
         File f;
         if (int rc = File::OpenExisting(base + "w/Old.dat", Access::ReadWrite, Share::Exclusive, f)) return rc;
         const int64_t put = f.WriteAt(0, "new", 3);
         return put < 0 ? static_cast<int>(-put) : 0;
       },
       {Seen(Change::Write, base + "w/Old.dat")}, [&] { return content("w/Old.dat") == "old"; }},
      {"truncate", Change::Truncate,
       [&] {
         File f;
         if (int rc = File::OpenExisting(base + "w/Old.dat", Access::ReadWrite, Share::Exclusive, f)) return rc;
         return f.Truncate(1);
       },
       {Seen(Change::Truncate, base + "w/Old.dat")}, [&] { return content("w/Old.dat") == "old"; }},
      {"delete", Change::Delete, [&] { return DeleteFile(base + "W\\OLD.DAT"); },
       {Seen(Change::Delete, base + "w/Old.dat")}, [&] { return exists("w/Old.dat"); }},
      {"rename", Change::Rename, [&] { return MoveFile(base + "w\\old.dat", base + "w\\Sub\\Moved.dat"); },
       {Seen(Change::Rename, base + "w/Old.dat", base + "w/Sub/Moved.dat")},
       [&] { return exists("w/Old.dat") && !exists("w/Sub/Moved.dat"); }},
      {"copy", Change::Copy, [&] { return CopyFile(base + "w\\old.dat", base + "w\\Copy.dat", true); },
       {Seen(Change::Copy, base + "w/Old.dat", base + "w/Copy.dat")}, [&] { return !exists("w/Copy.dat"); }},
      {"attributes", Change::Attributes, [&] { return SetReadOnly(base + "w\\old.dat", true); },
       {Seen(Change::Attributes, base + "w/Old.dat")}, [&] { return (std::filesystem::status(base + "w/Old.dat").permissions() & std::filesystem::perms::owner_write) != std::filesystem::perms::none; }},
      {"directory", Change::MakeDirectory, [&] { return CreateDirectory(base + "w\\Dir"); },
       {Seen(Change::MakeDirectory, base + "w/Dir")}, [&] { return !exists("w/Dir"); }},
      {"directories", Change::MakeDirectory, [&] { return ForceDirectories(base + "w\\sub\\A\\B"); },
       {Seen(Change::MakeDirectory, base + "w/Sub/A")}, [&] { return !exists("w/Sub/A"); }},
      {"remove directory", Change::RemoveDirectory, [&] { return RemoveDirectory(base + "w\\SUB"); },
       {Seen(Change::RemoveDirectory, base + "w/Sub")}, [&] { return exists("w/Sub"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    reset();
    TWatchLog log;
    {
      TWatching watching(log);
      // With nothing refused, each act must succeed.
      EXPECT_EQ(0, c.Act());
    }
    // Levels created one by one are shown one by one.
    if (std::string(c.Name) == "directories")
      EXPECT_EQ(log.Seen, (std::vector<std::string>{c.Expected[0], Seen(Change::MakeDirectory, base + "w/Sub/A/B")}));
    else
      EXPECT_EQ(log.Seen, c.Expected);

    reset();
    TWatchLog refusing;
    refusing.Refuse = c.Kind;
    {
      TWatching watching(refusing);
      // A refusal is returned by the act as the watcher's EROFS, and the Unchanged check that
      // follows shows the file system was not touched.
      EXPECT_EQ(EROFS, c.Act());
    }
    EXPECT_TRUE(c.Unchanged());
    // One notification only: after the refusal nothing more is reported, so ForceDirectories never
    // reaches level B.
    EXPECT_EQ(refusing.Seen.size(), 1u);
  }
}

TEST(ChangeWatchers, AreAskedInOrderAndChecksComeFirst) {
  TempDir dir;
  WriteText(dir.File("a.dat"), "A");
  TWatchLog first, second;
  first.Refuse = Change::Delete;
  {
    TWatching one(first), two(second);
    // A refused change is not shown to the watchers after the one that
    // refused it; a change the layer itself refuses is shown to none.
    EXPECT_EQ(EROFS, DeleteFile(dir.Path() + "a.dat"));
    EXPECT_EQ(ENOENT, DeleteFile(dir.Path() + "missing.dat"));
    EXPECT_EQ(EEXIST, CopyFile(dir.Path() + "a.dat", dir.Path() + "A.DAT", true));
    // Clearing a flag that was already clear still counts as an attributes change for both
    // watchers.
    EXPECT_EQ(0, SetReadOnly(dir.Path() + "a.dat", false));
  }
  EXPECT_EQ(first.Seen, (std::vector<std::string>{Seen(Change::Delete, dir.File("a.dat")),
                                                   Seen(Change::Attributes, dir.File("a.dat"))}));
  EXPECT_EQ(second.Seen, (std::vector<std::string>{Seen(Change::Attributes, dir.File("a.dat"))}));
  // Removed watchers see nothing more.
  EXPECT_EQ(0, DeleteFile(dir.Path() + "a.dat"));
  EXPECT_EQ(first.Seen.size(), 2u);

  // Relative paths are shown absolute and normalised.
  WriteText(dir.File("b.dat"), "B");
  std::filesystem::create_directories(dir.File("sub"));
  const std::filesystem::path saved = std::filesystem::current_path();
  // The working directory changes inside this process, so it is restored before the assertions to
  // keep later tests unaffected.
  std::filesystem::current_path(dir.File("sub"));
  TWatchLog relative;
  {
    TWatching watching(relative);
    EXPECT_EQ(0, MoveFile("..\\b.dat", ".\\c.dat"));
  }
  std::filesystem::current_path(saved);
  // Both relative paths are reported as absolute disk paths, with ".." and "." resolved.
  EXPECT_EQ(relative.Seen, (std::vector<std::string>{Seen(Change::Rename, dir.File("b.dat"), dir.File("sub/c.dat"))}));
}

// ---- processes and threads ---------------------------------------------------

TEST(Process, RandomStaysInRangeFromManyThreads) {
  // For n of 0 or 1 the only possible value is 0.
  EXPECT_EQ(0u, Random(0));
  EXPECT_EQ(0u, Random(1));
  std::vector<std::thread> threads;
  std::vector<std::set<uint32_t>> seen(4);
  std::vector<uint64_t> ids(4);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      ids[t] = CurrentThreadId();
      // With 2000 draws from 10 values per thread, all 10 are expected to appear, and none may
      // reach 10.
      for (int i = 0; i < 2000; ++i) seen[t].insert(Random(10));
    });
  for (auto& th : threads) th.join();
  for (const auto& s : seen) {
    EXPECT_EQ(s.size(), 10u);
    EXPECT_LT(*s.rbegin(), 10u);
  }
  // All four worker threads report distinct ids, and the main thread differs from the first.
  EXPECT_EQ(std::set<uint64_t>(ids.begin(), ids.end()).size(), 4u);
  EXPECT_NE(CurrentThreadId(), ids[0]);
  EXPECT_EQ(CurrentProcessId(), ::getpid());
  auto start = std::chrono::steady_clock::now();
  SleepMs(20);
  // Measured with the steady clock, SleepMs must last at least the requested 20 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

}  // namespace
}  // namespace vorlex::os
