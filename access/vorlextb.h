// The table component: a dataset over one table of a database (a directory
// of table files), reached through an engine cursor.
//
// TVORLEXTable binds to a table by DatabaseName and TableName (a table name
// with a directory part sets both), opens an engine cursor on it (the
// table's Handle) and gives the dataset framework its records: fetching,
// editing, posting, deleting, bookmarks, keyed search and ranges on the
// current index. The field and index definitions are the VORLEX collections
// (FieldDefs, IndexDefs), read from the open cursor or from a temporary one.
//
// Table-level operations work in a common frame (WithTemporaryCursor,
// WithTableCursor): the database is held (the dbfTable flag), an engine
// cursor obtained (a temporary one, or the table's open cursor where the
// operation allows it), the event adapters installed on it, the engine
// called, and everything released again on every path. A temporary cursor
// is closed and freed; the table's own cursor never is.
//
// The maintenance entries (create, alter, verify, repair, upgrade, copy,
// empty, rename, delete, optimize) are declared here and defined in their
// own files (vorlextb_<operation>.cpp), each on that frame.
//
// TVORLEXBlobStream reads and writes one BLOB field of the current record.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "access/dataset.h"
#include "access/vorlexdb.h"
#include "access/vorlexdefs.h"
#include "engine/cursor/datacursor.h"
#include "engine/format/headers.h"
#include "engine/maintenance/dataloss.h"

namespace vorlex {

class TVORLEXBlobStream;
class TVORLEXTable;

inline constexpr std::string_view SNotAvailable = "%s is not available";
inline constexpr size_t MAX_TABLENAME_SIZE = 60;


// Installs the event adapters of an operation on the cursor it works on,
// and takes them off again. Remove runs on every path once Install ran (or
// failed).
struct TCursorAdapters {
  std::function<void(TDataCursor&)> Install;
  std::function<void(TDataCursor&)> Remove;
};

// ---- watching what the table components do -------------------------------------------------

// What a table component does to its table: being open (from the open to the
// close), and each maintenance operation.
enum class TTableActivity : uint8_t { Open, Create, Alter, Verify, Repair, Upgrade, Copy, Empty, Rename, Delete, Optimize };

// Sees the work of every table component of the process, for a log or a
// report of a run. Every method has a do-nothing default.
class TTableActivityWatcher {
 public:
  virtual ~TTableActivityWatcher() = default;
  // The component begins the activity on its table (DatabaseName and
  // TableName as they are set).
  virtual void Began(TVORLEXTable& /*table*/, TTableActivity /*activity*/) {}
  // The activity ended: done, or failed when ok is false. An open ends when
  // the table is closed again, or when the open fails.
  virtual void Ended(TVORLEXTable& /*table*/, TTableActivity /*activity*/, bool /*ok*/) {}
  // An alteration lost a value or a record (whatever the component's own
  // OnDataLost answers).
  virtual void DataLost(TVORLEXTable& /*table*/, TDataLossCause /*cause*/, const std::string& /*contextInfo*/) {}
  // A line of the log of a verify, a repair or an upgrade (the upgrade's
  // final repair included), in the order the engine writes them, whether or
  // not the component has a log event; of an alteration, each damaged
  // record (its stored hash does not match its data) it carries over.
  virtual void Logged(TVORLEXTable& /*table*/, TTableActivity /*activity*/, const std::string& /*line*/) {}
};

// The watcher; null for none. Not owned. Set while no table component of
// another thread works.
void SetTableActivityWatcher(TTableActivityWatcher* watcher);
TTableActivityWatcher* TableActivityWatcher();

// Tells the watcher that a component begins an activity, and when the scope
// ends that it ended: done once Done was called, failed otherwise.
class TTableActivityScope {
 public:
  TTableActivityScope(TVORLEXTable& table, TTableActivity activity);
  ~TTableActivityScope();
  TTableActivityScope(const TTableActivityScope&) = delete;
  TTableActivityScope& operator=(const TTableActivityScope&) = delete;
  void Done() { FOk = true; }

