// BLOB access: handles and use counts, reading and writing at offsets,
// open modes, chains in the BLOB file, reuse of a deleted record's chains,
// signatures seen by a second cursor, compression and the limits.
#include "cursor/cursortest.h"

namespace vorlex::test {
namespace {

class BlobTest : public CursorTest {
 protected:
  // Right after the flag byte comes a 32-bit reference. It is a block number while no buffer is
  // open and a handle while one is, and a newly opened value gives a negative handle.
  int32_t Reference(TDataCursor& c, const std::vector<uint8_t>& r) {
    return coding::GetI32(r.data() + c.GetFieldDefinition(F_NOTES).Offset + 1);
  }
  // The signature follows the reference, 4 bytes further on.
  int32_t Signature(TDataCursor& c, const std::vector<uint8_t>& r) {
    return coding::GetI32(r.data() + c.GetFieldDefinition(F_NOTES).Offset + 5);
  }
  // A zero flag byte marks the value NULL.
  bool IsNull(TDataCursor& c, const std::vector<uint8_t>& r) {
    return r[c.GetFieldDefinition(F_NOTES).Offset] == 0;
  }
  // Reads one block's header through the table's block cache and gives the block back before
  // returning, so the helper leaves nothing pinned.
  TBlockHeader BlockHeader(TDataCursor& c, int32_t number) {
    TDataTable& table = c.GetDataTable();
    TBlock* block = nullptr;
    EXPECT_TRUE(table.GetBlock(nullptr, number, false, READ_CURRENT, block));
    TBlockHeader header = block->GetBlockHeader();
    table.PutBlock(block);
    return header;
  }
  // The record with that code, read into a fresh buffer.
  std::vector<uint8_t> Fetch(TDataCursor& c, int32_t code) {
    std::vector<uint8_t> r(c.GetRecordSize());
    auto key = Record(c, code, "");
    EXPECT_TRUE(c.Find(false, key.data(), 0, false, 0, r.data()));
    return r;
  }
};

TEST_F(BlobTest, WriteReadAndPost) {
  Create("t", StandardTable(1024, 64));
  TDataCursor& c = Open("t");
  auto r = Record(c, 1, "ann");
  int32_t size = -1;
  // Opening the NULL value of a record that is not yet stored reports size 0 and puts a negative
  // handle in the buffer.
  c.OpenBlob(F_NOTES, r.data(), BLOB_OPENREADWRITE, false, false, size);
  EXPECT_EQ(size, 0);
  EXPECT_LT(Reference(c, r), 0);
  EXPECT_TRUE(IsNull(c, r));
  const std::string ten = "0123456789";
  c.PutBlob(F_NOTES, r.data(), 0, reinterpret_cast<const uint8_t*>(ten.data()), 10);
  EXPECT_FALSE(IsNull(c, r));
  // Writing cleared the NULL flag. AppendRecord stores the value and closes every open buffer.
  c.AppendRecord(r.data());
  EXPECT_EQ(c.GetOpenBlobCount(), 0u);
  // The caller's buffer holds the block number again.
  EXPECT_EQ(Reference(c, r), 1);
  const TBlockHeader first = BlockHeader(c, 1);
  // Ten bytes fit in the first block, so the chain has no next block. Its signature matches both
  // the record and the last one issued in the table header.
  EXPECT_EQ(first.TotalLength, 10);
  EXPECT_EQ(first.NextNumber, 0);
  EXPECT_EQ(first.Signature, Signature(c, r));
  EXPECT_EQ(first.Signature, c.GetDataTable().GetDataHeader().LastBlobSignature);
  EXPECT_EQ(ReadBlobText(c, r), ten);

  // Offsets: reading past the end gives nothing, writing past it fills with
  // zeros.
  auto s = Fetch(c, 1);
  ASSERT_EQ(c.GetCurrentRecord(s.data(), true), 0);
  c.OpenBlob(F_NOTES, s.data(), BLOB_OPENREADWRITE, false, false, size);
  uint8_t buffer[16] = {};
  int32_t actual = -1;
  // Offset 20 is beyond the 10 stored bytes, so nothing is read. From offset 8 only 10-8 = 2 bytes
  // remain.
  c.GetBlob(F_NOTES, s.data(), 20, buffer, 4, actual);
  EXPECT_EQ(actual, 0);
  c.GetBlob(F_NOTES, s.data(), 8, buffer, 4, actual);
  EXPECT_EQ(actual, 2);
  // Writing 2 bytes at offset 14 leaves bytes 10 to 13 as zeros and makes the size 16.
  c.PutBlob(F_NOTES, s.data(), 14, reinterpret_cast<const uint8_t*>("xy"), 2);
  c.GetBlobSize(F_NOTES, s.data(), size);
  EXPECT_EQ(size, 16);
  c.GetBlob(F_NOTES, s.data(), 0, buffer, 16, actual);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 16), std::string("0123456789\0\0\0\0xy", 16));
  // A value of several blocks (46 data bytes a block).
  const std::string long_(500, 'L');
  // Truncating to 0 first keeps no old bytes beyond the new value.
  c.TruncateBlob(F_NOTES, s.data(), 0);
  // At 46 bytes a block, 500 bytes need 11 blocks, so the first block links onward.
  c.PutBlob(F_NOTES, s.data(), 0, reinterpret_cast<const uint8_t*>(long_.data()), 500);
  c.ModifyRecord(s.data());
  EXPECT_EQ(ReadBlobText(c, s), long_);
  EXPECT_EQ(BlockHeader(c, 1).TotalLength, 500);
  EXPECT_NE(BlockHeader(c, 1).NextNumber, 0);

