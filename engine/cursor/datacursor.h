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
// The cursor is a facade over three parts, each in its own files:
// TCursorWriter (cursorwriter.h: defaults, validation, counters, the free
// chain, append/modify/delete, record locks, triggers), TCursorNavigator
// (cursornavigator.h: index selection, positions, search, ranges, bookmarks,
// counts) and TCursorBlobs (cursorblobs.h: BLOB handles). The cursor itself
// keeps what they share: the open table, its fields and key descriptions,
// the current record, the change detection and the operation guards.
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

#include "engine/cursor/cursorblobs.h"
#include "engine/cursor/cursornavigator.h"
#include "engine/cursor/cursorwriter.h"
#include "engine/errors/errors.h"
#include "engine/format/fielddefs.h"
#include "engine/format/indexdefs.h"
#include "engine/format/keys.h"
#include "engine/format/pages.h"
#include "engine/format/records.h"
#include "engine/index/btree.h"
#include "engine/storage/dataengine.h"
#include "engine/storage/datasession.h"
#include "engine/storage/datatable.h"

namespace vorlex {

class TDataCursor;
class TDataDirectory;
class TDataSession;
class TCursorPageStore;
class TPagePin;
class TRecordPin;
class TReadGuard;
class TWriteGuard;
class TReadingAllSlots;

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

// What a cursor is opened with. Exclusive is used when the table is opened;
// ReadOnly, SuppressTriggers and SuppressRecordIDs are looked at by every
// write, so they may also be changed while the cursor is open.
struct TCursorOptions {
  bool Exclusive = false;
  bool ReadOnly = false;
  // Maintenance work cursors: no triggers, no error callback.
  bool SuppressTriggers = false;
  // While a table is restructured or copied: record identifiers are carried
  // over instead of assigned.
  bool SuppressRecordIDs = false;
  // Name used in messages (empty: the table name).
  std::string ErrorTableName;
};

// How far OpenCursor goes.
enum class TCursorOpen : uint8_t {
  // Positioned before the first record of the primary index.
  Positioned,
  // Stops before selecting an index (a cursor opened for repair).
  InitializeOnly,
};

// How a field value is stored through its definition.
struct TPutFieldOptions {
  // Computed fields are written too.
  bool WriteToExpressions = false;
  // A BLOB handle stored with an empty value leaves the field NULL.
  bool BlobEmpty = false;
};

// ---- the cursor ------------------------------------------------------------------------------

class TDataCursor {
 public:
  // A closed cursor on a table of the directory.
  TDataCursor(TDataDirectory& directory, std::string tableName, TCursorOptions options = {});
  ~TDataCursor();
  TDataCursor(const TDataCursor&) = delete;
  TDataCursor& operator=(const TDataCursor&) = delete;

  // ---- options ----

  // After OpenCursor, ReadOnly is also set when the table could only be
  // opened for reading.
  const TCursorOptions& Options() const { return FOptions; }
  void SetOptions(TCursorOptions options) { FOptions = std::move(options); }
  void SetExclusive(bool exclusive) { FOptions.Exclusive = exclusive; }
  void SetReadOnly(bool readOnly) { FOptions.ReadOnly = readOnly; }

  // ---- open and close ----