 private:
  TVORLEXTable& FTable;
  TTableActivity FActivity;
  TTableActivityWatcher* FWatcher;
  bool FOk = false;
};

// The arguments of AlterTable by name. A caller names what it sets; the rest
// keep these: the bytewise collation, user version 0.0, no encryption,
// index pages of 4096 and BLOB blocks of 512 bytes, the auto-increment value
// kept (-1), no text index, and the backups of the old files kept.
struct TAlterTableArgs {
  int32_t LocaleID = 0;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  bool Encrypted = false;
  std::string Password;
  std::string Description;
  int32_t IndexPageSize = static_cast<int32_t>(DEFAULT_PAGE_SIZE);
  int32_t BlobBlockSize = DEFAULT_BLOCK_SIZE;
  int32_t LastAutoIncValue = -1;
  std::string TextIndexFields;
  std::optional<std::vector<std::string>> TextIndexStopWords;
  std::string TextIndexSpaceChars;
  std::string TextIndexIncludeChars;
  bool SuppressBackups = false;
};

class TVORLEXTable : public TVORLEXDBDataSet {
 public:
  using TProgressEvent = std::function<void(TVORLEXTable& sender, uint16_t percentDone)>;
  using TSteppedProgressEvent =
      std::function<void(TVORLEXTable& sender, const std::string& step, uint16_t percentDone)>;
  using TLogEvent = std::function<void(TVORLEXTable& sender, const std::string& logMessage)>;
  using TDataLostEvent =
      std::function<void(TVORLEXTable& sender, TDataLossCause cause, const std::string& contextInfo,
                         bool& continueIt, bool& stopAsking)>;

  TVORLEXTable();
  // Closes the table.
  ~TVORLEXTable() override;

  // ---- binding ----

