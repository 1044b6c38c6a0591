// The engine cursor: one user's open view of a table.
//
// A cursor works on the shared physical table (TDataTable) of its directory.
// It turns record buffers into table records and back (defaults, field
// values, validation, append, modify and delete with their index and BLOB
// maintenance), and it navigates: a current index (or physical record
// order), a position in it, an optional key range, keyed search, record
// numbers and bookmarks. It notices changes made by other cursors and other
// processes and re-finds its position after them.
//
// Positions. In index order the cursor keeps its own copy of the leaf page
// holding the current key (FCurrentPage), the key's place in it
// (FCurKeyCounter) and its place in the whole index (FSequenceNumber, counted
// through the lower-key counts of the upper pages). FBOF and FEOF mark the
// positions before the first and after the last key; both set means there is
// no current record. In physical order (PHYSICAL_INDEX_POS) the position is a
// record slot number, walked through a bitmap of the live slots.
//
// Record buffers handed in and out are RecordSize bytes: the 25-byte record
// header followed by one null-indicator byte and the value area per field.
//
// Table changes. Every public reading operation first checks whether the
// table changed since the cursor last looked (update stamps, or the table
// read lock under strict change detection) and re-positions when it did. A
// page or record fetch that finds changes of another process (the cache was
// discarded) restarts the search it was part of.
//
// BLOBs. BLOB field values are read and written whole through open BLOB
// buffers (TBlobBuffer). While a field is open, its reference in the record
// buffer holds a negative handle naming the buffer; changed values reach the
// BLOB file when the record is appended or modified.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/index/btree.h"
#include "engine/errors/errors.h"
#include "engine/format/fielddefs.h"
#include "engine/format/indexdefs.h"
#include "engine/format/keys.h"
#include "engine/format/pages.h"
#include "engine/format/records.h"
#include "engine/storage/dataengine.h"
#include "engine/storage/datasession.h"
#include "engine/storage/datatable.h"

namespace vorlex {

class TDataCursor;
class TDataDirectory;
class TDataSession;
class TCursorPageStore;

// ---- settings and callbacks ------------------------------------------------------------
//
// The record lock protocols (LOCK_PESSIMISTIC, LOCK_OPTIMISTIC) and the
// session's cursor settings are in datasession.h; the callback types and the
// engine's callbacks in dataengine.h.

// Trigger types.
inline constexpr uint16_t TRIGGER_BEFORE_INSERT = 0;
inline constexpr uint16_t TRIGGER_AFTER_INSERT = 1;
inline constexpr uint16_t TRIGGER_BEFORE_UPDATE = 2;
inline constexpr uint16_t TRIGGER_AFTER_UPDATE = 3;
inline constexpr uint16_t TRIGGER_BEFORE_DELETE = 4;
inline constexpr uint16_t TRIGGER_AFTER_DELETE = 5;

// Error callback operation kinds.
inline constexpr uint16_t ERROR_INSERT = 0;
inline constexpr uint16_t ERROR_UPDATE = 1;
inline constexpr uint16_t ERROR_DELETE = 3;

// Error callback responses.
inline constexpr uint8_t ERROR_RESPONSE_FAIL = 0;
inline constexpr uint8_t ERROR_RESPONSE_ABORT = 1;
inline constexpr uint8_t ERROR_RESPONSE_RETRY = 2;

// BLOB open modes.
inline constexpr uint8_t BLOB_OPENREADONLY = 1;
inline constexpr uint8_t BLOB_OPENREADWRITE = 2;
inline constexpr uint8_t BLOB_OPENCOPY = 3;
inline constexpr size_t MAX_OPEN_BLOBS = 128;

// The silent abort: an exception applications do not report as an error.
class EAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

// The engine's callbacks; the same as TDataEngine::GetCallbacks,
// SetTriggerCallback and SetErrorCallback.
const TEngineCallbacks& GetEngineCallbacks(const TDataEngine& engine);
void SetTriggerCallback(TDataEngine& engine, TTriggerCallback callback, void* clientData);
void SetErrorCallback(TDataEngine& engine, TErrorCallback callback, void* clientData);

// The cursor settings of a session, naming the session's own fields
// (FLockProtocol, FSessionLastAutoInc, FInsideEngine).
struct TSessionCursorSettings {
  uint8_t& LockProtocol;
  int32_t& SessionLastAutoInc;
  bool& InsideEngine;
};
TSessionCursorSettings GetSessionCursorSettings(TDataSession& session);
// Puts the session's cursor settings back to their defaults. Nothing needs
// it any more (the settings go away with the session); kept for the callers
// that still call it when a session ends.
void ForgetSessionCursorSettings(TDataSession& session);

// ---- open BLOB buffers ---------------------------------------------------------------------

// One opened BLOB field value, owned by its cursor.
class TBlobBuffer {
 public:
  TDataCursor* FDataCursor = nullptr;
  // Per-cursor identity; the handle stored in a record buffer is its negation.
  int32_t FIdentity = 0;
  bool FIsDirty = false;
  int32_t FSignature = 0;
  const TFieldDefinition* FFieldDefinition = nullptr;
  int32_t FBlockNumber = 0;
  int32_t FRecordNumber = 0;
  std::vector<uint8_t> FBuffer;
  std::vector<uint8_t> FOldBuffer;
  uint8_t FOpenMode = BLOB_OPENREADONLY;
  int32_t FUseCount = 0;
  bool FEngineAllocated = false;