  // Truncated to nothing: NULL, the chain kept with TotalLength 0.
  const int64_t blobSize = c.GetDataTable().GetBlobFileSize();
  ASSERT_EQ(c.GetCurrentRecord(s.data(), true), 0);
  WriteBlobText(c, s, "");
  c.ModifyRecord(s.data());
  EXPECT_TRUE(IsNull(c, s));
  EXPECT_EQ(Reference(c, s), 1);
  EXPECT_EQ(BlockHeader(c, 1).TotalLength, 0);
  EXPECT_EQ(BlockHeader(c, 1).Signature, Signature(c, s));
  EXPECT_EQ(ReadBlobText(c, s), "");
  // Growing again reuses the chain.
  ASSERT_EQ(c.GetCurrentRecord(s.data(), true), 0);
  WriteBlobText(c, s, std::string(400, 'M'));
  c.ModifyRecord(s.data());
  // 400 bytes need 9 blocks, which the 11 still chained from the 500-byte value can hold, so the
  // file keeps its size.
  EXPECT_EQ(c.GetDataTable().GetBlobFileSize(), blobSize);
  EXPECT_EQ(ReadBlobText(c, s), std::string(400, 'M'));
  // After all these operations no block is left pinned in the cache.
  EXPECT_TRUE(NothingPinned(c.GetDataTable()));
}