  const std::string& TableName() const { return FTableName; }
  // Forward slashes become backslashes; a directory part becomes the
  // DatabaseName and the rest the TableName. Refused while open.
  void SetTableName(std::string value);
  // The current index by name ("" the primary index).
  std::string IndexName() const { return FFieldsIndex ? std::string() : FIndexName; }
  // On an open table the index is looked up in IndexDefs ("Index '%s' not
  // found"), the cursor switches to it and the dataset resynchronises.
  void SetIndexName(std::string value);
  // The current index by its fields ("A;B"), when chosen that way.
  std::string IndexFieldNames() const { return FFieldsIndex ? FIndexName : std::string(); }
  // The index is GetIndexForFields of IndexDefs ("No index for fields '%s'").
  void SetIndexFieldNames(std::string value);
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool value);
  // Opening a table whose files cannot be written turns ReadOnly on.
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value);
  bool StoreDefs() const { return FStoreDefs; }
  void SetStoreDefs(bool value) { FStoreDefs = value; }

  TVORLEXFieldDefs& FieldDefs() { return FFieldDefs; }
  TVORLEXIndexDefs& IndexDefs() { return FIndexDefs; }

  // True when open; otherwise whether the table's data file exists (false
  // without a table name).
  bool Exists();

  // The open engine cursor; null while closed.
  TDataCursor* Handle() const { return FHandle.get(); }

  bool CanModify() const override { return !FReadOnly; }
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) const override;

  // ---- information from the table's header (open, or read through a
  // temporary cursor) ----

  std::string VersionNum();
  uint16_t UserMajorVersion();
  uint16_t UserMinorVersion();
  int32_t LocaleID();
  bool Encrypted();
  std::string Password();
  std::string Description();
  TDateTime LastUpdated();
  int32_t PhysicalRecordCount();
  int32_t IndexPageSize();
  int32_t BlobBlockSize();
  int32_t LastAutoIncValue();
  // Fields of the full-text index, "A;B".
  std::string TextIndexFields();
  // The full-text parameters are not kept by this engine: no stop words, no
  // extra characters.
  std::vector<std::string> TextIndexStopWords();
  std::string TextIndexSpaceChars();
  std::string TextIndexIncludeChars();
  // The headers and descriptors as the engine holds them, and whether the
  // table has its BLOB file open.
  TTableDescription Describe();

  // The record identifier of the current record; 0 without one.
  int32_t CurrentRecordID();

  // ---- keyed access (open table, browse mode) ----

  // Exact search on the first fields of the current index. Found: the
  // dataset moves to the record and true is returned; otherwise the
  // position stays.
  bool FindKey(const std::vector<TVariant>& keyValues);
  // Limits the dataset to the keys between the two (inclusive) on the
  // first fields of the current index; an empty list leaves that end open.
  // When the range changed the dataset moves to its first record.
  void SetRange(const std::vector<TVariant>& startValues, const std::vector<TVariant>& endValues);
  void CancelRange();

  // ---- maintenance (each in its own file, on the common frame) ----

  void CreateTable(int32_t newLocaleID, uint16_t newUserMajorVersion, uint16_t newUserMinorVersion,
                   bool newEncrypted, const std::string& newPassword, const std::string& newDescription,
                   int32_t newIndexPageSize, int32_t newBlobBlockSize, int32_t newLastAutoIncValue,
                   const std::string& newTextIndexFields,
                   const std::optional<std::vector<std::string>>& newTextIndexStopWords,
                   const std::string& newTextIndexSpaceChars, const std::string& newTextIndexIncludeChars);
  void AlterTable(int32_t newLocaleID, uint16_t newUserMajorVersion, uint16_t newUserMinorVersion,
                  bool newEncrypted, const std::string& newPassword, const std::string& newDescription,
                  int32_t newIndexPageSize, int32_t newBlobBlockSize, int32_t newLastAutoIncValue,
                  const std::string& newTextIndexFields,
                  const std::optional<std::vector<std::string>>& newTextIndexStopWords,
                  const std::string& newTextIndexSpaceChars, const std::string& newTextIndexIncludeChars,
                  bool suppressBackups);
  // The same by name (TAlterTableArgs).
  void AlterTable(const TAlterTableArgs& args);
  bool VerifyTable();
  bool RepairTable(bool forceIndexRebuild = false);
  // The repair with the choices the product does not use: deleted records
  // taken back when their slots still hold them, BLOB signatures set right.
  struct TRepairChoices {
    bool ForceIndexRebuild = false;
    bool RecoverDeleted = false;
    bool FixBlobSignatures = false;
  };
  bool RepairTable(const TRepairChoices& choices);
  void UpgradeTable();
  void CopyTable(const std::string& newDatabaseName, const std::string& newTableName);
  // The copy with the choice the product does not use: a copy without its
  // secondary indexes.
  struct TCopyChoices {
    bool WithIndexes = true;
  };
  void CopyTable(const std::string& newDatabaseName, const std::string& newTableName, const TCopyChoices& choices);
  void EmptyTable();
  void RenameTable(const std::string& newTableName);
  void DeleteTable();
  void OptimizeTable(const std::string& optimizeIndexName = {}, bool suppressBackups = false);

  // ---- events of the maintenance operations ----

  TProgressEvent OnAlterProgress;
  TDataLostEvent OnDataLost;
  // The record the current data-loss report of AlterTable is about (its
  // identifier, its slot, whether the value was carried over cut), for
  // OnDataLost and the activity watcher to name it; valid during the call.
  const TDataLossDetail& DataLossDetail() const { return FDataLossDetail; }
  TSteppedProgressEvent OnVerifyProgress;
  TLogEvent OnVerifyLog;
  TSteppedProgressEvent OnRepairProgress;
  TLogEvent OnRepairLog;
  TSteppedProgressEvent OnUpgradeProgress;
  TLogEvent OnUpgradeLog;
  TProgressEvent OnCopyProgress;
  TProgressEvent OnOptimizeProgress;

  // ---- the common frame of table-level operations ----

  // A temporary engine cursor on the table, for the duration of an
  // operation: the database is held (dbfTable), the cursor made on its
  // directory with the table name, the given exclusivity and the
  // component's ReadOnly, and opened when asked. Release closes and frees
  // it (passing a failure on) and gives the database back; the destructor
  // does the same quietly on a path that is already failing.
  class TTemporaryCursor {
   public:
    TTemporaryCursor(TVORLEXTable& table, bool exclusive, bool openIt);
    ~TTemporaryCursor();
    TTemporaryCursor(const TTemporaryCursor&) = delete;
    TTemporaryCursor& operator=(const TTemporaryCursor&) = delete;

    TDataCursor& Cursor() const { return *FCursor; }
    void Release();

   private:
    TDBFlagScope FFlag;
    std::unique_ptr<TDataCursor> FCursor;
  };

  // How a temporary cursor takes the table: exclusively or shared, and
  // opened or only made (a maintenance operation opens it itself).
  struct TCursorUse {
    bool Exclusive = false;
    bool Open = false;
  };

  // Runs body(cursor) on a temporary cursor (see TTemporaryCursor) with the
  // adapters installed; returns what body returns.
  template <class TBody>
  auto WithTemporaryCursor(const TCursorUse& use, const TCursorAdapters& adapters, TBody&& body)
      -> decltype(body(std::declval<TDataCursor&>())) {
    return WithTemporaryCursor(use.Exclusive, use.Open, adapters, body);
  }
  template <class TBody>
  auto WithTemporaryCursor(bool exclusive, bool openIt, const TCursorAdapters& adapters, TBody&& body)
      -> decltype(body(std::declval<TDataCursor&>()));
  // The same on the table's open cursor when the table is open (the
  // database held as well), else on a temporary cursor.
  template <class TBody>
  auto WithTableCursor(bool exclusive, bool openIt, const TCursorAdapters& adapters, TBody&& body)
      -> decltype(body(std::declval<TDataCursor&>()));
  template <class TBody>
  auto WithTableCursor(const TCursorUse& use, const TCursorAdapters& adapters, TBody&& body)
      -> decltype(body(std::declval<TDataCursor&>())) {
    return WithTableCursor(use.Exclusive, use.Open, adapters, body);
  }

  // Reads the definitions through the open cursor or a temporary one.
  void InitFieldDefs() override;
  void UpdateIndexDefs() override;

  // The name the engine cursor gets: without the data extension, cut to
  // 60 characters.
  std::string EngineTableName() const;

 protected:
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return FHandle != nullptr; }
  size_t GetRecordSize() const override;
  TGetResult GetRecord(TRecordBuffer& buffer, TGetMode mode, bool doCheck) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalGotoBookmark(const TBookmark& bookmark) override;
  void InternalSetToRecord(const TRecordBuffer& buffer) override;
  bool GetFieldData(const TField& field, const TRecordBuffer& buffer, TVariant& value) override;
  void SetFieldData(const TField& field, TRecordBuffer& buffer, const TVariant& value) override;
  void InternalInitRecord(TRecordBuffer& buffer) override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  bool IsIndexField(const TField& field) const override;
  int64_t GetRecordCount() override;
  TRecordBuffer* GetActiveRecBuf() override;

 private:
  friend class TVORLEXBlobStream;

  // Takes adapters off a cursor on every path.
  class TAdapterScope {
   public:
    TAdapterScope(TDataCursor& cursor, const TCursorAdapters& adapters);
    ~TAdapterScope();
    TAdapterScope(const TAdapterScope&) = delete;
    TAdapterScope& operator=(const TAdapterScope&) = delete;
    void Release();

   private:
    TDataCursor& FCursor;
    const TCursorAdapters& FAdapters;
    bool FInstalled = false;
  };

  template <class TBody, class TRelease>
  static auto RunWithAdapters(TDataCursor& cursor, const TCursorAdapters& adapters, TBody& body,
                              TRelease&& release) -> decltype(body(cursor));

  // A new (closed) engine cursor on the table in the database in use.
  std::unique_ptr<TDataCursor> NewEngineCursor(bool exclusive) const;
  TDefinitionSourceFactory DefinitionSourceFactory();
  TDataHeader ReadDataHeader();
  void SwitchToIndex();
  // Makes the index named (byFields: given by its fields) the current one;
  // on an open table the cursor switches to it and the dataset
  // resynchronises, the previous choice coming back when that fails.
  void ChooseIndex(std::string nameOrFields, bool byFields);
  void DropRecordBlobs() noexcept;
  // Writes values for the first fields of the current index into a
  // cleared record buffer; returns how many fields got one.
  int32_t FillKeyBuffer(std::vector<uint8_t>& buffer, const std::vector<TVariant>& values);
  bool GetBlobData(const TField& field, const TFieldDefinition& definition, const TRecordBuffer& buffer,
                   TVariant& value);
  void SetBlobData(const TFieldDefinition& definition, TRecordBuffer& buffer, const TVariant& value);

  // The activity watcher was told of the open and waits for the close.
  TTableActivityWatcher* FOpenWatcher = nullptr;
  TDataLossDetail FDataLossDetail;
  bool FStoreDefs = false;
  bool FAddingTableDef = false;
  bool FClearingTableDef = false;
  TVORLEXFieldDefs FFieldDefs;
  TVORLEXIndexDefs FIndexDefs;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FFieldsIndex = false;
  std::string FTableName;
  // The index name, or its field list when FFieldsIndex.
  std::string FIndexName;
  std::string FTextIndexFields;
  std::unique_ptr<TDataCursor> FHandle;
  // Key buffer of the set-key state, and the range last applied.
  TRecordBuffer FKeyBuffer;
  std::vector<uint8_t> FRangeStart;
  std::vector<uint8_t> FRangeEnd;
  int32_t FRangeStartCount = -1;
  int32_t FRangeEndCount = -1;
  // Scratch of FindKey: the search key and the record found.
  std::vector<uint8_t> FSearchKey;
  std::vector<uint8_t> FProbeRecord;
};

