/*
 * Tests how TEngineFile copies data into and out of a shared stream, either raw or compressed in
 * chunks. The fixture creates every file in a temporary directory through one TDataEngine and
 * fills it with seeded text from Content, so each run writes the same bytes. The round-trip test
 * appends several sources to one stream and reads them back in order, passing over some with
 * SkipFrom. Other tests check the compressed layout byte by byte, damage it to see which error
 * CopyFrom raises, record progress reports, and copy whole files by name.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/testutil.h"
#include "engine/format/coding.h"
#include "engine/storage/dataengine.h"
#include "engine/storage/filecopy.h"
#include "fixtures.h"

namespace vorlex::test {
namespace {

// Text-like content that compresses, with some noise.
std::string Content(size_t size, unsigned seed) {
  // A fixed seed gives the same text on every run, so compressed sizes and chunk layouts stay
  // repeatable; the repeated word lets the text compress, and the random numbers and line breaks
  // add noise.
  std::mt19937 random(seed);
  std::string text;
  text.reserve(size);
  while (text.size() < size) {
    text += "registro ";
    text += std::to_string(random() % 1000);
    text += (random() % 7 == 0) ? '\n' : ' ';
  }
  // The last entry is cut so the result is exactly size bytes; for size 0 the loop never runs and
  // the string stays empty.
  text.resize(size);
  return text;
}

class FileCopyTest : public ::testing::Test {
 protected:
  // Creates rather than opens the file, so an existing file of that name is replaced; it is
  // rewound to 0 so a following CopyTo starts at the first byte.
  std::unique_ptr<TEngineFile> Create(const std::string& name, const std::string& content, bool inMemory = true) {
    auto file = std::make_unique<TEngineFile>(engine);
    file->FFileName = dir.File(name);
    file->FInMemory = inMemory;
    file->CreateFile();
    // Writing is skipped for empty content, so an empty file is created with nothing written to
    // it.
    if (!content.empty()) file->Write(content.data(), static_cast<int64_t>(content.size()));
    file->Seek(FROM_BOF, 0);
    return file;
  }

  // ReadAt from offset 0 reads the whole file whatever the current position is, and leaves that
  // position for the test to check.
  std::string ReadAll(TEngineFile& file) {
    int64_t size = file.GetSize();
    std::string content(static_cast<size_t>(size), '\0');
    file.ReadAt(0, content.data(), size);
    return content;
  }

  TempDir dir;
  // Members are destroyed in reverse order, so the engine goes before the temporary directory that
  // holds its files.
  TDataEngine engine;
};

TEST_F(FileCopyTest, CopiesRoundTripThroughOneStream) {
  // The sizes add up to 0 + 1000 + 65536 + 200000 = 266536 bytes, the raw stream size checked
  // below; 0 covers an empty source and 65536 one full chunk.
  const size_t sizes[] = {0, 1000, 65536, 200000};
  for (int compression : {0, 1, 6, 9}) {
    SCOPED_TRACE(compression);
    // Every size copied one after the other into one stream (as a backup
    // holds several files), then read back: the odd ones skipped.
    auto stream = Create("stream.bak", "");
    std::vector<std::string> contents;
    for (size_t i = 0; i < std::size(sizes); ++i) {
      contents.push_back(Content(sizes[i], static_cast<unsigned>(i + 1)));
      // Even indices use memory files and odd ones disk files, so both kinds feed the same stream.
      auto source = Create("source" + std::to_string(i) + ".dat", contents.back(), i % 2 == 0);
      source->CopyTo(*stream, 0, {}, compression);
    }
    if (compression != 0) {
      // Level 0 stores the bytes unchanged, while levels 1, 6 and 9 must bring the 266536 bytes
      // below half.
      EXPECT_LT(stream->GetSize(), static_cast<int64_t>(266536 / 2));
    } else {
      EXPECT_EQ(stream->GetSize(), 266536);
    }
    stream->Seek(FROM_BOF, 0);
    for (size_t i = 0; i < std::size(sizes); ++i) {
      SCOPED_TRACE(sizes[i]);
      if (i % 2 == 1) {
        // The odd entries are passed over without a target; the flag says whether the data was
        // written compressed, so the reader can step over it in the same form.
        stream->SkipFrom(*stream, static_cast<int64_t>(sizes[i]), compression != 0);
        continue;
      }
      // A target holding more than the copy ends up with exactly the copy.
      auto target = Create("target.dat", std::string(300000, '#'));
      target->CopyFrom(*stream, static_cast<int64_t>(sizes[i]), compression != 0, 0, {});
      EXPECT_EQ(ReadAll(*target), contents[i]);
      target->CloseFile();
      target->DeleteFile();
    }
    // Reading and skipping every entry must leave the stream exactly at its end, with no bytes
    // left over or read too far.
    EXPECT_EQ(stream->GetPos(), stream->GetSize());
    stream->CloseFile();
    stream->DeleteFile();
  }
}

TEST_F(FileCopyTest, CompressedStreamStartsWithItsMarkerAndLevel) {
  auto source = Create("s.dat", Content(70000, 3));
  auto stream = Create("c.bak", "");
  // 70000 bytes at level 6 make two chunks: 65536 + 4464.
  source->CopyTo(*stream, 0, {}, 6);
  std::string bytes = ReadAll(*stream);
  // The expected header is the 16-byte MD5 digest of the marker string at offsets 0..15, then the
  // level byte at offset 16.
  TMD5Digest marker = MD5String("VORLEX_COMP");
  ASSERT_GT(bytes.size(), 21u);
  EXPECT_EQ(bytes.substr(0, 16), std::string(marker.Bytes.begin(), marker.Bytes.end()));
  EXPECT_EQ(static_cast<uint8_t>(bytes[16]), 6);
  // Two chunks: 65536 and 4464 bytes, each a length and a zlib stream.
  int32_t firstLength = coding::GetI32(reinterpret_cast<const uint8_t*>(bytes.data()) + 17);
  ASSERT_GT(firstLength, 0);
  EXPECT_EQ(static_cast<uint8_t>(bytes[21]), 0x78);  // zlib header
  // The second length follows right after the first chunk, at offset 21 + firstLength.
  size_t second = 21 + static_cast<size_t>(firstLength);
  int32_t secondLength = coding::GetI32(reinterpret_cast<const uint8_t*>(bytes.data()) + second);
  // The second chunk must end exactly at the end of the stream, so no third chunk or trailing
  // bytes exist.
  EXPECT_EQ(second + 4 + static_cast<size_t>(secondLength), bytes.size());
}

TEST_F(FileCopyTest, DamagedStreamsAreRefused) {
  auto source = Create("s.dat", Content(100000, 5));
  auto stream = Create("c.bak", "");
  source->CopyTo(*stream, 0, {}, 6);
  // 100000 bytes give two chunks (65536 + 34464); each case damages its own copy of this good
  // stream.
  const std::string good = ReadAll(*stream);

  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    uint16_t error;
  };
  // Offset 3 lies inside the marker, offset 40 inside the first zlib stream, and offset 17 is the
  // first chunk length; cutting the stream short is expected to fail as a read error, not as a
  // decompression error.
  const Case cases[] = {
      {"marker", [](std::string& s) { s[3] ^= 1; }, VORLEX_UNCOMPRESS},
      {"chunk bytes", [](std::string& s) { s[40] ^= 0x55; }, VORLEX_UNCOMPRESS},
      {"chunk length too large", [](std::string& s) { coding::PutI32(reinterpret_cast<uint8_t*>(&s[17]), 1 << 30); },
       VORLEX_UNCOMPRESS},
      {"chunk length negative", [](std::string& s) { coding::PutI32(reinterpret_cast<uint8_t*>(&s[17]), -5); },
       VORLEX_UNCOMPRESS},
      {"cut short", [](std::string& s) { s.resize(s.size() - 10); }, VORLEX_READERR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = good;
    c.damage(bytes);
    auto damaged = Create("d.bak", bytes);
    auto target = Create("t.dat", "");
    // Asks for all 100000 bytes decompressed, so every case must fail before the copy completes.
    EXPECT_EQ(CodeOf([&] { target->CopyFrom(*damaged, 100000, true, 0, {}); }), c.error);
    damaged->CloseFile();
    damaged->DeleteFile();
    target->CloseFile();
    target->DeleteFile();
  }
}

TEST_F(FileCopyTest, ProgressIsReportedInSteps) {
  auto source = Create("p.dat", Content(200000, 9), false);
  auto target = Create("p.bak", "");
  std::vector<std::pair<int, std::string>> reports;
  // Expected with step 20 on 200000 bytes in 65536-byte chunks: 65536 → 32 %, 131072 → 65 %,
  // 196608 → 98 %, then 100, each at least 20 above the previous report.
  source->CopyTo(*target, 20, [&](int percent, const std::string& name) { reports.emplace_back(percent, name); }, 0);
  // Chunks end at 32 %, 65 %, 98 % and 100 %; 100 is reported in any case.
  std::vector<int> percents;
  for (const auto& r : reports) {
    percents.push_back(r.first);
    EXPECT_EQ(r.second, dir.File("p.dat"));
  }
  EXPECT_EQ(percents, (std::vector<int>{0, 32, 65, 98, 100}));

  reports.clear();
  // With step 50 only 65 (65 above 0) is reported between 0 and 100; 32 and 98 are each less than
  // 50 past the previous report.
  source->CopyTo(*target, 50, [&](int percent, const std::string&) { reports.emplace_back(percent, ""); }, 0);
  percents.clear();
  for (const auto& r : reports) percents.push_back(r.first);
  EXPECT_EQ(percents, (std::vector<int>{0, 65, 100}));
}

TEST_F(FileCopyTest, WholeFileCopiesByName) {
  std::string content = Content(150000, 11);
  auto source = Create("orig.idx", content, false);
  source->CopyToFile(dir.File("orig.ibk"));
  EXPECT_EQ(ReadRaw(dir.File("orig.ibk")), std::vector<uint8_t>(content.begin(), content.end()));

  // Restoring over a longer file leaves exactly the backup.
  auto restored = Create("other.idx", std::string(200000, 'x'), false);
  // The target starts at 200000 bytes, longer than the 150000-byte backup, so any bytes left past
  // the copy would fail the comparison.
  restored->CopyFromFile(dir.File("orig.ibk"));
  EXPECT_EQ(ReadAll(*restored), content);
  // The backup was opened only for the copy.
  EXPECT_EQ(engine.DeleteFile(dir.File("orig.ibk"), false), 0);
}

}  // namespace
}  // namespace vorlex::test
