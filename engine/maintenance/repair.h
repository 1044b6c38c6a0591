// Verifying and repairing a table.
//
// One operation walks the three files of a table: every header field, every
// field and index descriptor, every record slot, every BLOB chain and every
// index. In verify mode it writes a line to the log for each fault it finds
// and changes nothing on disk (the table is opened read-only). In repair mode
// it makes the same walk and fixes what it finds in place, writing the same
// line followed by what was done (", error fixed" and its variants). There is
// no backup copy, so a repair never gives up a record whose data is intact:
// records are only ever deleted for a duplicate key of a unique index, and
// then stay in their slot where a later repair with RecoverDeletedRecords can
// bring them back.
//
// The operation works on a cursor that is set up for exclusive use and not
// open; it opens the table itself without the header checks of a normal
// open (those are what it verifies) and closes it again on every path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/format/fielddefs.h"
#include "engine/format/indexdefs.h"
#include "engine/format/keys.h"

namespace vorlex {

class TCursorPageStore;
class TDataCursor;
class TDataDirectory;
class TDataEngine;
class TDataSession;
class TDataTable;
class TIndexTree;

// Step names of the progress callback.
inline constexpr const char* STEP_VERIFY_HEADERS = "Verifying headers";
inline constexpr const char* STEP_REPAIR_HEADERS = "Repairing headers";
inline constexpr const char* STEP_VERIFY_DATA = "Verifying record, index, and BLOB data";
inline constexpr const char* STEP_REPAIR_DATA = "Repairing record, index, and BLOB data";
inline constexpr const char* STEP_VERIFY_INDEXES = "Verifying index data";
inline constexpr const char* STEP_REPAIR_INDEXES = "Repairing index data";
inline constexpr const char* STEP_REBUILD_INDEXES = "Rebuilding indexes";
inline constexpr const char* STEP_FIX_INDEXES = "Repairing indexes";

// One line of the log.
using TRepairLogCallback = std::function<void(void* clientData, const std::string& logMessage)>;
// The step being worked on and how far it is (0..100).
using TRepairProgressCallback =
    std::function<void(void* clientData, const std::string& step, int percentDone)>;

struct TRepairCallbacks {
  TRepairLogCallback Log;
  void* LogClientData = nullptr;
  TRepairProgressCallback Progress;
  void* ProgressClientData = nullptr;
};

// Progress within the named steps of a verify, repair or upgrade: a step
// starts at 0 %, a percentage is reported once it reaches the last one plus
// the session's progress step, and the step ends at 100 %.
class TStepProgress {
 public:
  TStepProgress(const TRepairCallbacks& callbacks, const TDataSession& session)
      : FProgress(callbacks.Progress), FClientData(callbacks.ProgressClientData), FSession(session) {}
  void Start(std::string step);
  void Advance(int64_t done, int64_t total);
  void End();

 private:
  TRepairProgressCallback FProgress;
  void* FClientData;
  const TDataSession& FSession;
  std::string FStep;
  int FLastPercent = 0;
};

// Verifies (verifyOnly) or repairs the cursor's table; true when the walk
// found no fault at all (a repair that fixed something returns false).
//
// fixBlobSignatures: a BLOB chain whose first block carries another
// signature than the record's is adopted instead of being dropped.
// forceIndexRebuild: every index is rebuilt without being checked.
// recoverDeletedRecords: every deleted record becomes live again (which
// forces the index rebuild).
// sendProgress and sendLog tell whether the caller has handlers; they only
// matter to remote sessions, locally the callbacks given are always called.
//
// Preconditions, checked before anything is touched: no transaction in the
// cursor's directory (10229), the cursor not open (10031), set up for
// exclusive use (10253) and, for a repair, not read-only (11013). Faults
// found in the files are never raised: they are logged. Engine errors are
// raised only when the table cannot be opened at all, or when its structure
// gives no way to read the records (a record longer than 65534 bytes, more
// than 128 BLOB fields, an index page or BLOB block size no table can have,
// an unknown locale); nothing has been written then.
bool RepairTable(TDataCursor& cursor, bool verifyOnly, bool fixBlobSignatures, bool sendProgress,
                 bool sendLog, bool forceIndexRebuild, bool recoverDeletedRecords,
                 const TRepairCallbacks& callbacks = {});

// Repairs a table that a process left half written (its write marker is
// set, pendingops.h), rebuilding every index: the engine's
// FRecoverWrittenTable. InstallTableRecovery puts it there when the engine
// has none (every maintenance operation does so).
void RecoverWrittenTable(TDataDirectory& directory, const std::string& tableName, const std::string& errorTableName);
void InstallTableRecovery(TDataEngine& engine);

// The working state of one verify or repair call. RepairTable is the way to
// run it; the pieces are public for the operation's own helpers and tests.
class TTableRepair {
 public:
  TTableRepair(TDataCursor& cursor, const TRepairCallbacks& callbacks);
  ~TTableRepair();
  TTableRepair(const TTableRepair&) = delete;
  TTableRepair& operator=(const TTableRepair&) = delete;