// ---- BLOB stream --------------------------------------------------------------------------------

enum TBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };
enum TSeekOrigin : uint8_t { soBeginning, soCurrent, soEnd };

// A stream over one BLOB field of the current record buffer of a table.
// Read mode reads the value as the record holds it; the write modes need
// the table in edit or insert state and a writable field, and write into
// the record being edited (stored when it is posted). Write mode starts
// with an empty value. While the stream is not opened (no current record)
// every operation does nothing.
class TVORLEXBlobStream {
 public:
  // Raises "Field '%s' cannot be modified" and "Table is not in edit or
  // insert mode" for the write modes.
  TVORLEXBlobStream(TField& field, TBlobStreamMode mode);
  ~TVORLEXBlobStream();
  TVORLEXBlobStream(const TVORLEXBlobStream&) = delete;
  TVORLEXBlobStream& operator=(const TVORLEXBlobStream&) = delete;

  TField& Field() const { return FField; }
  bool Opened() const { return FOpened; }
  bool Modified() const { return FModified; }
  int64_t Position() const { return FPosition; }
  void SetPosition(int64_t value) { Seek(value, soBeginning); }

  // Bytes read from Position (which advances by them).
  int64_t Read(void* buffer, int64_t count);
  // Bytes written at Position (which advances by them); 0 in read mode.
  int64_t Write(const void* buffer, int64_t count);
  // The new Position (never below 0).
  int64_t Seek(int64_t offset, TSeekOrigin origin);
  // Grows the value with zero bytes or cuts it.
  void SetSize(int64_t newSize);
  // Cuts the value at Position.
  void Truncate();
  int64_t Size();