  size_t GetSize() const { return FBuffer.size(); }
  // Replaces the value by its zlib form when the field asks for compression.
  void Compress(const std::string& tableName);
  void Decompress(const std::string& tableName);
};

// ---- the cursor ------------------------------------------------------------------------------

class TDataCursor {
 public:
  // A closed cursor on a table of the directory.
  TDataCursor(TDataDirectory& directory, std::string tableName);
  ~TDataCursor();
  TDataCursor(const TDataCursor&) = delete;
  TDataCursor& operator=(const TDataCursor&) = delete;

  // ---- options (set before OpenCursor) ----

  bool FExclusive = false;
  bool FReadOnly = false;
  // Maintenance work cursors: no triggers, no error callback.
  bool FSuppressTriggers = false;
  // While a table is restructured or copied: record identifiers are carried
  // over instead of assigned.
  bool FSuppressRecordIDs = false;
  // Name used in messages (empty: the table name).
  std::string FErrorTableName;

  // ---- open and close ----

  // Opens the table and positions before the first record of the primary
  // index. A lost index file is rebuilt with the automatic primary index
  // only (RebuildMissingIndex). initializeOnly (a cursor opened for repair)
  // stops before selecting an index.
  void OpenCursor(bool noRemoteCall = false, bool initializeOnly = false);
  // Frees open BLOBs, clears the range and position, closes the table.
  void CloseCursor(bool freeIfTemporary = false);
  bool IsOpen() const { return FDataTable != nullptr; }

  TDataTable& GetDataTable() const { return *FDataTable; }
  TDataDirectory& GetDataDirectory() const { return FDataDirectory; }
  TDataSession& GetSession() const { return FDataSession; }
  const std::string& GetTableName() const { return FTableName; }
  const std::string& ErrorTableName() const;

  // ---- fields and record buffers ----

  uint16_t GetFieldCount() const { return static_cast<uint16_t>(FFieldDefinitions.size()); }
  uint32_t GetRecordSize() const { return FRecordSize; }
  // Field by number (1..FieldCount, or the RecordID and RecordHash numbers).
  const TFieldDefinition& GetFieldDefinition(uint16_t fieldNum) const;
  const TFieldDefinition& GetPhysicalFieldDefinition(uint16_t fieldNum) const;
  std::span<const TFieldDefinition> FieldDefinitions() const { return FFieldDefinitions; }
  uint16_t GetFieldNumber(std::string_view name) const;