  bool Run(bool verifyOnly, bool fixBlobSignatures, bool forceIndexRebuild, bool recoverDeletedRecords);

  // The data, index and BLOB header checks (the BLOB check only when the
  // table has BLOB fields); each flag tells whether its file was sound.
  // Needs the open table.
  void RepairHeaders(bool verifyOnly, bool& dataValid, bool& indexValid, bool& blobValid);
  // Checks the BLOB chain starting at blobBlock (not 0) of a record. May set
  // blobBlock to 0 (the reference is dropped) and, when signatures are fixed,
  // give blobSignature a new value. True when the chain was valid.
  bool RepairBlob(bool verifyOnly, int32_t& blobBlock, bool fixBlobSignatures, int32_t recordID,
                  int32_t recordNum, int32_t& blobSignature);
  // Halving searches in the sorted identifiers seen so far and in the sorted
  // blocks of the chain being checked: whether the value is there, and where
  // it is or would go.
  bool FindRecordID(int32_t recordID, size_t& recordIDIndex) const;
  bool FindBlockOffset(int32_t blockOffset, size_t& blockOffsetIndex) const;

 private:
  // ---- log ----
  void Log(const std::string& line);
  // A fault: the line, plus suffix in repair mode. Clears the result.
  void Fault(const std::string& line, const char* repairSuffix = ", error fixed");
  // A fault repair cannot fix.
  void Unfixable(const std::string& line) { Fault(line, ", error cannot be fixed"); }
  std::string RecordRef(int32_t recordNum, int32_t recordID) const;
  // Progress within a step: the step starts at 0 %, a percentage is
  // reported once it reaches the last one plus the session's progress step,
  // and the step ends at 100 %.
  void StartStep(const char* step);
  void StepProgress(int64_t done, int64_t total);
  void EndStep();
  const char* StepName(const char* verifyName, const char* repairName) const {
    return FVerifyOnly ? verifyName : repairName;
  }

  // ---- open and close ----
  void CheckPreconditions(bool verifyOnly);
  void OpenTable();
  void CloseTable(bool quietly);
  // Things no repair can fix and without which the records cannot be read:
  // raised before anything is written.
  void CheckReadableStructure();

  // ---- headers ----
  bool RepairDataHeader();
  void CheckFieldDescriptors(std::vector<TFieldDefinition>& fields, bool& valid);
  bool CheckFreeRecordChain(int32_t head, int32_t slots);
  bool RepairIndexHeader();
  bool RepairIndexDefinition(uint8_t pos, TIndexDefinition& d, bool& remove, bool& structural);
  bool RepairTextIndexDefinition(TIndexDefinition& d, bool& structural);
  bool RepairBlobHeader();
  bool CheckFreeBlockChain();

