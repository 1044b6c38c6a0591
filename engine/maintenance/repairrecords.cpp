// Verify and repair: the pass over every record slot (identifiers, deleted
// records, hashes, index membership, auto-increment values) and the check of
// each BLOB chain.
#include <algorithm>
#include <cstring>
#include <limits>
#include <span>

#include "engine/format/recordcodec.h"
#include "engine/format/blobblocks.h"
#include "engine/format/coding.h"
#include "engine/maintenance/repair.h"
#include "engine/maintenance/repairinternal.h"
#include "engine/format/records.h"
#include "engine/storage/datatable.h"
#include "engine/errors/vorlexerr.h"

namespace vorlex {

using repair::Num;

namespace {

}  // namespace

// Binary search over FRecordIDs, which is kept in ascending order. recordIDIndex always receives
// the insertion position, even when the identifier is absent, so a caller can insert there and
// keep the order. For example, with {3, 7, 9} and 8, the index is 2 and the result is false.
bool TTableRepair::FindRecordID(int32_t recordID, size_t& recordIDIndex) const {
  auto it = std::lower_bound(FRecordIDs.begin(), FRecordIDs.end(), recordID);
  recordIDIndex = static_cast<size_t>(it - FRecordIDs.begin());
  return it != FRecordIDs.end() && *it == recordID;
}

// Same search over FChainBlocks, the sorted block numbers of the one chain that RepairBlob is
// walking. It is cleared for each chain, while FBlocksInUse covers all chains.
bool TTableRepair::FindBlockOffset(int32_t blockOffset, size_t& blockOffsetIndex) const {
  auto it = std::lower_bound(FChainBlocks.begin(), FChainBlocks.end(), blockOffset);
  blockOffsetIndex = static_cast<size_t>(it - FChainBlocks.begin());
  return it != FChainBlocks.end() && *it == blockOffset;
}

// The buffer is always exactly FRecordLength bytes. It is zero-filled past a shorter slot. The pin
// raises VORLEX_FILECORRUPT for a number outside the used slots and unpins when it goes out of
// scope.
void TTableRepair::ReadSlot(int32_t number, std::vector<uint8_t>& record) {
  repair::TSlotPin slot(*FTable, number);
  const auto bytes = slot->Bytes();
  record.assign(FRecordLength, 0);
  std::memcpy(record.data(), bytes.data(), std::min<size_t>(bytes.size(), record.size()));
}

// Copies back no more than the shorter of the two lengths, then marks the slot dirty while it is
// still pinned.
void TTableRepair::WriteSlot(int32_t number, const std::vector<uint8_t>& record) {
  repair::TSlotPin slot(*FTable, number);
  const auto bytes = slot->Bytes();
  std::memcpy(bytes.data(), record.data(), std::min<size_t>(bytes.size(), record.size()));
  slot->MarkDirty();
}

// A duplicate identifier is not inserted a second time, but it still raises FHighestRecordID.
void TTableRepair::InsertRecordID(int32_t recordID) {
  size_t at = 0;
  if (!FindRecordID(recordID, at))
    FRecordIDs.insert(FRecordIDs.begin() + static_cast<std::ptrdiff_t>(at), recordID);
  FHighestRecordID = std::max(FHighestRecordID, recordID);
}

// ---- the record pass ----------------------------------------------------------------------------

void TTableRepair::RepairRecords() {
  TDataFile& data = *FTable->FDataFile;
  // Kept so that AssignRecordIDs hands out identifiers past both this stored value and every
  // identifier found in the slots.
  FStoredLastRecordID = data.GetLastRecordID();
  FRecordIDs.clear();
  FRecordIDs.reserve(static_cast<size_t>(FSlots));
  FNewIDRecords.clear();
  FHighestRecordID = FHighestValidRecordID = FHighestAutoInc = 0;
  FLiveCount = 0;
  // FLive and FRank are indexed by slot number 1..FSlots, so they have FSlots + 1 entries and
  // entry 0 is unused.
  FLive.assign(static_cast<size_t>(FSlots) + 1, false);
  FRank.assign(static_cast<size_t>(FSlots) + 1, rkIntact);
  // 0 means an empty free chain. Each deleted slot met is pushed at the front, so the rebuilt
  // chain runs from the highest deleted slot down.
  FFreeHead = 0;
  // Indexed by block number 1..FBlobBlocks. It stays empty when the table has no BLOB fields,
  // because then no chain is checked.
  FBlocksInUse.assign(FBlobFields.empty() ? 0 : static_cast<size_t>(FBlobBlocks) + 1, false);
  // Without key information the membership check is skipped and the indexes count as invalid.
  if (FIndexValid && !FForceIndexRebuild && !BuildKeyInformation()) FIndexValid = false;

  StartStep(StepName(STEP_VERIFY_DATA, STEP_REPAIR_DATA));
  // The slots are read in order: the data file reads whole windows ahead.
  const TSequentialPass sequential(*FTable);
  std::vector<uint8_t> record(FRecordLength, 0);
  const char* mode = FVerifyOnly ? "verification" : "repair";
  for (int32_t number = 1; number <= FSlots; ++number) {
    int32_t recordID = 0;
    // A failure in one slot is logged and the pass goes on with the next slot. recordID holds
    // whatever was read before the failure, or 0 if the read itself failed.
    try {
      CheckRecord(number, record, recordID);
    } catch (const EDatabaseError& e) {
      Fault(std::string("Unexpected error '") + e.what() + "' during " + mode + RecordRef(number, recordID) +
                ", continuing with " + mode,
            "");
    }
    StepProgress(number, FSlots);
  }
  // The last batch of the membership check, before any identifier changes.
  if (FIndexValid && !FForceIndexRebuild) CheckQueuedIndexKeys();
  EndStep();

  // Identifiers are assigned only after the pass, once every identifier in use is known. The
  // rebuilt free-chain head is stored as well.
  if (!FVerifyOnly) {
    AssignRecordIDs();
    data.SetNextFreeRecordNumber(FFreeHead);
  }
  // Runs last, when FBlocksInUse holds every block claimed by a record chain.
  if (!FBlobFields.empty() && !CheckFreeBlockChain()) FBlobValid = false;
}

void TTableRepair::CheckRecord(int32_t number, std::vector<uint8_t>& record, int32_t& recordID) {
  ReadSlot(number, record);
  const std::span<uint8_t> bytes(record);
  bool changed = false;

  recordID = GetRecordID(bytes);
  size_t at = 0;
  // The first slot holding an identifier keeps it, and any later slot with the same identifier is
  // queued for a new one. For example, if slots 1 and 4 both carry 12, slot 4 is queued. A
  // successful search leaves the insertion position in at for the insert below.
  if (recordID <= 0 || FindRecordID(recordID, at)) {
    Fault("Record ID " + Num(recordID) + " for physical record # " + Num(number) + " is invalid");
    // New identifiers are given once every identifier in use is known, so
    // that they cannot meet one of a later slot.
    if (!FVerifyOnly) FNewIDRecords.push_back(number);
  } else {
    FRecordIDs.insert(FRecordIDs.begin() + static_cast<std::ptrdiff_t>(at), recordID);
    FHighestRecordID = std::max(FHighestRecordID, recordID);
    FHighestValidRecordID = std::max(FHighestValidRecordID, recordID);
  }

  if (GetRecordStatus(bytes) == RECORD_DELETED) {
    if (!FRecoverDeletedRecords) {
      // Back on the free-record chain, keeping its BLOB chains for the next
      // record stored in the slot.
      if (!FVerifyOnly) {
        // Links the slot to the previous head. For example, with deleted slots 2 and 5, slot 2
        // links to 0 and slot 5 links to 2, leaving the head at 5. A slot already linked correctly
        // is not rewritten.
        if (GetRecordNextFreeNumber(bytes) != FFreeHead) {
          SetRecordNextFreeNumber(bytes, FFreeHead);
          changed = true;
        }
        FFreeHead = number;
      }
      CheckRecordBlobs(number, recordID, record, changed);
      if (changed && !FVerifyOnly) WriteSlot(number, record);
      return;
    }
    // A recovered record becomes valid, takes its slot number as its original number, and then
    // goes through the same checks as a live record.
    SetRecordStatus(bytes, RECORD_VALID);
    SetRecordOriginalNumber(bytes, number);
    changed = true;
    FRank[static_cast<size_t>(number)] = rkRecovered;
  }

  FLive[static_cast<size_t>(number)] = true;
  ++FLiveCount;
  const TMD5Digest hash = CalcRecordHash(bytes, FFields);
  // A mismatched hash is replaced by the computed one so the record passes next time. rkSuspect
  // overrides rkRecovered.
  if (hash != GetRecordHash(bytes)) {
    Fault("Checksum" + RecordRef(number, recordID) + " is invalid and the data is most likely corrupted");
    SetRecordHash(bytes, hash);
    changed = true;
    FRank[static_cast<size_t>(number)] = rkSuspect;
  }
  if (FIndexValid && !FForceIndexRebuild) QueueIndexCheck(number, record);
  // Null auto-increment fields and zero values are skipped.
  for (uint16_t i : FAutoIncFields) {
    const TFieldDefinition& field = FFields[i];
    if (!FieldIsPresent(record.data(), field)) continue;
    const int32_t value = coding::GetI32(FieldValueAt(record.data(), field));
    if (value != 0) FHighestAutoInc = std::max(FHighestAutoInc, value);
  }
  CheckRecordBlobs(number, recordID, record, changed);
  if (changed && !FVerifyOnly) WriteSlot(number, record);
}

void TTableRepair::CheckRecordBlobs(int32_t number, int32_t recordID, std::vector<uint8_t>& record,
                                    bool& changed) {
  for (uint16_t i : FBlobFields) {
    const TFieldDefinition& field = FFields[i];
    uint8_t* area = FieldValueAt(record.data(), field);
    const bool isNull = !FieldIsPresent(record.data(), field);
    const TBlobReference reference = DecodeBlobReference(area);
    const int32_t block = reference.BlockNumber;
    const int32_t signature = reference.Signature;
    // A block past the BLOB file, or block 0 for a present field, is invalid. Repair nulls the
    // field and zeroes the block but keeps the signature.
    if (block < 0 || block > FBlobBlocks || (block == 0 && !isNull)) {
      if (FVerifyOnly) {
        Fault("Invalid BLOB offset into BLOB file" + RecordRef(number, recordID));
      } else {
        Fault("Invalid BLOB offset into BLOB file for physical record # " + Num(number) +
                  "(logical record ID of " + Num(recordID) + "), error fixed",
              "");
        SetFieldIsPresent(record.data(), field, false);
        EncodeBlobReference({0, signature}, area);
        changed = true;
      }
      continue;
    }
    // A null field with block 0 owns no chain.
    if (block == 0) continue;
    int32_t newBlock = block;
    int32_t newSignature = signature;
    // RepairBlob may zero newBlock, dropping the chain, or change newSignature. In verify-only
    // mode it changes neither.
    RepairBlob(FVerifyOnly, newBlock, FFixBlobSignatures, recordID, number, newSignature);
    if (FVerifyOnly) continue;
    if (newBlock == 0) {
      // A value without its chain is an empty value.
      SetFieldIsPresent(record.data(), field, false);
      EncodeBlobReference({0, signature}, area);
      changed = true;
    }
    if (newSignature != signature) {
      // Decoded again because the block may have been reset to 0 just above.
      EncodeBlobReference({DecodeBlobReference(area).BlockNumber, newSignature}, area);
      changed = true;
    }
  }
}

bool TTableRepair::RepairBlob(bool verifyOnly, int32_t& blobBlock, bool fixBlobSignatures, int32_t recordID,
                              int32_t recordNum, int32_t& blobSignature) {
  const std::string ref = RecordRef(recordNum, recordID);
  // The payload one block holds, used to tell how much of the total length each block should
  // carry.
  const int64_t bufferSize =
      static_cast<int64_t>(GetBlobBlockBufferSize(FTable->FDataFile->FHeader.BlobBlockSize));
  const int32_t first = blobBlock;
  FChainBlocks.clear();
  auto dropReference = [&] {
    Fault("Invalid BLOB offset in BLOB file" + ref);
    if (!verifyOnly) blobBlock = 0;
    return false;
  };
  // A first block that another chain holds already is not this record's.
  if (first < 1 || first > FBlobBlocks || FBlocksInUse[static_cast<size_t>(first)]) return dropReference();

  int64_t expected = 0;
  {
    repair::TBlockPin block(*FTable, first);
    // Signatures are never 0: a record without one owns no chain.
    if (block->GetSignature() != blobSignature || blobSignature == 0) {
      if (!fixBlobSignatures) return dropReference();
      if (!verifyOnly) {
        if (blobSignature == 0) blobSignature = FTable->FDataFile->GetNextBlobSignature();
        block->SetSignature(blobSignature);
      }
    }
    expected = block->GetTotalLength();
    // The first block has no predecessor; later predecessors are rewritten inside the loop.
    if (!verifyOnly) block->SetPrevNumber(0);
  }
  FChainBlocks.push_back(first);
  FBlocksInUse[static_cast<size_t>(first)] = true;

  bool valid = true;
  auto chainFault = [&](const char* what) {
    valid = false;
    Fault(std::string(what) + " in BLOB file" + ref);
  };
  int64_t counted = 0;
  int32_t current = first;
  for (;;) {
    repair::TBlockPin block(*FTable, current);
    const int64_t length = block->GetLength();
    // Blocks past the value's end are kept for a longer value later.
    if (counted < expected) {
      // For example, with a buffer size of 1000 and a total of 2500, the wanted lengths are 1000,
      // 1000 and 500. A block of another length ends the chain. Its capped length still counts, so
      // the total is corrected below.
      const int64_t wanted = std::min(bufferSize, expected - counted);
      if (length != wanted) {
        chainFault("Invalid block size");
        counted += std::min(length, bufferSize);
        if (!verifyOnly) {
          if (length > bufferSize) block->SetLength(static_cast<uint16_t>(bufferSize));
          block->SetNextNumber(0);
        }
        break;
      }
      counted += length;
    }
    const int32_t next = block->GetNextNumber();
    if (next == 0) break;
    if (next < 1 || next > FBlobBlocks) {
      chainFault("Invalid intra-block pointer");
      if (!verifyOnly) block->SetNextNumber(0);
      break;
    }
    size_t at = 0;
    // A next block already in this chain, or claimed by another chain, would form a loop or a
    // shared block, so the chain is cut before it.
    if (FindBlockOffset(next, at) || FBlocksInUse[static_cast<size_t>(next)]) {
      chainFault("Recursive intra-block pointer");
      if (!verifyOnly) block->SetNextNumber(0);
      break;
    }
    FChainBlocks.insert(FChainBlocks.begin() + static_cast<std::ptrdiff_t>(at), next);
    FBlocksInUse[static_cast<size_t>(next)] = true;
    if (!verifyOnly) {
      // Rewrites the back link so every block in the chain points to the block before it.
      repair::TBlockPin nextBlock(*FTable, next);
      nextBlock->SetPrevNumber(current);
    }
    current = next;
  }
  // The stored total length becomes the counted bytes, capped at the int32 range.
  if (counted != expected) {
    chainFault("BLOB size mismatch");
    if (!verifyOnly) {
      repair::TBlockPin block(*FTable, first);
      block->SetTotalLength(
          static_cast<int32_t>(std::min<int64_t>(counted, std::numeric_limits<int32_t>::max())));
    }
  }
  return valid;
}

void TTableRepair::AssignRecordIDs() {
  if (FNewIDRecords.empty()) return;
  TDataFile& data = *FTable->FDataFile;
  std::vector<uint8_t> record;
  // Starting past both values keeps new identifiers above every one stored or found.
  int32_t last = std::max(FStoredLastRecordID, FHighestRecordID);
  for (int32_t number : FNewIDRecords) {
    int32_t id = NextIdentifier(last);
    size_t at = 0;
    // Past the largest identifier the numbers start again at 1, where they
    // may be taken.
    for (size_t tries = 0; FindRecordID(id, at) && tries <= FRecordIDs.size(); ++tries)
      id = NextIdentifier(id);
    // Registering the identifier keeps a later queued slot from getting the same one.
    InsertRecordID(id);
    last = id;
    ReadSlot(number, record);
    SetRecordID(std::span<uint8_t>(record), id);
    WriteSlot(number, record);
  }
  // Raises the stored last identifier so that future inserts start past the new identifiers.
  if (FHighestRecordID > data.GetLastRecordID()) data.SetLastRecordID(FHighestRecordID);
  // Their keys are not in the indexes yet.
  FIndexValid = false;
}

}  // namespace vorlex