 private:
  TDataCursor& Cursor() const;
  bool CanWrite() const { return FOpened && FMode != bmRead; }

  TField& FField;
  TVORLEXTable* FTable = nullptr;
  uint16_t FFieldNo = 0;
  TBlobStreamMode FMode;
  // The record buffer the BLOB is open in: the table's current buffer, or
  // a copy of it for reading.
  uint8_t* FRecord = nullptr;
  std::vector<uint8_t> FCopy;
  int64_t FPosition = 0;
  bool FOpened = false;
  bool FModified = false;
};

// ---- the frame ----------------------------------------------------------------------------------

template <class TBody, class TRelease>
auto TVORLEXTable::RunWithAdapters(TDataCursor& cursor, const TCursorAdapters& adapters, TBody& body,
                                   TRelease&& release) -> decltype(body(cursor)) {
  using TResult = decltype(body(cursor));
  TAdapterScope scope(cursor, adapters);
  if constexpr (std::is_void_v<TResult>) {
    body(cursor);
    scope.Release();
    release();
  } else {
    TResult result = body(cursor);
    scope.Release();
    release();
    return result;
  }
}

template <class TBody>
auto TVORLEXTable::WithTemporaryCursor(bool exclusive, bool openIt, const TCursorAdapters& adapters,
                                       TBody&& body) -> decltype(body(std::declval<TDataCursor&>())) {
  TTemporaryCursor temporary(*this, exclusive, openIt);
  return RunWithAdapters(temporary.Cursor(), adapters, body, [&] { temporary.Release(); });
}

template <class TBody>
auto TVORLEXTable::WithTableCursor(bool exclusive, bool openIt, const TCursorAdapters& adapters, TBody&& body)
    -> decltype(body(std::declval<TDataCursor&>())) {
  if (!FHandle) return WithTemporaryCursor(exclusive, openIt, adapters, body);
  TDBFlagScope flag(*this, dbfTable);
  return RunWithAdapters(*FHandle, adapters, body, [&] { flag.Release(); });
}

}  // namespace vorlex