  // ---- records ----
  void RepairRecords();
  void CheckRecord(int32_t number, std::vector<uint8_t>& record, int32_t& recordID);
  void CheckRecordBlobs(int32_t number, int32_t recordID, std::vector<uint8_t>& record, bool& changed);
  // Whether the index at pos holds the key naming the slot (a descent from
  // its root).
  bool KeyIndexed(uint8_t pos, const uint8_t* key, int32_t number);
  // The record pass checks the index membership of its records in batches:
  // the keys of a batch are looked up in key order, so that each index page
  // is read once per batch rather than once per record. The outcome (every
  // record's keys found) is the same as one record at a time.
  void QueueIndexCheck(int32_t number, const std::vector<uint8_t>& record);
  void CheckQueuedIndexKeys();
  void AssignRecordIDs();
  void ReadSlot(int32_t number, std::vector<uint8_t>& record);
  void WriteSlot(int32_t number, const std::vector<uint8_t>& record);
  void InsertRecordID(int32_t recordID);

  // ---- indexes ----
  bool BuildKeyInformation();
  void CheckIndexStructure();
  bool CheckIndexTree(uint8_t pos);
  int64_t CheckIndexPage(uint8_t pos, int32_t pageNumber, int32_t level, const uint8_t* firstKey);
  bool CheckFreePageChain();
  void RebuildIndexes();
  void RebuildRecordKeys(int32_t number, std::vector<uint8_t>& record);
  void DeleteSlot(int32_t number, std::vector<uint8_t>& record);

  // ---- counters ----
  void CheckCounters();

  TDataCursor& FCursor;
  TDataSession& FSession;
  TRepairCallbacks FCallbacks;
  TDataTable* FTable = nullptr;
  std::string FTableName;

  bool FVerifyOnly = true;
  bool FFixBlobSignatures = false;
  bool FForceIndexRebuild = false;
  bool FRecoverDeletedRecords = false;
  bool FResult = true;
  bool FDataValid = true;
  bool FIndexValid = true;
  bool FBlobValid = true;

  // Field descriptors as the walk reads the records (fixed in memory also
  // in verify mode).
  std::vector<TFieldDefinition> FFields;
  std::vector<uint16_t> FBlobFields;
  std::vector<uint16_t> FAutoIncFields;
  uint32_t FRecordLength = 0;
  int32_t FSlots = 0;
  int32_t FBlobBlocks = 0;

  // Identifiers seen so far, sorted; records whose identifier is given anew
  // after the pass.
  std::vector<int32_t> FRecordIDs;
  std::vector<int32_t> FNewIDRecords;
  int32_t FHighestRecordID = 0;
  // The highest identifier among those found valid, and the header's last
  // identifier before the walk gave out new ones.
  int32_t FHighestValidRecordID = 0;
  int32_t FStoredLastRecordID = 0;
  int32_t FHighestAutoInc = 0;
  int32_t FLiveCount = 0;
  std::vector<bool> FLive;
  // Order in which the index rebuild takes the live records, so that a
  // duplicate key costs the record least likely to be sound: records as
  // they were, then deleted records brought back, then records whose hash
  // did not match their data.
  enum TRebuildRank : uint8_t { rkIntact, rkRecovered, rkSuspect };
  std::vector<uint8_t> FRank;
  // Head of the free-record chain rebuilt by a repair.
  int32_t FFreeHead = 0;

  // Blocks of the chain being checked, sorted, and blocks claimed by any
  // chain so far.
  std::vector<int32_t> FChainBlocks;
  std::vector<bool> FBlocksInUse;

  // Key descriptions of index positions 0..IndexCount and the page state of
  // the structure pass.
  std::vector<TKeyInformation> FKeys;
  std::vector<uint8_t> FKey;
  // Records whose keys wait for the batched membership check: per index
  // position their keys one after the other, and their slots.
  std::vector<std::vector<uint8_t>> FQueuedKeys;
  std::vector<int32_t> FQueuedNumbers;
  std::vector<uint32_t> FQueuedOrder;
  std::vector<bool> FPagesSeen;
  struct TLevelState {
    int32_t LastPage = 0;
    int32_t LastRight = 0;
    std::vector<uint8_t> LastKey;
  };
  std::vector<TLevelState> FLevels;
  int32_t FLeafLevel = 0;
  std::unique_ptr<TCursorPageStore> FPageStore;
  std::unique_ptr<TIndexTree> FTree;

  TStepProgress FProgress{FCallbacks, FSession};
};

}  // namespace vorlex