  // Opens the table and positions before the first record of the primary
  // index. A lost index file is rebuilt with the automatic primary index
  // only (RebuildMissingIndex).
  void OpenCursor(TCursorOpen mode = TCursorOpen::Positioned);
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
  void InitRecord(uint8_t* recordBuffer) { FWriter.InitRecord(recordBuffer); }
  void ClearRecord(uint8_t* recordBuffer) const;
  // Reads a field: isBlank tells whether it is NULL; fieldBuffer (when
  // given) receives its DataSize value bytes.
  void GetField(uint16_t fieldNum, const uint8_t* recordBuffer, bool& isBlank, uint8_t* fieldBuffer) const;
  // Stores a field; fieldBuffer nullptr stores NULL.
  void PutField(uint16_t fieldNum, uint8_t* recordBuffer, const uint8_t* fieldBuffer);
  void GetPhysicalField(uint16_t fieldNum, const uint8_t* recordBuffer, bool& isBlank, uint8_t* fieldBuffer) const;
  void PutPhysicalField(uint16_t fieldNum, uint8_t* recordBuffer, const uint8_t* fieldBuffer);
  // The same through a field definition of this table (or of the table a
  // record is carried over from, laid out the same way).
  void GetFieldValue(const TFieldDefinition& field, const uint8_t* recordBuffer, bool& isBlank,
                     uint8_t* fieldBuffer) const;
  void PutFieldValue(const TFieldDefinition& field, uint8_t* recordBuffer, const uint8_t* fieldBuffer,
                     TPutFieldOptions options = {});

  // Typed conveniences over PutField/GetField.
  void PutString(uint16_t fieldNum, uint8_t* recordBuffer, std::string_view value);
  std::string GetString(uint16_t fieldNum, const uint8_t* recordBuffer) const;
  void PutInt32(uint16_t fieldNum, uint8_t* recordBuffer, int32_t value);
  bool GetInt32(uint16_t fieldNum, const uint8_t* recordBuffer, int32_t& value) const;

  // Raises 9732, 9730 or 9731 for the first field that breaks its rule.
  void CheckRecordValidity(const uint8_t* recordBuffer) const { FWriter.CheckRecordValidity(recordBuffer); }
  // Whether the value satisfies the bound (isMaximum: value <= bound, else
  // value >= bound). value holds DataSize bytes as stored.
  bool CheckField(const std::string& bound, bool isMaximum, const uint8_t* value, const TFieldDefinition& field) const {
    return FWriter.CheckField(bound, isMaximum, value, field);
  }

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

  void AppendRecord(uint8_t* recordBuffer, const TAppendOptions& options = {}) {
    FWriter.AppendRecord(recordBuffer, options);
  }
  void ModifyRecord(uint8_t* recordBuffer, const TModifyOptions& options = {}) {
    FWriter.ModifyRecord(recordBuffer, options);
  }
  void DeleteRecord(uint8_t* recordBuffer, bool refreshFilter = true) {
    FWriter.DeleteRecord(recordBuffer, refreshFilter);
  }
  // 0, or 8709 / 8705 / 8706 with the buffer cleared. With lockIt the
  // record is being edited (locked under the pessimistic protocol).
  uint16_t GetCurrentRecord(uint8_t* recordBuffer, bool lockIt = false) {
    return FWriter.GetCurrentRecord(recordBuffer, lockIt);
  }
  void CancelRecord() { FWriter.CancelRecord(); }
  // Copies the current record's values (not its auto-increment fields) into
  // a cleared buffer, BLOBs as new values; 0 or 8709.
  uint16_t CloneCurrentRecord(uint8_t* recordBuffer) { return FWriter.CloneCurrentRecord(recordBuffer); }

  // Record locks of the cursor's table (nothing for an exclusive or
  // read-only-marked table); 0 means the current record.
  void LockRecord(int32_t recordToLock) { FWriter.LockRecord(recordToLock); }
  void UnlockRecord(int32_t recordToUnlock, bool /*noRemoteCall*/ = false) { FWriter.UnlockRecord(recordToUnlock); }
  bool RecordIsLocked(int32_t recordNumber = 0) const { return FWriter.RecordIsLocked(recordNumber); }
  uint8_t GetLockProtocol() const;

  void FlushBuffers(const TCursorFlushOptions& options) { FWriter.FlushBuffers(options); }

  // ---- index selection ----

  void SetIndexName(std::string_view name) { FNavigator.SetIndexName(name); }
  void SetIndexPos(uint8_t indexPos) { FNavigator.SetIndexPos(indexPos); }
  uint8_t GetIndexPos() const { return FNavigator.GetIndexPos(); }
  const std::string& GetIndexName() const { return FNavigator.GetKeyInformation().IndexName; }
  const TKeyInformation& GetKeyInformation() const { return FNavigator.GetKeyInformation(); }
  uint8_t GetIndexCount() const;

