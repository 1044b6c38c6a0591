/*
 * Tests the engine's registry of open files on disk and in memory. TEngineFile objects naming the
 * same path share one base file with a use count, but each keeps its own handle and position. The
 * cases cover sharing across threads, name matching that ignores case and blanks, exclusive opens,
 * missing files, temporary files, rename and delete while open, cutting a file with a zero-length
 * write, short transfers, length-prefixed strings, byte-range locks, read-only attributes,
 * temporary names and the signature digests. MakeFile only sets fields, so name and flags are
 * fixed before OpenFile or CreateFile.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/testutil.h"
#include "engine/platform/osfile.h"
#include "engine/storage/basefile.h"
#include "engine/storage/dataengine.h"
#include "engine/storage/enginefile.h"
#include "fixtures.h"

namespace vorlex::test {
namespace {

class RegistryTest : public ::testing::Test {
 protected:
  std::unique_ptr<TEngineFile> MakeFile(const std::string& name, bool inMemory = false, bool exclusive = false) {
    auto file = std::make_unique<TEngineFile>(engine);
    file->FFileName = name;
    file->FInMemory = inMemory;
    file->FExclusive = exclusive;
    return file;
  }

  std::string ReadAll(TEngineFile& file) {
    int64_t size = file.GetSize();
    std::string content(static_cast<size_t>(size), '\0');
    file.ReadAt(0, content.data(), size);
    return content;
  }

  TempDir dir;
  TDataEngine engine;
};

TEST_F(RegistryTest, TwoOpensShareOneHandleWithTheirOwnPositions) {
  std::string path = dir.File("shared.dat");
  WriteRaw(path, {'a', 'b', 'c', 'd', 'e', 'f'});
  auto first = MakeFile(path);
  auto second = MakeFile(path);
  first->OpenFile();
  second->OpenFile();
  // Both opens share one base file with a use count of 2, but each has its own handle, and the
  // engine counts a single physical file.
  EXPECT_EQ(first->FBaseFile, second->FBaseFile);
  EXPECT_NE(first->FHandle, second->FHandle);
  EXPECT_EQ(engine.PhysicalFileCount(), 1u);
  EXPECT_EQ(first->FBaseFile->FUseCount, 2);

  // Positions are kept per open: first reads at 4 ('e') while second still reads from 0 ('a').
  first->Seek(FROM_BOF, 4);
  char a = 0, b = 0;
  second->Read(&b, 1);
  first->Read(&a, 1);
  EXPECT_EQ(a, 'e');
  EXPECT_EQ(b, 'a');
  EXPECT_EQ(first->GetPos(), 5);
  EXPECT_EQ(second->GetPos(), 1);

  // A write through one open is seen through the other.
  first->WriteAt(0, "X", 1);
  second->Seek(FROM_BOF, 0);
  second->Read(&b, 1);
  EXPECT_EQ(b, 'X');

  first->CloseFile();
  // The physical file stays open until its last open is closed.
  EXPECT_EQ(engine.PhysicalFileCount(), 1u);
  second->CloseFile();
  EXPECT_EQ(engine.PhysicalFileCount(), 0u);
}

// Sessions in different threads work at once through their own opens of one
// shared object (a memory file grows meanwhile).
TEST_F(RegistryTest, ConcurrentOpensOfOneFileKeepTheirTransfersApart) {
  for (bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory);
    std::string path = dir.File("threads.dat");
    auto creator = MakeFile(path, inMemory);
    creator->CreateFile();
    creator->CloseFile();
    constexpr int kThreads = 4;
    constexpr int64_t kRegion = 512;
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        auto file = MakeFile(path, inMemory);
        file->OpenFile();
        ++ready;
        while (ready < kThreads) std::this_thread::yield();
        std::string mine(kRegion, static_cast<char>('A' + t));
        std::string back(kRegion, '\0');
        for (int round = 0; round < 3000; ++round) {
          // Each thread writes its own 512-byte region in stripes: thread 2 in round 9 writes at
          // 1*4*512 + 2*512 = 3072, and the file grows to at most 16384 bytes.
          int64_t at = (round % 8) * kThreads * kRegion + t * kRegion;
          file->WriteAt(at, mine.data(), kRegion);
          file->ReadAt(at, back.data(), kRegion);
          // Each thread counts failures in its own slot, so no lock is needed and the check runs
          // after join.
          if (back != mine) ++failures[t];
        }
        file->CloseFile();
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
    EXPECT_EQ(engine.PhysicalFileCount(), 0u);
    // The same path is reused in the next iteration, so the file is removed here.
    engine.DeleteFile(path, inMemory);
  }
}

TEST_F(RegistryTest, NamesAreMatchedWithoutRegardToCaseOrBlanks) {
  std::string path = dir.File("Mixed.dat");
  WriteRaw(path, {'1'});
  auto first = MakeFile(path);
  std::string other = path;
  // Uppercases the last 9 characters, exactly "Mixed.dat", leaving the directory part unchanged.
  std::transform(other.end() - 9, other.end(), other.end() - 9, ::toupper);
  auto second = MakeFile("  " + other + " ");
  first->OpenFile();
  second->OpenFile();
  EXPECT_EQ(first->FBaseFile, second->FBaseFile);
}

TEST_F(RegistryTest, ExclusiveOpensConflict) {
  struct Case {
    bool firstExclusive;
    bool secondExclusive;
    uint16_t error;
  };
  const Case cases[] = {
      {false, false, 0},
      {false, true, VORLEX_OSEACCES},
      {true, false, VORLEX_OSEACCES},
      {true, true, VORLEX_OSEACCES},
  };
  for (bool inMemory : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << "memory " << inMemory << " first " << c.firstExclusive << " second "
                                        << c.secondExclusive);
      std::string path = dir.File("excl.dat");
      auto creator = MakeFile(path, inMemory);
      creator->CreateFile();
      // A file being created is held exclusively.
      auto early = MakeFile(path, inMemory);
      // While CreateFile holds the file, even a plain open is refused.
      EXPECT_EQ(CodeOf([&] { early->OpenFile(); }), VORLEX_OSEACCES);
      creator->CloseFile();

      auto first = MakeFile(path, inMemory, c.firstExclusive);
      auto second = MakeFile(path, inMemory, c.secondExclusive);
      first->OpenFile();
      EXPECT_EQ(CodeOf([&] { second->OpenFile(); }), c.error);
      // The second open must leave FIsOpen unset when it fails.
      EXPECT_EQ(second->FIsOpen, c.error == 0);
      // Re-creating an open file is refused as well.
      auto recreate = MakeFile(path, inMemory);
      EXPECT_EQ(CodeOf([&] { recreate->CreateFile(); }), VORLEX_OSEACCES);
      second->CloseFile();
      first->CloseFile();
      auto deleter = MakeFile(path, inMemory);
      // Deleting here lets the next case start from a fresh CreateFile.
      deleter->DeleteFile();
    }
  }
}

TEST_F(RegistryTest, MissingFilesAreReportedWithTheirName) {
  struct Case {
    bool inMemory;
    std::string name;
  };
  const Case cases[] = {{false, dir.File("missing.dat")}, {true, dir.File("missing.dat")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inMemory);
    auto file = MakeFile(c.name, c.inMemory);
    try {
      file->OpenFile();
      ADD_FAILURE() << "opened";
    } catch (const EVORLEXEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), VORLEX_OSENOENT);
      // The error carries the missing path in its table name field.
      EXPECT_EQ(e.ErrorTableName(), c.name);
    }
    EXPECT_FALSE(file->FIsOpen);
    EXPECT_FALSE(file->Exists());
  }
  EXPECT_EQ(engine.PhysicalFileCount(), 0u);
  EXPECT_EQ(engine.MemoryFileCount(), 0u);
}

TEST_F(RegistryTest, MemoryFilesKeepTheirContentUntilDeletedAndNeverTouchTheDisk) {
  std::string path = dir.File("mem.dat");
  auto file = MakeFile(path, true);
  file->CreateFile();
  std::string text(70000, 'm');
  // The marks at 65535 and 65536 sit on each side of a 64 KiB boundary, so the read-back checks
  // data that crosses it.
  text[65535] = 'x';
  text[65536] = 'y';
  file->Write(text.data(), static_cast<int64_t>(text.size()));
  file->CloseFile();
  EXPECT_FALSE(os::FileExists(path));
  EXPECT_TRUE(file->Exists());
  EXPECT_EQ(engine.MemoryFileCount(), 1u);

  auto reader = MakeFile(path, true);
  reader->OpenFile();
  EXPECT_EQ(ReadAll(*reader), text);
  reader->CloseFile();

  std::vector<std::string> names;
  engine.GetFileNames(true, dir.File("*.dat"), names);
  // The listing gives bare names without the directory, filtered by the wildcard.
  EXPECT_EQ(names, std::vector<std::string>{"mem.dat"});
  names.clear();
  engine.GetFileNames(true, dir.File("*.idx"), names);
  EXPECT_TRUE(names.empty());

  reader->DeleteFile();
  EXPECT_FALSE(reader->Exists());
  EXPECT_EQ(CodeOf([&] { reader->OpenFile(); }), VORLEX_OSENOENT);
  EXPECT_FALSE(os::FileExists(path));
}

TEST_F(RegistryTest, TemporaryFilesGoAwayAtTheirLastClose) {
  for (bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory);
    std::string path = dir.File("temp.dat");
    auto creator = MakeFile(path, inMemory);
    creator->FTemporary = true;
    creator->CreateFile();
    creator->Write("abc", 3);
    creator->CloseFile();
    EXPECT_FALSE(engine.FileExists(path, inMemory));

    auto keeper = MakeFile(path, inMemory);
    // The keeper is not temporary, so the file outlives its own close; with two temporary opens it
    // disappears only when the second one closes.
    keeper->CreateFile();
    keeper->CloseFile();
    auto first = MakeFile(path, inMemory);
    auto second = MakeFile(path, inMemory);
    first->FTemporary = second->FTemporary = true;
    first->OpenFile();
    second->OpenFile();
    first->CloseFile();
    EXPECT_TRUE(engine.FileExists(path, inMemory));
    second->CloseFile();
    EXPECT_FALSE(engine.FileExists(path, inMemory));
  }
}

TEST_F(RegistryTest, RenameAndDeleteAreRefusedWhileOpen) {
  for (bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory);
    std::string a = dir.File("a.dat"), b = dir.File("b.dat"), c = dir.File("c.dat");
    auto fileA = MakeFile(a, inMemory);
    auto fileB = MakeFile(b, inMemory);
    fileA->CreateFile();
    fileA->Write("AAA", 3);
    fileB->CreateFile();

    // The engine calls return the negated error code instead of throwing.
    EXPECT_EQ(engine.RenameFile(a, inMemory, c), -static_cast<int32_t>(VORLEX_OSEACCES));
    EXPECT_EQ(engine.DeleteFile(a, inMemory), -static_cast<int32_t>(VORLEX_OSEACCES));
    fileA->CloseFile();
    // The new name belongs to an open file.
    EXPECT_EQ(engine.RenameFile(a, inMemory, b), -static_cast<int32_t>(VORLEX_OSEACCES));
    fileB->CloseFile();
    fileB->DeleteFile();

    fileA->RenameFile(c);
    EXPECT_EQ(fileA->FFileName, c);
    EXPECT_FALSE(engine.FileExists(a, inMemory));
    EXPECT_TRUE(engine.FileExists(c, inMemory));
    fileA->OpenFile();
    EXPECT_EQ(ReadAll(*fileA), "AAA");
    fileA->CloseFile();
    fileA->DeleteFile();
    EXPECT_FALSE(engine.FileExists(c, inMemory));
    EXPECT_EQ(engine.DeleteFile(c, inMemory), -static_cast<int32_t>(VORLEX_OSENOENT));
  }
}

TEST_F(RegistryTest, WritingNothingCutsTheFileAtThePosition) {
  for (bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory);
    auto file = MakeFile(dir.File("cut.dat"), inMemory);
    file->CreateFile();
    std::string text(140000, 'q');
    file->Write(text.data(), static_cast<int64_t>(text.size()));
    file->Seek(FROM_BOF, 70000);
    // A zero-length write cuts the file at the current position, 70000, and the position stays
    // there.
    file->Write(nullptr, 0);
    EXPECT_EQ(file->GetSize(), 70000);
    EXPECT_EQ(file->GetPos(), 70000);
    // Growing again past a gap reads zeros in the gap, not the old bytes.
    file->Seek(FROM_BOF, 100000);
    file->Write("z", 1);
    std::string content = ReadAll(*file);
    ASSERT_EQ(content.size(), 100001u);
    EXPECT_EQ(content.substr(0, 70000), std::string(70000, 'q'));
    // Bytes 70000..99999 were cut away before, so they must read back as 30000 zeros.
    EXPECT_EQ(content.substr(70000, 30000), std::string(30000, '\0'));
    EXPECT_EQ(content.back(), 'z');
    file->CloseFile();
    file->DeleteFile();
  }
}

TEST_F(RegistryTest, ShortTransfersRaiseReadAndWriteErrors) {
  for (bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory);
    std::string path = dir.File("short.dat");
    auto file = MakeFile(path, inMemory);
    file->CreateFile();
    file->Write("0123456789", 10);
    char buffer[20];
    file->Seek(FROM_BOF, 6);
    // Only 4 of the 10 bytes remain after offset 6, so a full read of 8 raises an error, while
    // passing true returns the 4 bytes read.
    EXPECT_EQ(CodeOf([&] { file->Read(buffer, 8); }), VORLEX_READERR);
    file->Seek(FROM_BOF, 6);
    EXPECT_EQ(file->Read(buffer, 8, true), 4);
    EXPECT_EQ(CodeOf([&] { file->ReadAt(20, buffer, 1); }), VORLEX_READERR);
    file->CloseFile();

    auto reader = MakeFile(path, inMemory);
    reader->FReadOnly = true;
    reader->OpenFile();
    EXPECT_TRUE(reader->FReadOnly);
    // The file was opened with FReadOnly set, so writes are refused as write errors.
    EXPECT_EQ(CodeOf([&] { reader->WriteAt(0, "x", 1); }), VORLEX_WRITEERR);
    reader->CloseFile();
    reader->DeleteFile();
  }
}

TEST_F(RegistryTest, StringsAreLengthPrefixed) {
  auto file = MakeFile(dir.File("str.dat"), true);
  file->CreateFile();
  file->WriteString("hola");
  file->WriteString(std::string(300, 's'));
  file->WriteString("");
  // Each string is stored as one length byte and its text, with the 300-character string cut to
  // 255: 5 + 256 + 1 = 262.
  EXPECT_EQ(file->GetSize(), 1 + 4 + 1 + 255 + 1);
  file->Seek(FROM_BOF, 0);
  EXPECT_EQ(file->ReadString(), "hola");
  EXPECT_EQ(file->ReadString(), std::string(255, 's'));
  EXPECT_EQ(file->ReadString(), "");
}

TEST_F(RegistryTest, ByteRangeLocks) {
  struct Step {
    bool lock;
    int64_t offset;
    int64_t length;
    bool result;
  };
  // Locks persist across steps, so each expected result depends on the ranges the earlier steps
  // still hold.
  const Step steps[] = {
      {true, 100, 10, true},     // 100..109
      {true, 110, 5, true},      // adjacent after
      {true, 95, 5, true},       // adjacent before
      {true, 109, 1, false},     // inside
      {true, 90, 6, false},      // overlaps the start of 95..99
      {true, 114, 10, false},    // overlaps the end of 110..114
      {true, 0, 200, false},     // covers several
      {false, 100, 10, true},
      {true, 105, 2, true},      // free again
      {true, 4294967295LL - 10, 10, true},  // far beyond the end of the file
  };
  for (bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory);
    auto file = MakeFile(dir.File("locks.dat"), inMemory);
    file->CreateFile();
    for (const auto& s : steps) {
      // The call takes length before offset.
      EXPECT_EQ(file->LockRegion(s.lock, s.length, s.offset), s.result) << s.offset << "+" << s.length;
    }
    if (inMemory) {
      // Unlocking what is not held fails.
      EXPECT_FALSE(file->LockRegion(false, 10, 100));
    }
    file->CloseFile();
    file->DeleteFile();
  }
}

TEST_F(RegistryTest, ReadOnlyAttributeOpensForReadingOnly) {
  std::string path = dir.File("ro.dat");
  WriteRaw(path, {'r'});
  ASSERT_EQ(os::SetReadOnly(path, true), 0);
  os::FileAttributes attributes;
  ASSERT_EQ(os::GetAttributes(path, attributes), 0);
  // Skips where setting the attribute does not stick.
  if (!attributes.ReadOnly) GTEST_SKIP() << "no read-only attribute on this system";
  auto file = MakeFile(path);
  file->OpenFile();
  EXPECT_TRUE(file->FReadOnly);
  // FMarkedReadOnly reflects the attribute on disk, while FReadOnly reflects how the file was
  // opened.
  EXPECT_TRUE(file->FMarkedReadOnly);
  char c = 0;
  file->ReadAt(0, &c, 1);
  EXPECT_EQ(c, 'r');
  file->CloseFile();
  os::SetReadOnly(path, false);
}

TEST_F(RegistryTest, TemporaryNamesAreFreeNames) {
  std::string first = engine.GetTempFileName(dir.Path(), ".dat");
  // Expected names are the first five digits of the thread id, then a counter from 0, then the
  // extension.
  std::string digits = std::to_string(os::CurrentThreadId()).substr(0, 5);
  EXPECT_EQ(os::ExtractFileName(first), digits + "0.dat");
  EXPECT_EQ(os::ExtractFilePath(first), os::IncludeTrailingBackslash(dir.Path()));
  WriteRaw(os::ResolvePath(first), {});
  EXPECT_EQ(os::ExtractFileName(engine.GetTempFileName(dir.Path(), ".dat")), digits + "1.dat");
  // Files listed only in memory count as well.
  auto memory = MakeFile(engine.GetTempFileName(dir.Path(), ".dat"), true);
  memory->CreateFile();
  EXPECT_EQ(os::ExtractFileName(engine.GetTempFileName(dir.Path(), ".dat")), digits + "2.dat");
}

TEST_F(RegistryTest, SignatureDigestsFollowTheSignature) {
  EXPECT_EQ(engine.GetSignature(), "HISSBZ_YAR");
  EXPECT_EQ(engine.GetSignatureDigest(), MD5String("HISSBZ_YAR"));
  // The digest is recomputed from the new signature, while the default digest stays that of the
  // built-in signature.
  engine.SetSignature("OTHER");
  EXPECT_EQ(engine.GetSignatureDigest(), MD5String("OTHER"));
  EXPECT_EQ(engine.GetDefaultSignatureDigest(), MD5String("HISSBZ_YAR"));
  // Large file support switches both limits, and turning it off restores the smaller values.
  engine.SetLargeFileSupport(true);
  EXPECT_EQ(engine.FMaximumFileSize, 128000000000LL);
  EXPECT_EQ(engine.FMaximumNumRecords, 1000000000LL);
  engine.SetLargeFileSupport(false);
  EXPECT_EQ(engine.FMaximumFileSize, 4000000000LL);
  EXPECT_EQ(engine.FMaximumNumRecords, 200000000LL);
}

}  // namespace
}  // namespace vorlex::test