TEST_F(BlobTest, HandlesUseCountsAndModes) {
  Create("t", StandardTable());
  TDataCursor& c = Open("t");
  auto r = Record(c, 1, "ann");
  WriteBlobText(c, r, "stored");
  c.AppendRecord(r.data());
  auto s = Fetch(c, 1);
  // Before the open, the fetched record refers to the first block of its chain.
  const int32_t block = Reference(c, s);
  int32_t size = 0;
  c.OpenBlob(F_NOTES, s.data(), BLOB_OPENREADONLY, false, false, size);
  const int32_t handle = Reference(c, s);
  // Opening the same field of the same buffer again reuses the open buffer: same handle, one
  // buffer, use count 2.
  c.OpenBlob(F_NOTES, s.data(), BLOB_OPENREADONLY, false, false, size);
  EXPECT_EQ(Reference(c, s), handle);
  EXPECT_EQ(c.GetOpenBlobCount(), 1u);
  EXPECT_EQ(c.FindBlobBuffer(F_NOTES, s.data())->FUseCount, 2);
  // A read-only buffer ignores writes.
  c.PutBlob(F_NOTES, s.data(), 0, reinterpret_cast<const uint8_t*>("XXXXXXXXXX"), 10);
  c.TruncateBlob(F_NOTES, s.data(), 1);
  c.GetBlobSize(F_NOTES, s.data(), size);
  // The value is still the 6 bytes of "stored" and the buffer is not dirty.
  EXPECT_EQ(size, 6);
  EXPECT_FALSE(c.FindBlobBuffer(F_NOTES, s.data())->FIsDirty);
  // Each FreeBlob drops one use. The handle stays until the count reaches zero, and then the block
  // number goes back into the record.
  c.FreeBlob(F_NOTES, s.data());
  EXPECT_EQ(Reference(c, s), handle);
  EXPECT_TRUE(c.ValidBlobHandle(F_NOTES, s.data()));
  c.FreeBlob(F_NOTES, s.data());
  EXPECT_EQ(Reference(c, s), block);
  EXPECT_FALSE(c.ValidBlobHandle(F_NOTES, s.data()));
  EXPECT_EQ(c.GetOpenBlobCount(), 0u);

  // Without a handle, or with a stale one.
  uint8_t b[4];
  int32_t actual = 0;
  // With a block number in the record instead of a handle, GetBlob and FreeBlob raise the
  // invalid-handle code.
  EXPECT_EQ(RaisedCode([&] { c.GetBlob(F_NOTES, s.data(), 0, b, 4, actual); }), VORLEX_INVALIDBLOBHANDLE);
  EXPECT_EQ(RaisedCode([&] { c.FreeBlob(F_NOTES, s.data()); }), VORLEX_INVALIDBLOBHANDLE);
  auto stale = s;
  // A negative reference that no open buffer has makes OpenBlob raise the invalid-offset code.
  coding::PutI32(stale.data() + c.GetFieldDefinition(F_NOTES).Offset + 1, -77);
  EXPECT_EQ(RaisedCode([&] { c.OpenBlob(F_NOTES, stale.data(), BLOB_OPENREADONLY, false, false, size); }),
            VORLEX_INVALIDBLOBOFFSET);
  // F_NAME is not a BLOB field.
  EXPECT_EQ(RaisedCode([&] { c.OpenBlob(F_NAME, s.data(), BLOB_OPENREADONLY, false, false, size); }),
            VORLEX_NOTABLOB);

  // At most 128 open buffers.
  std::vector<std::vector<uint8_t>> records(129, s);
  for (size_t i = 0; i < 128; ++i) c.OpenBlob(F_NOTES, records[i].data(), BLOB_OPENREADONLY, false, false, size);
  EXPECT_EQ(RaisedCode([&] { c.OpenBlob(F_NOTES, records[128].data(), BLOB_OPENREADONLY, false, false, size); }),
            VORLEX_OPENBLOBLIMIT);
  // Cancelling frees each unchanged read-only buffer, leaving none open.
  for (size_t i = 0; i < 128; ++i) c.CancelAllBlobs(records[i].data());
  EXPECT_EQ(c.GetOpenBlobCount(), 0u);
}