  // ---- navigation ----

  void SetToBegin() { FNavigator.SetToBegin(); }
  void SetToEnd() { FNavigator.SetToEnd(); }
  // After the last record like SetToEnd, without reading the index or the
  // record: the next GetPriorRecord finds the last record, GetNextRecord
  // reports the end. For callers that only need the end (appending, moving
  // to the last record).
  void SetToEndWithoutReading() { FNavigator.SetToEndWithoutReading(); }
  // 0, or 8706 / 8705 at the end / beginning (the buffer cleared).
  uint16_t GetNextRecord(uint8_t* recordBuffer) { return FNavigator.GetNextRecord(recordBuffer); }
  uint16_t GetPriorRecord(uint8_t* recordBuffer) { return FNavigator.GetPriorRecord(recordBuffer); }
  void SkipIndexKeys(int32_t count) { FNavigator.SkipIndexKeys(count); }

  int32_t GetRecordCount() { return FNavigator.GetRecordCount(); }
  int32_t GetRecordNumber() { return FNavigator.GetRecordNumber(); }
  int32_t GetPhysicalRecordNumber() const { return FNavigator.GetPhysicalRecordNumber(); }
  // The position's place in the whole index (1 for its first key).
  int64_t GetSequenceNumber() const { return FNavigator.GetSequenceNumber(); }
  bool SetToRecordNumber(int32_t recordNumber) { return FNavigator.SetToRecordNumber(recordNumber); }

  bool IsBOF() const { return FNavigator.IsBOF(); }
  bool IsEOF() const { return FNavigator.IsEOF(); }
  // The cursor's copy of the current record (RecordSize bytes).
  const uint8_t* CurrentRecord() const { return FCurrentRecord.data(); }

  // ---- keyed search ----

  bool Find(bool keyProvided, const uint8_t* buffer, int32_t searchFieldCount, bool isSoftSeek, int32_t partialLength,
            uint8_t* newRecordBuffer) {
    return FNavigator.Find(keyProvided, buffer, searchFieldCount, isSoftSeek, partialLength, newRecordBuffer);
  }
  bool ExactFind(const uint8_t* buffer, uint8_t* newRecordBuffer) {
    return FNavigator.ExactFind(buffer, newRecordBuffer);
  }
  bool CompareFind(const uint8_t* buffer, int32_t searchFieldCount) {
    return FNavigator.CompareFind(buffer, searchFieldCount);
  }
  // fields: field numbers; values taken from recordBuffer.
  bool Locate(int32_t numberOfFields, const uint16_t* fields, const uint8_t* recordBuffer, bool isCaseInsensitive,
              int32_t lastPartialLength, uint8_t* newRecordBuffer) {
    return FNavigator.Locate(numberOfFields, fields, recordBuffer, isCaseInsensitive, lastPartialLength,
                             newRecordBuffer);
  }
  bool IndexLocate(uint8_t newIndexPos, const uint8_t* recordBuffer, int32_t searchFieldCount, bool isSoftSeek,
                   int32_t partialLength, uint8_t* newRecordBuffer) {
    return FNavigator.IndexLocate(newIndexPos, recordBuffer, searchFieldCount, isSoftSeek, partialLength,
                                  newRecordBuffer);
  }

  // ---- ranges ----

  void SetRange(bool keysProvided, const uint8_t* beginBuffer, int32_t beginFieldCount, const uint8_t* endBuffer,
                int32_t endFieldCount) {
    FNavigator.SetRange(keysProvided, beginBuffer, beginFieldCount, endBuffer, endFieldCount);
  }
  void ResetRange() { FNavigator.ResetRange(); }
  bool RangeInEffect() const { return FNavigator.RangeInEffect(); }

  // ---- bookmarks ----