  // Zeroes the buffer and applies the fields' default values.
  void InitRecord(uint8_t* recordBuffer);
  void ClearRecord(uint8_t* recordBuffer) const;
  // Reads a field: isBlank tells whether it is NULL; fieldBuffer (when
  // given) receives its DataSize value bytes.
  void GetField(uint16_t fieldNum, const uint8_t* recordBuffer, bool& isBlank, uint8_t* fieldBuffer) const;
  // Stores a field; fieldBuffer nullptr stores NULL.
  void PutField(uint16_t fieldNum, uint8_t* recordBuffer, const uint8_t* fieldBuffer);
  void GetPhysicalField(uint16_t fieldNum, const uint8_t* recordBuffer, bool& isBlank, uint8_t* fieldBuffer) const;
  void PutPhysicalField(uint16_t fieldNum, uint8_t* recordBuffer, const uint8_t* fieldBuffer);
  void InternalGetField(const TFieldDefinition& field, const uint8_t* recordBuffer, bool& isBlank,
                        uint8_t* fieldBuffer) const;
  void InternalPutField(const TFieldDefinition& field, uint8_t* recordBuffer, const uint8_t* fieldBuffer,
                        bool writeToExpressions = false, bool blobEmpty = false);

  // Typed conveniences over PutField/GetField.
  void PutString(uint16_t fieldNum, uint8_t* recordBuffer, std::string_view value);
  std::string GetString(uint16_t fieldNum, const uint8_t* recordBuffer) const;
  void PutInt32(uint16_t fieldNum, uint8_t* recordBuffer, int32_t value);
  bool GetInt32(uint16_t fieldNum, const uint8_t* recordBuffer, int32_t& value) const;

  // Raises 9732, 9730 or 9731 for the first field that breaks its rule.
  void CheckRecordValidity(const uint8_t* recordBuffer) const;
  // Whether the value satisfies the bound (isMaximum: value <= bound, else
  // value >= bound). value holds DataSize bytes as stored.
  bool CheckField(const std::string& bound, bool isMaximum, const uint8_t* value,
                  const TFieldDefinition& field) const;

  // Header accessors of a record buffer.
  uint8_t GetRecordStatus(const uint8_t* recordBuffer) const { return recordBuffer[rec::kStatus]; }
  void PutRecordStatus(uint8_t* recordBuffer, uint8_t status) const { recordBuffer[rec::kStatus] = status; }
  int32_t GetRecordNo(const uint8_t* recordBuffer) const;
  void PutRecordNo(uint8_t* recordBuffer, int32_t number) const;
  int32_t GetRecordID(const uint8_t* recordBuffer) const;
  void PutRecordID(uint8_t* recordBuffer, int32_t id) const;
  TMD5Digest GetRecordHash(const uint8_t* recordBuffer) const;
  void PutRecordHash(uint8_t* recordBuffer, const TMD5Digest& hash) const;
  TMD5Digest CalcRecordHash(const uint8_t* recordBuffer) const;

  // ---- writes ----

  void AppendRecord(uint8_t* recordBuffer, bool refreshFilter = true, bool setRecordHash = true,
                    bool skipKeyChecks = false, bool skipAutoInc = false, bool copyRecordNo = false);
  void ModifyRecord(uint8_t* recordBuffer, bool unlockIt = true, bool refreshFilter = true,
                    bool skipKeyChecks = false);
  void DeleteRecord(uint8_t* recordBuffer, bool refreshFilter = true);
  // 0, or 8709 / 8705 / 8706 with the buffer cleared. With lockIt the
  // record is being edited (locked under the pessimistic protocol).
  uint16_t GetCurrentRecord(uint8_t* recordBuffer, bool lockIt = false);
  void CancelRecord();
  // Copies the current record's values (not its auto-increment fields) into
  // a cleared buffer, BLOBs as new values; 0 or 8709.
  uint16_t CloneCurrentRecord(uint8_t* recordBuffer);