TEST_F(BlobTest, DeletedRecordChainsServeTheNextRecordInTheSlot) {
  Create("t", StandardTable(1024, 64));
  TDataCursor& c = Open("t");
  for (int32_t code = 1; code <= 3; ++code) {
    auto r = Record(c, code, "n");
    WriteBlobText(c, r, std::string(300, static_cast<char>('a' + code)));
    c.AppendRecord(r.data());
  }
  auto victim = Fetch(c, 2);
  const int32_t chain = Reference(c, victim);
  // The victim's slot, to check that the next append lands there.
  const int32_t slot = c.GetRecordNo(victim.data());
  c.DeleteRecord(victim.data());
  // Deletion keeps the chain but sets its length to 0.
  EXPECT_EQ(BlockHeader(c, chain).TotalLength, 0);
  const int64_t blobSize = c.GetDataTable().GetBlobFileSize();

  auto fresh = Record(c, 9, "new");
  WriteBlobText(c, fresh, std::string(250, 'z'));
  c.AppendRecord(fresh.data());
  // The new record takes the freed slot and its chain. 250 bytes fit where 300 did, so the BLOB
  // file does not grow.
  EXPECT_EQ(c.GetPhysicalRecordNumber(), slot);
  EXPECT_EQ(Reference(c, fresh), chain);
  EXPECT_EQ(c.GetDataTable().GetBlobFileSize(), blobSize);
  auto back = Fetch(c, 9);
  EXPECT_EQ(ReadBlobText(c, back), std::string(250, 'z'));
  for (int32_t code : {1, 3}) {
    auto other = Fetch(c, code);
    EXPECT_EQ(ReadBlobText(c, other), std::string(300, static_cast<char>('a' + code)));
  }
  // A record appended from a copy of another record's buffer gets its own
  // chain: the original's value is left alone.
  auto copy = Fetch(c, 1);
  c.PutInt32(F_CODE, copy.data(), 10);
  int32_t size = 0;
  // Code 1's value is 300 'b' bytes. Writing 7 bytes at offset 0 and appending gives code 10 a new
  // chain holding "changed" followed by the remaining 293 'b's.
  c.OpenBlob(F_NOTES, copy.data(), BLOB_OPENREADWRITE, false, false, size);
  c.PutBlob(F_NOTES, copy.data(), 0, reinterpret_cast<const uint8_t*>("changed"), 7);
  c.AppendRecord(copy.data());
  auto original = Fetch(c, 1);
  EXPECT_NE(Reference(c, original), Reference(c, copy));
  EXPECT_EQ(ReadBlobText(c, original), std::string(300, 'b'));
  auto copied = Fetch(c, 10);
  EXPECT_EQ(ReadBlobText(c, copied), "changed" + std::string(293, 'b'));
}

TEST_F(BlobTest, SecondCursorNoticesARewrittenValue) {
  Create("t", StandardTable());
  TDataCursor& a = Open("t");
  TDataCursor& b = Open("t");
  auto r = Record(a, 1, "ann");
  WriteBlobText(a, r, "old value");
  a.AppendRecord(r.data());
  auto ra = Fetch(a, 1);
  auto rb = Fetch(b, 1);
  ASSERT_EQ(a.GetCurrentRecord(ra.data(), true), 0);
  // a writes a longer value, which gives the chain a new signature.
  WriteBlobText(a, ra, "new value, longer than the old one");
  a.ModifyRecord(ra.data());
  // b's buffer still carries the old signature.
  EXPECT_NE(Signature(b, rb), Signature(a, ra));
  EXPECT_EQ(ReadBlobText(b, rb), "new value, longer than the old one");
  // After b reads the value, its buffer carries the new signature too.
  EXPECT_EQ(Signature(b, rb), Signature(a, ra));
  // The record gone meanwhile: 8708.
  auto rc = Fetch(b, 1);
  ASSERT_EQ(a.GetCurrentRecord(ra.data(), true), 0);
  WriteBlobText(a, ra, "third");
  a.ModifyRecord(ra.data());
  // a rewrites and then deletes the record after b fetched rc, so b's open raises the
  // deleted-record code.
  a.DeleteRecord(ra.data());
  int32_t size = 0;
  EXPECT_EQ(RaisedCode([&] { b.OpenBlob(F_NOTES, rc.data(), BLOB_OPENREADONLY, false, false, size); }),
            VORLEX_KEYORRECDELETED);
}