  size_t GetBookmarkSize() const { return FNavigator.GetBookmarkSize(); }
  void GetBookmark(uint8_t* bookmarkBuffer) const { FNavigator.GetBookmark(bookmarkBuffer); }
  bool SetToBookmark(const uint8_t* bookmarkBuffer, TBookmarkOptions options = {}) {
    return FNavigator.SetToBookmark(bookmarkBuffer, options);
  }
  int CompareBookmarks(const uint8_t* firstBuffer, const uint8_t* secondBuffer) const {
    return FNavigator.CompareBookmarks(firstBuffer, secondBuffer);
  }
  void ClearBookmark(uint8_t* bookmarkBuffer) const { FNavigator.ClearBookmark(bookmarkBuffer); }

  // ---- BLOBs ----

  void OpenBlob(uint16_t fieldNum, uint8_t* recordBuffer, uint8_t mode, bool usePhysicalFields, bool systemBlob,
                int32_t& newSize, bool noRemoteCall = false) {
    FBlobs.OpenBlob(fieldNum, recordBuffer, mode, usePhysicalFields, systemBlob, newSize, noRemoteCall);
  }
  void GetBlob(uint16_t fieldNum, const uint8_t* recordBuffer, int32_t offset, uint8_t* buffer, int32_t readBytes,
               int32_t& actualBytes, bool usePhysicalFields = false) {
    FBlobs.GetBlob(fieldNum, recordBuffer, offset, buffer, readBytes, actualBytes, usePhysicalFields);
  }
  void PutBlob(uint16_t fieldNum, uint8_t* recordBuffer, int32_t offset, const uint8_t* buffer, int32_t writeBytes,
               bool usePhysicalFields = false) {
    FBlobs.PutBlob(fieldNum, recordBuffer, offset, buffer, writeBytes, usePhysicalFields);
  }
  void TruncateBlob(uint16_t fieldNum, uint8_t* recordBuffer, int32_t newBytes, bool usePhysicalFields = false) {
    FBlobs.TruncateBlob(fieldNum, recordBuffer, newBytes, usePhysicalFields);
  }
  void GetBlobSize(uint16_t fieldNum, const uint8_t* recordBuffer, int32_t& size, bool usePhysicalFields = false) {
    FBlobs.GetBlobSize(fieldNum, recordBuffer, size, usePhysicalFields);
  }
  void FreeBlob(uint16_t fieldNum, uint8_t* recordBuffer, bool usePhysicalFields = false, bool systemBlob = false) {
    FBlobs.FreeBlob(fieldNum, recordBuffer, usePhysicalFields, systemBlob);
  }
  bool ValidBlobHandle(uint16_t fieldNum, const uint8_t* recordBuffer, bool usePhysicalFields = false) const {
    return FBlobs.ValidBlobHandle(fieldNum, recordBuffer, usePhysicalFields);
  }
  size_t GetOpenBlobCount() const { return FBlobs.GetOpenBlobCount(); }
  // The open buffer of a field, or null.
  const TBlobBuffer* FindBlobBuffer(uint16_t fieldNum, const uint8_t* recordBuffer,
                                    bool usePhysicalFields = false) const {
    return FBlobs.FindBlobBuffer(fieldNum, recordBuffer, usePhysicalFields);
  }

  void CopyBlobBlocks(const uint8_t* sourceRecordBuffer, uint8_t* destRecordBuffer, bool usePhysicalFields) {
    FBlobs.CopyBlobBlocks(sourceRecordBuffer, destRecordBuffer, usePhysicalFields);
  }
  void UpdateBlobBlocks(uint8_t* recordBuffer, bool reuseBlockNumbers, bool usePhysicalFields) {
    FBlobs.UpdateBlobBlocks(recordBuffer, reuseBlockNumbers, usePhysicalFields);
  }
  void UpdateBlobSignatures(uint8_t* recordBuffer, bool usePhysicalFields) {
    FBlobs.UpdateBlobSignatures(recordBuffer, usePhysicalFields);
  }
  bool FlushBlobBuffers() { return FBlobs.FlushBlobBuffers(); }
  void DeleteAllBlobs(uint8_t* recordBuffer) { FBlobs.DeleteAllBlobs(recordBuffer); }
  void CancelAllBlobs(uint8_t* recordBuffer) { FBlobs.CancelAllBlobs(recordBuffer); }
  void FreeAllBlobs(bool forceFree, bool noRemoteCall = false) { FBlobs.FreeAllBlobs(forceFree, noRemoteCall); }
  void CreateBlobCopies(uint8_t* recordBuffer, bool usePhysicalFields) {
    FBlobs.CreateBlobCopies(recordBuffer, usePhysicalFields);
  }
  void FreeBlobCopies(uint8_t* recordBuffer, bool usePhysicalFields) {
    FBlobs.FreeBlobCopies(recordBuffer, usePhysicalFields);
  }