  // Record locks of the cursor's table (nothing for an exclusive or
  // read-only-marked table); 0 means the current record.
  void LockRecord(int32_t recordToLock);
  void UnlockRecord(int32_t recordToUnlock, bool noRemoteCall = false);
  bool RecordIsLocked(int32_t recordNumber = 0) const;
  uint8_t GetLockProtocol() const;

  void FlushBuffers(bool forceFlush, bool adjustBuffers, bool forceDataHeader, bool forceIndexHeader,
                    bool forceBlobHeader);

  // ---- index selection ----

  void SetIndexName(std::string_view name);
  void SetIndexPos(uint8_t indexPos);
  uint8_t GetIndexPos() const { return FIndexPos; }
  const std::string& GetIndexName() const { return FKeyInfo->IndexName; }
  const TKeyInformation& GetKeyInformation() const { return *FKeyInfo; }
  uint8_t GetIndexCount() const;

  // ---- navigation ----

  void SetToBegin();
  void SetToEnd();
  // After the last record like SetToEnd, without reading the index or the
  // record: the next GetPriorRecord finds the last record, GetNextRecord
  // reports the end. For callers that only need the end (appending, moving
  // to the last record).
  void SetToEndWithoutReading();
  // 0, or 8706 / 8705 at the end / beginning (the buffer cleared).
  uint16_t GetNextRecord(uint8_t* recordBuffer);
  uint16_t GetPriorRecord(uint8_t* recordBuffer);
  void SkipIndexKeys(int32_t count);

  int32_t GetRecordCount();
  int32_t GetRecordNumber();
  int32_t GetPhysicalRecordNumber() const { return FCurRecordNumber; }
  bool SetToRecordNumber(int32_t recordNumber);

  bool IsBOF() const { return FBOF; }
  bool IsEOF() const { return FEOF; }
  // The cursor's copy of the current record (RecordSize bytes).
  const uint8_t* CurrentRecord() const { return FCurrentRecord.data(); }

  // ---- keyed search ----

  bool Find(bool keyProvided, const uint8_t* buffer, int32_t searchFieldCount, bool isSoftSeek,
            int32_t partialLength, uint8_t* newRecordBuffer);
  bool ExactFind(const uint8_t* buffer, uint8_t* newRecordBuffer);
  bool CompareFind(const uint8_t* buffer, int32_t searchFieldCount);
  // fields: field numbers; values taken from recordBuffer.
  bool Locate(int32_t numberOfFields, const uint16_t* fields, const uint8_t* recordBuffer, bool isCaseInsensitive,
              int32_t lastPartialLength, uint8_t* newRecordBuffer);
  bool IndexLocate(uint8_t newIndexPos, const uint8_t* recordBuffer, int32_t searchFieldCount, bool isSoftSeek,
                   int32_t partialLength, uint8_t* newRecordBuffer);

  // ---- ranges ----

  void SetRange(bool keysProvided, const uint8_t* beginBuffer, int32_t beginFieldCount, const uint8_t* endBuffer,
                int32_t endFieldCount);
  void ResetRange();
  bool RangeInEffect() const { return FRangeInEffect; }

  // ---- bookmarks ----

  size_t GetBookmarkSize() const;
  void GetBookmark(uint8_t* bookmarkBuffer) const;
  bool SetToBookmark(const uint8_t* bookmarkBuffer, bool nearSet = false, bool suppressChangeDetection = false);
  int CompareBookmarks(const uint8_t* firstBuffer, const uint8_t* secondBuffer) const;
  void ClearBookmark(uint8_t* bookmarkBuffer) const;

  // ---- BLOBs ----