TEST_F(BlobTest, CompressedValues) {
  TCreateTableParams p = StandardTable(1024, 128);
  // With compression on field 3, 5000 identical bytes must be recorded with a TotalLength between
  // 1 and 199 yet read back whole.
  p.FieldDefinitions[3].Compression = DEFAULT_COMPRESSION;
  Create("t", p);
  TDataCursor& c = Open("t");
  const std::string text(5000, 'c');
  auto r = Record(c, 1, "ann");
  WriteBlobText(c, r, text);
  c.AppendRecord(r.data());
  const TBlockHeader first = BlockHeader(c, Reference(c, r));
  EXPECT_GT(first.TotalLength, 0);
  EXPECT_LT(first.TotalLength, 200);
  EXPECT_EQ(ReadBlobText(c, r), text);
}

TEST_F(BlobTest, CopiesAndCancelling) {
  Create("t", StandardTable());
  TDataCursor& c = Open("t");
  auto r = Record(c, 1, "ann");
  WriteBlobText(c, r, "kept");
  c.AppendRecord(r.data());
  auto s = Fetch(c, 1);
  const int32_t block = Reference(c, s);
  // Puts a copy-mode buffer on the record's BLOB field. FreeBlobCopies then returns the block
  // number to the record.
  c.CreateBlobCopies(s.data(), true);
  const TBlobBuffer* copy = c.FindBlobBuffer(F_NOTES, s.data());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->FOpenMode, BLOB_OPENCOPY);
  c.FreeBlobCopies(s.data(), true);
  EXPECT_EQ(Reference(c, s), block);
  // Cancelling frees unchanged buffers and keeps changed ones for the
  // caller to free.
  int32_t size = 0;
  c.OpenBlob(F_NOTES, s.data(), BLOB_OPENREADONLY, false, false, size);
  c.CancelAllBlobs(s.data());
  EXPECT_EQ(Reference(c, s), block);
  c.OpenBlob(F_NOTES, s.data(), BLOB_OPENREADWRITE, false, false, size);
  c.PutBlob(F_NOTES, s.data(), 0, reinterpret_cast<const uint8_t*>("x"), 1);
  // A changed read-write buffer survives the cancel. Freeing it without posting drops the change,
  // so "kept" is read back.
  c.CancelAllBlobs(s.data());
  EXPECT_TRUE(c.ValidBlobHandle(F_NOTES, s.data()));
  c.FreeBlob(F_NOTES, s.data());
  EXPECT_EQ(ReadBlobText(c, s), "kept");
}

TEST_F(BlobTest, TriggersReadTheOldValue) {
  Create("t", StandardTable());
  TDataCursor& c = Open("t");
  auto r = Record(c, 1, "ann");
  WriteBlobText(c, r, "before");
  c.AppendRecord(r.data());
  std::string seen;
  // On before-update only, the trigger reads the BLOB through the old record buffer it is handed.
  Engine.SetTriggerCallback(
      [&](void*, uint16_t type, TDataSession*, const uint8_t* old, uint8_t*, int32_t, TDataCursor* cursor,
          TDataDirectory*) {
        if (type != TRIGGER_BEFORE_UPDATE) return;
        int32_t size = 0, actual = 0;
        cursor->GetBlobSize(F_NOTES, old, size);
        seen.assign(static_cast<size_t>(size), ' ');
        cursor->GetBlob(F_NOTES, old, 0, reinterpret_cast<uint8_t*>(seen.data()), size, actual);
      },
      nullptr);
  auto s = Fetch(c, 1);
  ASSERT_EQ(c.GetCurrentRecord(s.data(), true), 0);
  WriteBlobText(c, s, "after");
  c.ModifyRecord(s.data());
  // The trigger saw the stored value. After posting, no buffer is left open and the record reads
  // the new value.
  EXPECT_EQ(seen, "before");
  EXPECT_EQ(c.GetOpenBlobCount(), 0u);
  EXPECT_EQ(ReadBlobText(c, s), "after");
}

}  // namespace
}  // namespace vorlex::test