  // ---- data read-ahead (asked by the table's data file) ----

  int32_t GetNumReadAheadRecords(int32_t number, int direction, int32_t maxCount) {
    return FNavigator.GetNumReadAheadRecords(number, direction, maxCount);
  }
  // The same as a plain function, for the storage layer to call through a
  // function pointer (it cannot link against the cursor); 1 without cursor.
  static int32_t ReadAheadRecords(TDataCursor* cursor, int32_t number, int direction, int32_t maxCount);
  // How many times the data file asked (a check for tests).
  int64_t GetReadAheadCount() const { return FNavigator.GetReadAheadCount(); }

 private:
  friend class TCursorNavigator;
  friend class TCursorWriter;
  friend class TCursorBlobs;
  friend class TCursorPageStore;
  friend class TRecordPin;
  friend class TReadGuard;
  friend class TWriteGuard;
  friend class TReadingAllSlots;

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
  // Runs its body again after a page fetch found changes of another process
  // (bounded).
  template <class TBody>
  auto Restarting(TBody&& body) -> decltype(body(false));

  // Keys.
  void BuildKey(const TKeyInformation& info, const uint8_t* recordBuffer, uint8_t* key) const;
  void SelectTreeIndex(uint8_t indexPos);

  TDataDirectory& FDataDirectory;
  TDataSession& FDataSession;
  std::string FTableName;
  TCursorOptions FOptions;
  TDataTable* FDataTable = nullptr;
  bool FSystemOpen = false;

  std::vector<TFieldDefinition> FFieldDefinitions;
  uint32_t FRecordSize = 0;
  uint32_t FLocaleID = 0;
  TCaseMapper FCaseMapper;
  bool FHasValidityChecks = false;
  bool FHasDefaultValues = false;
  bool FHasAutoIncFields = false;
  bool FHasExpressionFields = false;
  bool FHasBlobFields = false;

  // Key descriptions of positions 0..IndexCount, and of physical order.
  std::vector<TKeyInformation> FIndexKeys;
  TKeyInformation FPhysicalKey;
  std::unique_ptr<TCursorPageStore> FPageStore;
  std::unique_ptr<TIndexTree> FIndexTree;

  // The record at the cursor's position.
  std::vector<uint8_t> FCurrentRecord;
  // Key work buffers of the navigator and the writer.
  std::vector<uint8_t> FKeyBuffer;
  std::vector<uint8_t> FKeyBuffer2;

  // Every slot of the data file is being read in order (the live-slot bitmap
  // or a lost primary index being rebuilt): the data file reads whole
  // windows ahead.
  bool FReadingAllSlots = false;

  int32_t FDataStamp = 0;
  int32_t FIndexStamp = 0;
  int32_t FBlobStamp = 0;
  // Strict change detection holds the table read lock for one operation.
  bool FStrictReadLocked = false;
  // A write without re-positioning happened; see AfterWrite.
  bool FPositionPending = false;
  // Depth of public operations in progress (guards nest).
  int32_t FOperationDepth = 0;

  TCursorNavigator FNavigator{*this};
  TCursorWriter FWriter{*this};
  TCursorBlobs FBlobs{*this};
};

}  // namespace vorlex