  void OpenBlob(uint16_t fieldNum, uint8_t* recordBuffer, uint8_t mode, bool usePhysicalFields, bool systemBlob,
                int32_t& newSize, bool noRemoteCall = false);
  void GetBlob(uint16_t fieldNum, const uint8_t* recordBuffer, int32_t offset, uint8_t* buffer, int32_t readBytes,
               int32_t& actualBytes, bool usePhysicalFields = false);
  void PutBlob(uint16_t fieldNum, uint8_t* recordBuffer, int32_t offset, const uint8_t* buffer, int32_t writeBytes,
               bool usePhysicalFields = false);
  void TruncateBlob(uint16_t fieldNum, uint8_t* recordBuffer, int32_t newBytes, bool usePhysicalFields = false);
  void GetBlobSize(uint16_t fieldNum, const uint8_t* recordBuffer, int32_t& size, bool usePhysicalFields = false);
  void FreeBlob(uint16_t fieldNum, uint8_t* recordBuffer, bool usePhysicalFields = false, bool systemBlob = false);
  bool ValidBlobHandle(uint16_t fieldNum, const uint8_t* recordBuffer, bool usePhysicalFields = false) const;
  size_t GetOpenBlobCount() const { return FBlobBuffers.size(); }
  // The open buffer of a field, or null.
  const TBlobBuffer* FindBlobBuffer(uint16_t fieldNum, const uint8_t* recordBuffer,
                                    bool usePhysicalFields = false) const;

  void CopyBlobBlocks(const uint8_t* sourceRecordBuffer, uint8_t* destRecordBuffer, bool usePhysicalFields);
  void UpdateBlobBlocks(uint8_t* recordBuffer, bool reuseBlockNumbers, bool usePhysicalFields);
  void UpdateBlobSignatures(uint8_t* recordBuffer, bool usePhysicalFields);
  bool FlushBlobBuffers();
  void DeleteAllBlobs(uint8_t* recordBuffer);
  void CancelAllBlobs(uint8_t* recordBuffer);
  void FreeAllBlobs(bool forceFree, bool noRemoteCall = false);
  void CreateBlobCopies(uint8_t* recordBuffer, bool usePhysicalFields);
  void FreeBlobCopies(uint8_t* recordBuffer, bool usePhysicalFields);

  // ---- data read-ahead (asked by the table's data file) ----

  int32_t GetNumReadAheadRecords(int32_t number, int direction, int32_t maxCount);
  // The same as a plain function, for the storage layer to call through a
  // function pointer (it cannot link against the cursor); 1 without cursor.
  static int32_t ReadAheadRecords(TDataCursor* cursor, int32_t number, int direction, int32_t maxCount);
  int64_t FReadAheadCount = 0;
  int64_t FReadAheadSize = 0;

  // ---- state (read by the table layer and tests) ----

  uint8_t FIndexPos = 0;
  int32_t FCurKeyCounter = 0;
  int64_t FSequenceNumber = 0;
  int32_t FCurPageNumber = 0;
  bool FBOF = true;
  bool FEOF = true;
  int32_t FCurRecordNumber = 0;
  // On the successor of a current record that went away (see
  // VerifyRecordPosition).
  bool FOnCrack = false;
  bool FRangeInEffect = false;
  int64_t FBeginSequenceNumber = 1;
  int64_t FEndSequenceNumber = 0;
  bool FHasValidityChecks = false;
  bool FHasDefaultValues = false;
  bool FHasAutoIncFields = false;
  bool FHasExpressionFields = false;
  bool FHasBlobFields = false;

 private:
  friend class TCursorPageStore;
  class TReadGuard;
  class TWriteGuard;
  class TPagePin;
  class TRecordPin;
  class TReadingAllSlots;

  [[noreturn]] void RaiseError(uint16_t code, std::string fieldName = {}, std::string indexName = {}) const;
  void CheckOpen() const;
  void CheckNotReadOnly() const;
  bool Shared() const;
  bool HasLockObject() const;

  // Open helpers.
  void InitializeCursor();
  void RebuildMissingIndex();
  void AddAutoPrimaryIndex();
  void LoadKeyInformation();
  void SelectKeyInformation(uint8_t indexPos);

