// Record writing of a cursor: new records with their default values,
// validation, the table's counters (record identifiers, auto-increment
// values), the free-record chain, append, modify and delete with their index
// and BLOB maintenance, record locks, and the trigger and error callbacks.
//
// A write takes the table's write lock (or, inside a transaction, only checks
// for other cursors' changes), locks the record, checks everything that can
// refuse it before anything is written, then writes the slot, the keys and
// the BLOB values, flushes, and lets the navigator re-find its position.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/format/fielddefs.h"

namespace vorlex {

class TDataCursor;
class TCursorNavigator;
class TCursorBlobs;
class TRecordPin;

// How a record is appended.
struct TAppendOptions {
  // The range and position follow the new record at once (bulk writers
  // leave it to the next reading operation).
  bool RefreshFilter = true;
  bool SetRecordHash = true;
  // The caller guarantees unique keys (a copy of a checked table).
  bool SkipKeyChecks = false;
  // Auto-increment fields keep the values the record carries.
  bool SkipAutoInc = false;
  // The record keeps the number its header bytes 1..4 carry.
  bool CopyRecordNo = false;
};

// How the current record is modified.
struct TModifyOptions {
  // Lets go of the edit lock taken by GetCurrentRecord.
  bool UnlockIt = true;
  bool RefreshFilter = true;
  bool SkipKeyChecks = false;
};

// What a flush writes: the table's buffers (always when forced or shared;
// an exclusive table otherwise only renews its update stamps) and which
// headers.
struct TCursorFlushOptions {
  bool ForceFlush = false;
  bool AdjustBuffers = false;
  bool ForceDataHeader = false;
  bool ForceIndexHeader = false;
  bool ForceBlobHeader = false;
};

class TCursorWriter {
 public:
  explicit TCursorWriter(TDataCursor& cursor) : FCursor(cursor) {}
  TCursorWriter(const TCursorWriter&) = delete;
  TCursorWriter& operator=(const TCursorWriter&) = delete;

  // The work buffers of a freshly opened table.
  void Initialize(uint32_t recordSize);
  // Lets go of the edit lock and the work buffers (the cursor closes).
  void Close() noexcept;

  // ---- new records and validation ----

  // Zeroes the buffer and applies the fields' default values.
  void InitRecord(uint8_t* recordBuffer);
  // Raises 9732, 9730 or 9731 for the first field that breaks its rule.
  void CheckRecordValidity(const uint8_t* recordBuffer) const;
  // Whether the value satisfies the bound (isMaximum: value <= bound, else
  // value >= bound). value holds DataSize bytes as stored.
  bool CheckField(const std::string& bound, bool isMaximum, const uint8_t* value, const TFieldDefinition& field) const;

  // ---- writes ----

  void AppendRecord(uint8_t* recordBuffer, const TAppendOptions& options);
  void ModifyRecord(uint8_t* recordBuffer, const TModifyOptions& options);
  void DeleteRecord(uint8_t* recordBuffer, bool refreshFilter);
  uint16_t GetCurrentRecord(uint8_t* recordBuffer, bool lockIt);
  void CancelRecord();
  uint16_t CloneCurrentRecord(uint8_t* recordBuffer);

  // ---- record locks ----

  void LockRecord(int32_t recordToLock);
  void UnlockRecord(int32_t recordToUnlock);
  bool RecordIsLocked(int32_t recordNumber) const;

  void FlushBuffers(const TCursorFlushOptions& options);

 private:
  TCursorNavigator& Nav() const;
  TCursorBlobs& Blobs() const;

  bool ApplyDefault(const TFieldDefinition& field, uint8_t* recordBuffer);
  void CallTrigger(uint16_t triggerType, const uint8_t* oldRecord, uint8_t* record, int32_t recordNumber);
  template <class TBody>
  void RunWithErrorCallback(uint16_t errorType, uint8_t* recordBuffer, int32_t recordNumber, TBody&& body);
  void InternalAppend(uint8_t* recordBuffer, const TAppendOptions& options);
  void InternalModify(uint8_t* recordBuffer, const TModifyOptions& options);
  void InternalDelete(uint8_t* recordBuffer, bool refreshFilter);
  void SetAutoIncFields(uint8_t* recordBuffer, bool increment);
  void SetRecordID(uint8_t* recordBuffer, bool increment);
  int32_t GetNextFreeRecord(TRecordPin& slot);
  void SetNextFreeRecord(TRecordPin& slot);
  void CheckKeyViolations(const uint8_t* newRecord, const uint8_t* oldRecord);
  void InternalLockRecord(int32_t number);
  void InternalUnlockRecord(int32_t number) noexcept;

  TDataCursor& FCursor;
  // The record as it was when editing or deleting began (the old record of
  // the triggers).
  std::vector<uint8_t> FLastRecord;
  // Work copy of the record being written.
  std::vector<uint8_t> FScratchRecord;
  // Work copy of a slot's previous contents (its BLOB chains).
  std::vector<uint8_t> FHashRecord;
  // The record this cursor locked for an edit (GetCurrentRecord with
  // lockIt, pessimistic protocol); 0 when none.
  int32_t FEditLock = 0;
};

}  // namespace vorlex