  // Change detection.
  void RememberStamps();
  bool StampsChanged() const;
  // Checks for changes of other cursors; re-synchronises when there are any.
  void CheckForCursorChanges();
  // Re-reads the range, the physical bitmap and the position.
  void Resynchronize();
  // After a write: the range counts and the position in the current order
  // (at once, or before the next reading operation).
  void AfterWrite(bool refreshFilter);
  void ReleaseReadLock() noexcept;

  // Pages and records.
  TPagePin FetchPage(uint8_t indexPos, int32_t pageNumber);
  void ReadRecord(int32_t number, int direction, uint8_t* out);

  // Index positions.
  void ResetIndexPosition();
  int32_t RootPage() const;
  int32_t TableRecordCount() const;
  enum class TSeek : uint8_t { First, Last, LowerBound, UpperFloor };
  // Descends to the leaf; counter and sequence number of the entry chosen.
  TPagePin Descend(TSeek seek, const uint8_t* key, int32_t& counter, int64_t& sequence);
  void LoadPosition(const TPagePin& page, int32_t counter, int64_t sequence);
  // Keys on the leaves left of this one (indexes without key statistics).
  int64_t LeafKeysBefore(const TPagePin& leaf);
  int CompareCurrentKey(const uint8_t* key, size_t length) const;
  const uint8_t* CurrentKey() const;
  // Each runs its body again after a page fetch found changes of another
  // process (bounded).
  template <class TBody>
  auto Restarting(TBody&& body) -> decltype(body(false));

  void GotoFirstIndexPosition();
  void GotoLastIndexPosition();
  void TryGotoFirst();
  void TryGotoLast();
  void InternalSkip(int32_t count);
  bool TrySkip(int32_t count);
  bool FindIndexKey(const uint8_t* key, bool nearest, bool keepEnds);
  bool TryFindIndexKey(const uint8_t* key, bool nearest);
  bool FindExactIndexKey(const uint8_t* key);
  void GotoRecordNumber(int64_t recordNumber);
  void UpdateRange();
  void TryUpdateRange();
  void RepositionCurrentRecord();
  void VerifyRecordPosition();
  // Reads the current record into FCurrentRecord; true when the read found
  // that another process had changed the table (the caches were renewed).
  bool RefreshCurrentRecord(int direction = READ_CURRENT);
  bool RecordVisible() const;
  void EnsureVisible(int direction);

  // Physical order.
  void BuildPhysicalBitmap();
  bool PhysicalLive(int32_t number) const;
  void SetPhysicalLive(int32_t number, bool live);
  int32_t NextPhysical(int32_t from) const;
  int32_t PriorPhysical(int32_t from) const;
  int64_t PhysicalRank(int32_t number) const;
  int32_t CountSequentialPhysicalRecords(int32_t number, int direction, int32_t maxCount) const;

  // Keys.
  size_t PartialKeyLength(int32_t fieldCount, int32_t partialLength) const;
  void BuildKey(const TKeyInformation& info, const uint8_t* recordBuffer, uint8_t* key) const;

  // Write steps.
  void CallTrigger(uint16_t triggerType, const uint8_t* oldRecord, uint8_t* record, int32_t recordNumber);
  template <class TBody>
  void RunWithErrorCallback(uint16_t errorType, uint8_t* recordBuffer, int32_t recordNumber, TBody&& body);
  void InternalAppend(uint8_t* recordBuffer, bool refreshFilter, bool setRecordHash, bool skipKeyChecks,
                      bool skipAutoInc, bool copyRecordNo);
  void InternalModify(uint8_t* recordBuffer, bool unlockIt, bool refreshFilter, bool skipKeyChecks);
  void InternalDelete(uint8_t* recordBuffer, bool refreshFilter);
  void SetAutoIncFields(uint8_t* recordBuffer, bool increment);
  void SetRecordID(uint8_t* recordBuffer, bool increment);
  int32_t GetNextFreeRecord(TRecordPin& slot);
  void SetNextFreeRecord(TRecordPin& slot);
  void CheckKeyViolations(const uint8_t* newRecord, const uint8_t* oldRecord);
  void SelectTreeIndex(uint8_t indexPos);
  bool ApplyDefault(const TFieldDefinition& field, uint8_t* recordBuffer);
  void InternalLockRecord(int32_t number);
  void InternalUnlockRecord(int32_t number) noexcept;

  // BLOB internals.
  TBlobBuffer* FindBlob(int32_t handle) const;
  TBlobBuffer& VerifyBlobHandle(const TFieldDefinition& field, const uint8_t* recordBuffer) const;
  const TFieldDefinition& BlobField(uint16_t fieldNum, bool usePhysicalFields) const;
  bool ReadBlob(TBlobBuffer& blob);
  void WriteBlob(TBlobBuffer& blob);
  void RemoveBlob(TBlobBuffer& blob);
  void DiscardBlob(TBlobBuffer* blob);
  void StoreBlobHandle(const TFieldDefinition& field, uint8_t* recordBuffer, const TBlobBuffer& blob) const;
  // Posts the BLOB fields of a record being written: the buffers whose
  // handles the record holds are written into the chains the record owns
  // (chains: the slot's current references), the other fields keep those
  // chains. True when anything reached the BLOB file.
  bool PostRecordBlobs(uint8_t* record, const uint8_t* chains);
  // After a successful post: every buffer but the trigger copies goes.
  void DiscardPostedBlobs();
  int32_t TakeNewBlock();

  TDataDirectory& FDataDirectory;
  TDataSession& FDataSession;
  std::string FTableName;
  TDataTable* FDataTable = nullptr;
  bool FSystemOpen = false;

  std::vector<TFieldDefinition> FFieldDefinitions;
  uint32_t FRecordSize = 0;
  uint32_t FLocaleID = 0;
  TCaseMapper FCaseMapper;

  // Key descriptions of positions 0..IndexCount, and of physical order.
  std::vector<TKeyInformation> FIndexKeys;
  TKeyInformation FPhysicalKey;
  const TKeyInformation* FKeyInfo = &FPhysicalKey;
  std::unique_ptr<TCursorPageStore> FPageStore;
  std::unique_ptr<TIndexTree> FIndexTree;

  std::vector<uint8_t> FCurrentRecord;
  std::vector<uint8_t> FLastRecord;
  std::vector<uint8_t> FScratchRecord;
  std::vector<uint8_t> FHashRecord;

  TPageData FCurrentPage;
  std::vector<uint8_t> FBeginBuffer;
  std::vector<uint8_t> FEndBuffer;
  std::vector<uint8_t> FKeyBuffer;
  std::vector<uint8_t> FKeyBuffer2;
  std::vector<uint8_t> FSearchBuffer;

  // Live slots in physical order.
  std::vector<uint64_t> FPhysicalBitmap;
  int32_t FPhysicalCount = 0;
  // Every slot of the data file is being read in order (the live-slot bitmap
  // or a lost primary index being rebuilt): the data file reads whole
  // windows ahead.
  bool FReadingAllSlots = false;

  int32_t FDataStamp = 0;
  int32_t FIndexStamp = 0;
  int32_t FBlobStamp = 0;
  // Strict change detection holds the table read lock for one operation.
  bool FStrictReadLocked = false;
  // The record this cursor locked for an edit (GetCurrentRecord with
  // lockIt, pessimistic protocol); 0 when none.
  int32_t FEditLock = 0;
  // A write without re-positioning happened; see AfterWrite.
  bool FPositionPending = false;
  // Depth of public operations in progress (guards nest).
  int32_t FOperationDepth = 0;

  std::vector<std::unique_ptr<TBlobBuffer>> FBlobBuffers;
  int32_t FNextBlobIdentity = 0;
};

}  // namespace vorlex
