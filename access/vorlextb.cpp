/*
 * Implements the table dataset over one engine cursor, FHandle, which is set only while the table
 * is open. Binding setters store the name, exclusivity and read-only choice and are refused while
 * open. Table-level work uses temporary cursors and adapter scopes, each released explicitly on
 * success and quietly by its destructor on failure. Field and index definitions come through a
 * definition source over FHandle or over a temporary cursor it owns. Opening reports to the
 * activity watcher, and the close or the failed open ends that report. The record, BLOB, index,
 * key and range methods all call FHandle.
 */
#include "access/vorlextb.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "access/dbconsts.h"
#include "access/fields.h"
#include "access/vorlexvalues.h"
#include "engine/format/recordcodec.h"
#include "engine/format/coding.h"
#include "engine/errors/errors.h"
#include "engine/platform/osfile.h"
#include "engine/storage/datadirectory.h"
#include "engine/storage/datatable.h"

namespace vorlex {

namespace {

// The block reference of a BLOB field; a negative one is the handle of a
// BLOB open in that record buffer.
int32_t BlobReference(const uint8_t* record, const TFieldDefinition& field) {
  return DecodeBlobReference(FieldValueAt(record, field)).BlockNumber;
}

// Strips bytes at or below a space from both ends, compared as unsigned so bytes of 0x80 and above
// are kept: "  Orders\t" gives "Orders", and an all-blank text gives "".
std::string Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return std::string(text.substr(begin, end - begin));
}

// The descriptors of a table as an open engine cursor holds them.
class TCursorDefinitionSource : public TDefinitionSource {
 public:
  // Holds only a reference, so the cursor must outlive the source.
  explicit TCursorDefinitionSource(TDataCursor& cursor) : FCursor(cursor) {}

  uint16_t FieldCount() const override { return FCursor.GetFieldCount(); }
  // Field numbers are 1-based: field 1 is element 0 of the cursor's definitions.
  TFieldDefinition FieldDefinition(uint16_t n) const override { return FCursor.FieldDefinitions()[n - 1u]; }
  // Index count and definitions come from the table's index file, not from the cursor.
  uint8_t IndexCount() const override { return FCursor.GetDataTable().FIndexFile->GetIndexCount(); }
  TIndexDefinition IndexDefinition(uint8_t position) const override {
    return FCursor.GetDataTable().FIndexFile->GetIndexDefinition(position);
  }

 private:
  TDataCursor& FCursor;
};

// The same over a temporary cursor that lives as long as the source.
class TTemporaryDefinitionSource : public TCursorDefinitionSource {
 public:
  // The base takes the cursor reference before FTemporary takes ownership; the reference stays
  // valid because moving the unique_ptr does not move the heap object it points to.
  explicit TTemporaryDefinitionSource(std::unique_ptr<TVORLEXTable::TTemporaryCursor> temporary)
      : TCursorDefinitionSource(temporary->Cursor()), FTemporary(std::move(temporary)) {}

 private:
  std::unique_ptr<TVORLEXTable::TTemporaryCursor> FTemporary;
};

}  // namespace

// ---- construction and binding -------------------------------------------------------------------

TVORLEXTable::TVORLEXTable() : FFieldDefs(this), FIndexDefs(this) {}

// A destructor must not throw, so failures of the close and of clearing dbfOpened are swallowed.
TVORLEXTable::~TVORLEXTable() {
  try {
    Close();
  } catch (...) {
  }
  // Whatever the close left behind.
  if (FHandle) FHandle.reset();
  try {
    SetDBFlag(dbfOpened, false);
  } catch (...) {
  }
}

// With a directory part, as in "data/Orders" after the slash becomes "data\Orders", the directory
// goes to SetDatabaseName and only the file part stays as the table name.
void TVORLEXTable::SetTableName(std::string value) {
  CheckInactive();
  std::replace(value.begin(), value.end(), '/', '\\');
  if (NameHasDirectory(value)) {
    std::string directory = os::ExtractFilePath(value);
    std::string name = os::ExtractFileName(value);
    SetDatabaseName(std::move(directory));
    value = std::move(name);
  }
  FTableName = std::move(value);
  // Both collections are marked stale so the next access rereads them for the new table.
  FFieldDefs.SetUpdated(false);
  FIndexDefs.SetUpdated(false);
}

void TVORLEXTable::SetExclusive(bool value) {
  CheckInactive();
  FExclusive = value;
}

void TVORLEXTable::SetReadOnly(bool value) {
  CheckInactive();
  FReadOnly = value;
}

// The session's engine extension replaces ".dat" when the session is found. The suffix is dropped
// only when something precedes it: "Orders.dat" becomes "Orders", while ".dat" alone stays. The
// result is then cut to MAX_TABLENAME_SIZE (60).
std::string TVORLEXTable::EngineTableName() const {
  std::string name = Trim(FTableName);
  std::string extension = ".dat";
  if (const TVORLEXSession* session = Engine().FindSession(SessionName())) {
    extension = session->GetEngine().TableDataExtension();
  }
  if (!extension.empty() && name.size() > extension.size() &&
      os::SameName(std::string_view(name).substr(name.size() - extension.size()), extension)) {
    name.resize(name.size() - extension.size());
  }
  if (name.size() > MAX_TABLENAME_SIZE) name.resize(MAX_TABLENAME_SIZE);
  return name;
}

// The cursor is made closed; exclusivity comes from the caller and ReadOnly from the component.
std::unique_ptr<TDataCursor> TVORLEXTable::NewEngineCursor(bool exclusive) const {
  return std::make_unique<TDataCursor>(Database()->DataDirectory(), EngineTableName(),
                                       TCursorOptions{.Exclusive = exclusive, .ReadOnly = FReadOnly});
}

// An open table counts as existing without asking the directory. Otherwise the database is held
// under dbfTable while the directory is asked.
bool TVORLEXTable::Exists() {
  if (Active()) return true;
  if (Trim(FTableName).empty()) return false;
  TDBFlagScope flag(*this, dbfTable);
  const bool exists = Database()->DataDirectory().DataTableExists(EngineTableName());
  flag.Release();
  return exists;
}

// ---- the frame ----------------------------------------------------------------------------------

namespace {

// The table, once it is known to have a name: a table without one must not
// even connect its database (connecting prepares the directory's lock file).
TVORLEXTable& Named(TVORLEXTable& table) {
  // Named runs in the member initializer of FFlag, so the name check comes before the database is
  // held.
  if (Trim(table.TableName()).empty()) DatabaseError(SNoTableName);
  return table;
}

}  // namespace

// If OpenCursor throws, the already built FFlag and FCursor are destroyed, which frees the cursor
// and ends the hold.
TVORLEXTable::TTemporaryCursor::TTemporaryCursor(TVORLEXTable& table, bool exclusive, bool openIt)
    : FFlag(Named(table), dbfTable) {
  FCursor = table.NewEngineCursor(exclusive);
  if (openIt) FCursor->OpenCursor();
}

TVORLEXTable::TTemporaryCursor::~TTemporaryCursor() {
  // The cursor closes itself quietly; the flag scope lets the database go.
  FCursor.reset();
}

// If CloseCursor throws, the cursor and the flag are not released here; the destructor then frees
// both quietly.
void TVORLEXTable::TTemporaryCursor::Release() {
  if (FCursor) {
    FCursor->CloseCursor();
    FCursor.reset();
  }
  FFlag.Release();
}

// Without an Install function nothing is installed, and the scope never calls Remove.
TVORLEXTable::TAdapterScope::TAdapterScope(TDataCursor& cursor, const TCursorAdapters& adapters)
    : FCursor(cursor), FAdapters(adapters) {
  if (!adapters.Install) return;
  FInstalled = true;
  adapters.Install(cursor);
}

// Runs Remove only when Release did not already do it; failures are swallowed here, whereas
// Release lets them propagate.
TVORLEXTable::TAdapterScope::~TAdapterScope() {
  if (!FInstalled || !FAdapters.Remove) return;
  try {
    FAdapters.Remove(FCursor);
  } catch (...) {
  }
}

void TVORLEXTable::TAdapterScope::Release() {
  if (!FInstalled) return;
  // Cleared before Remove, so a Remove that throws is not tried again by the destructor.
  FInstalled = false;
  if (FAdapters.Remove) FAdapters.Remove(FCursor);
}

// ---- definitions --------------------------------------------------------------------------------

TDefinitionSourceFactory TVORLEXTable::DefinitionSourceFactory() {
  // Each call makes a new source: one over the open handle, or one that owns a shared, opened
  // temporary cursor and frees it with the source.
  return [this]() -> std::unique_ptr<TDefinitionSource> {
    if (FHandle) return std::make_unique<TCursorDefinitionSource>(*FHandle);
    return std::make_unique<TTemporaryDefinitionSource>(
        std::make_unique<TTemporaryCursor>(*this, false, true));
  };
}

void TVORLEXTable::InitFieldDefs() {
  InitTableFieldDefs(FTableName, DefinitionSourceFactory(), TDataSet::FieldDefs(), FFieldDefs);
}

// UpdateTableIndexDefs also fills FTextIndexFields, which TextIndexFields returns.
void TVORLEXTable::UpdateIndexDefs() {
  UpdateTableIndexDefs(DefinitionSourceFactory(), FFieldDefs, FIndexDefs, FTextIndexFields);
}

// ---- activity watcher ---------------------------------------------------------------------------

namespace {
// One watcher for the whole process, with no locking; the header asks that it be set only while no
// other thread works a table.
TTableActivityWatcher* gActivityWatcher = nullptr;
}  // namespace

void SetTableActivityWatcher(TTableActivityWatcher* watcher) { gActivityWatcher = watcher; }

TTableActivityWatcher* TableActivityWatcher() { return gActivityWatcher; }

// The watcher is taken once, so Ended goes to the same watcher that got Began even if another is
// set meanwhile.
TTableActivityScope::TTableActivityScope(TVORLEXTable& table, TTableActivity activity)
    : FTable(table), FActivity(activity), FWatcher(gActivityWatcher) {
  if (FWatcher) FWatcher->Began(FTable, FActivity);
}

TTableActivityScope::~TTableActivityScope() {
  if (FWatcher) FWatcher->Ended(FTable, FActivity, FOk);
}

// ---- opening and closing ------------------------------------------------------------------------

void TVORLEXTable::InternalOpen() {
  if (Trim(FTableName).empty()) DatabaseError(SNoTableName);
  // Remembered so the close, or a failed open, reports Ended to the watcher that saw Began.
  FOpenWatcher = gActivityWatcher;
  if (FOpenWatcher) FOpenWatcher->Began(*this, TTableActivity::Open);
  FIndexDefs.SetUpdated(false);
  SetDBFlag(dbfOpened, true);
  try {
    std::unique_ptr<TDataCursor> cursor = NewEngineCursor(FExclusive);
    cursor->OpenCursor();
    // The engine opens read-only what it cannot write.
    FReadOnly = cursor->Options().ReadOnly;
    // FHandle is set before SwitchToIndex and InitFieldDefs because both work through it; with
    // FHandle set, the definition source uses the open cursor instead of a temporary one.
    FHandle = std::move(cursor);
    if (!FIndexName.empty()) SwitchToIndex();
    InitFieldDefs();
  } catch (...) {
    // The handle is dropped and dbfOpened cleared quietly, so the original error is the one
    // rethrown.
    FHandle.reset();
    // A watcher that was taken off meanwhile is not told.
    if (TTableActivityWatcher* watcher = std::exchange(FOpenWatcher, nullptr); watcher && watcher == gActivityWatcher)
      watcher->Ended(*this, TTableActivity::Open, false);
    try {
      SetDBFlag(dbfOpened, false);
    } catch (...) {
    }
    throw;
  }
}

// The TEndOpen guard reports Ended with ok true whether or not the close succeeds.
void TVORLEXTable::InternalClose() {
  // The open ends here, also when closing fails.
  struct TEndOpen {
    TVORLEXTable& Table;
    ~TEndOpen() {
      TTableActivityWatcher* watcher = std::exchange(Table.FOpenWatcher, nullptr);
      if (watcher && watcher == gActivityWatcher) watcher->Ended(Table, TTableActivity::Open, true);
    }
  } endOpen{*this};
  // Taken out of FHandle first, so the table counts as closed even when CloseCursor throws.
  std::unique_ptr<TDataCursor> cursor = std::move(FHandle);
  FKeyBuffer = {};
  FRangeStart.clear();
  FRangeEnd.clear();
  // A count of -1 marks that no range is remembered; SetRange compares against these.
  FRangeStartCount = FRangeEndCount = -1;
  try {
    if (cursor) cursor->CloseCursor();
  } catch (...) {
    cursor.reset();
    try {
      SetDBFlag(dbfOpened, false);
    } catch (...) {
    }
    throw;
  }
  cursor.reset();
  SetDBFlag(dbfOpened, false);
}

// 0 while closed.
size_t TVORLEXTable::GetRecordSize() const { return FHandle ? FHandle->GetRecordSize() : 0; }

// ---- records ------------------------------------------------------------------------------------

TGetResult TVORLEXTable::GetRecord(TRecordBuffer& buffer, TGetMode mode, bool doCheck) {
  uint8_t* record = buffer.Data.data();
  // Stays VORLEX_NONE unless the engine call returns a code.
  uint16_t code = VORLEX_NONE;
  try {
    switch (mode) {
      case gmCurrent:
        code = FHandle->GetCurrentRecord(record, false);
        break;
      case gmNext:
        code = FHandle->GetNextRecord(record);
        break;
      case gmPrior:
        code = FHandle->GetPriorRecord(record);
        break;
    }
  } catch (const EVORLEXEngineError&) {
    // Engine errors propagate only when doCheck is set; otherwise they read as grError.
    if (doCheck) throw;
    return grError;
  }
  // BOF and EOF map to the dataset's results; any other nonzero code is grError.
  switch (code) {
    case VORLEX_NONE:
      break;
    case VORLEX_BOF:
      return grBOF;
    case VORLEX_EOF:
      return grEOF;
    default:
      return grError;
  }
  // On success the record number and a bookmark sized to the cursor's bookmark size are copied
  // into the buffer.
  buffer.RecordNumber = FHandle->GetRecordNumber();
  buffer.Bookmark.resize(FHandle->GetBookmarkSize());
  FHandle->GetBookmark(buffer.Bookmark.data());
  return grOK;
}

void TVORLEXTable::InternalFirst() { FHandle->SetToBegin(); }

// The dataset either steps back from here (Last) or inserts (Append): the
// last record need not be read first.
void TVORLEXTable::InternalLast() { FHandle->SetToEndWithoutReading(); }

void TVORLEXTable::InternalGotoBookmark(const TBookmark& bookmark) {
  // A bookmark of another index, or of a record that is gone, finds nothing.
  if (bookmark.size() != FHandle->GetBookmarkSize() || !FHandle->SetToBookmark(bookmark.data())) {
    DatabaseError(SRecordNotFound);
  }
}

// A bookmark of the wrong size leaves the cursor where it is. NearSet is passed so the engine can
// place the cursor near a record that is gone.
void TVORLEXTable::InternalSetToRecord(const TRecordBuffer& buffer) {
  if (buffer.Bookmark.size() == FHandle->GetBookmarkSize())
    FHandle->SetToBookmark(buffer.Bookmark.data(), {.NearSet = true});
}

// Falls back to the dataset's comparison while closed, for empty bookmarks, or when sizes differ;
// the engine's order is reduced to its sign, so 17 gives 1.
int TVORLEXTable::CompareBookmarks(const TBookmark& a, const TBookmark& b) const {
  if (!FHandle || a.empty() || b.empty() || a.size() != FHandle->GetBookmarkSize() || a.size() != b.size()) {
    return TDataSet::CompareBookmarks(a, b);
  }
  const int order = FHandle->CompareBookmarks(a.data(), b.data());
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// The field's FieldNo is used as the engine field number; BLOB fields are read through
// GetBlobData.
bool TVORLEXTable::GetFieldData(const TField& field, const TRecordBuffer& buffer, TVariant& value) {
  const TFieldDefinition& definition = FHandle->GetFieldDefinition(static_cast<uint16_t>(field.FieldNo()));
  if (definition.DataType == TYPE_BLOB) return GetBlobData(field, definition, buffer, value);
  return GetRecordValue(*FHandle, definition, buffer.Data.data(), value);
}

void TVORLEXTable::SetFieldData(const TField& field, TRecordBuffer& buffer, const TVariant& value) {
  const TFieldDefinition& definition = FHandle->GetFieldDefinition(static_cast<uint16_t>(field.FieldNo()));
  if (definition.DataType == TYPE_BLOB) {
    SetBlobData(definition, buffer, value);
  } else {
    PutRecordValue(*FHandle, definition, buffer.Data.data(), value);
  }
}

// readAll asks the size, reads up to it, then shrinks to the count actually returned; a negative
// size or count leaves no bytes.
bool TVORLEXTable::GetBlobData(const TField& field, const TFieldDefinition& definition,
                               const TRecordBuffer& buffer, TVariant& value) {
  const uint16_t number = definition.FieldNum;
  const uint8_t* record = buffer.Data.data();
  std::vector<uint8_t> bytes;
  auto readAll = [&](const uint8_t* from) {
    int32_t size = 0;
    FHandle->GetBlobSize(number, from, size);
    bytes.resize(static_cast<size_t>(std::max(size, 0)));
    int32_t actual = 0;
    if (size > 0) FHandle->GetBlob(number, from, 0, bytes.data(), size, actual);
    bytes.resize(static_cast<size_t>(std::max(actual, 0)));
  };
  if (BlobReference(record, definition) < 0) {
    // Open in this buffer: the value as written so far.
    readAll(record);
  } else {
    // A stored BLOB that is absent returns false before any BLOB is opened.
    if (!FieldIsPresent(record, definition)) return false;
    // Read through a copy, so that the dataset's buffer never holds a handle.
    std::vector<uint8_t> copy(buffer.Data);
    int32_t size = 0;
    FHandle->OpenBlob(number, copy.data(), BLOB_OPENREADONLY, false, false, size);
    // TFree frees the BLOB opened in the copy on every path, swallowing failures.
    struct TFree {
      TDataCursor& Cursor;
      uint16_t Number;
      uint8_t* Record;
      ~TFree() {
        try {
          Cursor.FreeBlob(Number, Record);
        } catch (...) {
        }
      }
    } free{*FHandle, number, copy.data()};
    readAll(copy.data());
  }
  // An empty BLOB reads as no value, the same as an absent one.
  if (bytes.empty()) return false;
  // Fields whose native kind is String get a std::string; all others get the bytes.
  if (NativeValueKind(field.DataType()) == TValueKind::String) {
    value = std::string(bytes.begin(), bytes.end());
  } else {
    value = std::move(bytes);
  }
  return true;
}

// A BLOB not yet open is opened read-write in the record buffer itself, so the buffer then holds a
// negative handle and GetBlobData reads it through the open branch. The value is cut to 0 and
// written whole, and a variant that is neither string nor bytes leaves it empty.
void TVORLEXTable::SetBlobData(const TFieldDefinition& definition, TRecordBuffer& buffer,
                               const TVariant& value) {
  const uint16_t number = definition.FieldNum;
  uint8_t* record = buffer.Data.data();
  if (BlobReference(record, definition) >= 0) {
    int32_t size = 0;
    FHandle->OpenBlob(number, record, BLOB_OPENREADWRITE, false, false, size);
  }
  FHandle->TruncateBlob(number, record, 0);
  const uint8_t* data = nullptr;
  size_t length = 0;
  if (const std::string* s = std::get_if<std::string>(&value)) {
    data = reinterpret_cast<const uint8_t*>(s->data());
    length = s->size();
  } else if (const TBytes* b = std::get_if<TBytes>(&value)) {
    data = b->data();
    length = b->size();
  }
  if (length > static_cast<size_t>(INT32_MAX)) RaiseError(VORLEX_INVALIDBLOBLEN, {.TableName = FTableName});
  if (length > 0) FHandle->PutBlob(number, record, 0, data, static_cast<int32_t>(length));
}

// Frees every BLOB handle on the cursor and swallows failures; cancel and delete use it to drop
// values written but not posted.
void TVORLEXTable::DropRecordBlobs() noexcept {
  if (!FHandle) return;
  try {
    FHandle->FreeAllBlobs(true);
  } catch (...) {
  }
}

void TVORLEXTable::InternalInitRecord(TRecordBuffer& buffer) { FHandle->InitRecord(buffer.Data.data()); }

// Reads the current record into the active buffer with the flag set; any code other than
// VORLEX_NONE is raised with the table and database names.
void TVORLEXTable::InternalEdit() {
  const uint16_t code = FHandle->GetCurrentRecord(ActiveBuffer().Data.data(), true);
  if (code != VORLEX_NONE) {
    RaiseError(code, {.TableName = FTableName, .DatabaseName = Database() ? Database()->DatabaseName() : ""});
  }
}

// The edit state modifies the current record; any other state here appends.
void TVORLEXTable::InternalPost() {
  uint8_t* record = ActiveBuffer().Data.data();
  if (State() == dsEdit) {
    FHandle->ModifyRecord(record);
  } else {
    FHandle->AppendRecord(record);
  }
}

// Only an edit has a record to cancel in the engine, but BLOB handles are dropped in either state.
void TVORLEXTable::InternalCancel() {
  if (!FHandle) return;
  if (State() == dsEdit) FHandle->CancelRecord();
  DropRecordBlobs();
}

// An edit in progress is cancelled and its BLOB handles freed before the record is deleted.
void TVORLEXTable::InternalDelete() {
  if (State() == dsEdit) {
    FHandle->CancelRecord();
    DropRecordBlobs();
  }
  FHandle->DeleteRecord(ActiveBuffer().Data.data(), true);
}

int64_t TVORLEXTable::GetRecordCount() { return FHandle->GetRecordCount(); }

// True only for data fields whose field number is among the current index's key fields.
bool TVORLEXTable::IsIndexField(const TField& field) const {
  if (!FHandle || field.FieldKind() != fkData) return false;
  const TKeyInformation& info = FHandle->GetKeyInformation();
  for (size_t k = 0; k < info.KeyFieldCount; ++k) {
    if (info.KeyFields[k] == field.FieldNo()) return true;
  }
  return false;
}

// In the set-key state the dataset edits FKeyBuffer instead of a record buffer.
TRecordBuffer* TVORLEXTable::GetActiveRecBuf() {
  if (State() == dsSetKey) return &FKeyBuffer;
  return TDataSet::GetActiveRecBuf();
}

// Uses the base's buffer, so FKeyBuffer is never used; a buffer shorter than a record gives 0.
int32_t TVORLEXTable::CurrentRecordID() {
  TRecordBuffer* buffer = TDataSet::GetActiveRecBuf();
  if (!FHandle || !buffer || buffer->Data.size() < FHandle->GetRecordSize()) return 0;
  return FHandle->GetRecordID(buffer->Data.data());
}

// ---- indexes and keys ---------------------------------------------------------------------------

void TVORLEXTable::SwitchToIndex() {
  // The collection is brought up to date first so the lookups see the table's current indexes.
  FIndexDefs.Update();
  const TVORLEXIndexDef* def = nullptr;
  if (FFieldsIndex) {
    def = &FIndexDefs.FindIndexForFields(FIndexName);
  } else if (!FIndexName.empty()) {
    def = &FIndexDefs.Find(FIndexName);
  }
  // No choice, or the index at position 0, selects the primary index.
  if (!def || def->Index() == 0) {
    FHandle->SetIndexPos(0);
  } else {
    FHandle->SetIndexName(def->Name());
  }
  // The remembered range is cleared so the next SetRange applies again on this index.
  FRangeStart.clear();
  FRangeEnd.clear();
  FRangeStartCount = FRangeEndCount = -1;
}

void TVORLEXTable::SetIndexName(std::string value) {
  // A name equal by os::SameName is a no-op, but only when the current choice was by name.
  if (!FFieldsIndex && os::SameName(value, FIndexName)) return;
  ChooseIndex(std::move(value), false);
}

void TVORLEXTable::SetIndexFieldNames(std::string value) {
  // An empty field list selects the primary index.
  if (value.empty()) {
    SetIndexName({});
    return;
  }
  if (FFieldsIndex && os::SameName(value, FIndexName)) return;
  ChooseIndex(std::move(value), true);
}

void TVORLEXTable::ChooseIndex(std::string nameOrFields, bool byFields) {
  // On a closed table the choice is only stored, and InternalOpen applies it.
  if (!Active()) {
    FIndexName = std::move(nameOrFields);
    FFieldsIndex = byFields;
    return;
  }
  CheckBrowseMode();
  const std::string oldName = FIndexName;
  const bool oldFieldsIndex = FFieldsIndex;
  FIndexName = std::move(nameOrFields);
  FFieldsIndex = byFields;
  try {
    UpdateCursorPos();
    SwitchToIndex();
  } catch (...) {
    // The previous choice is restored when the switch fails, and Resync is skipped.
    FIndexName = oldName;
    FFieldsIndex = oldFieldsIndex;
    throw;
  }
  Resync();
}

int32_t TVORLEXTable::FillKeyBuffer(std::vector<uint8_t>& buffer, const std::vector<TVariant>& values) {
  // The buffer is cleared to a full record size. With an index on A;B, three values fill 2 fields
  // and return 2, and one value fills 1.
  buffer.assign(FHandle->GetRecordSize(), 0);
  const TKeyInformation& info = FHandle->GetKeyInformation();
  const size_t count = std::min<size_t>(values.size(), info.KeyFieldCount);
  for (size_t k = 0; k < count; ++k) {
    const TFieldDefinition& definition = FHandle->GetFieldDefinition(info.KeyFields[k]);
    PutRecordValue(*FHandle, definition, buffer.data(), ToFieldKind(definition, values[k]));
  }
  return static_cast<int32_t>(count);
}

bool TVORLEXTable::FindKey(const std::vector<TVariant>& keyValues) {
  CheckBrowseMode();
  // The key and probe buffers are kept from search to search.
  const int32_t count = FillKeyBuffer(FSearchKey, keyValues);
  if (BeforeScroll) BeforeScroll(*this);
  // BeforeScroll has run even when nothing is found.
  const bool found = FHandle->Find(false, FSearchKey.data(), count, false, 0, nullptr);
  // The search moved the cursor; the dataset puts it back before its next
  // move when nothing was found.
  CursorPosChanged();
  if (!found) return false;
  FProbeRecord.resize(FHandle->GetRecordSize());
  // A found key with no current record still returns false, and AfterScroll is not called.
  if (FHandle->GetCurrentRecord(FProbeRecord.data(), false) == VORLEX_NOCURRREC) return false;
  Resync();
  if (AfterScroll) AfterScroll(*this);
  return true;
}

void TVORLEXTable::SetRange(const std::vector<TVariant>& startValues,
                            const std::vector<TVariant>& endValues) {
  CheckBrowseMode();
  std::vector<uint8_t> start;
  std::vector<uint8_t> end;
  const int32_t startCount = startValues.empty() ? 0 : FillKeyBuffer(start, startValues);
  const int32_t endCount = endValues.empty() ? 0 : FillKeyBuffer(end, endValues);
  if (startValues.empty()) start.clear();
  if (endValues.empty()) end.clear();
  // Repeating the range in effect, such as SetRange({10},{20}) twice, returns without moving the
  // dataset.
  if (FHandle->RangeInEffect() && start == FRangeStart && end == FRangeEnd &&
      startCount == FRangeStartCount && endCount == FRangeEndCount) {
    return;
  }
  // An empty end is passed as a null buffer with count 0, leaving that end open.
  FHandle->SetRange(false, start.empty() ? nullptr : start.data(), startCount,
                    end.empty() ? nullptr : end.data(), endCount);
  FRangeStart = std::move(start);
  FRangeEnd = std::move(end);
  FRangeStartCount = startCount;
  FRangeEndCount = endCount;
  CursorPosChanged();
  First();
}

void TVORLEXTable::CancelRange() {
  // The remembered range is cleared even when the engine has none.
  CheckBrowseMode();
  FRangeStart.clear();
  FRangeEnd.clear();
  FRangeStartCount = FRangeEndCount = -1;
  if (!FHandle->RangeInEffect()) return;
  // The cursor position is updated before the reset and the dataset resynchronised after it.
  UpdateCursorPos();
  FHandle->ResetRange();
  Resync();
}

// ---- information from the header ----------------------------------------------------------------

TDataHeader TVORLEXTable::ReadDataHeader() {
  // On a closed table each call opens a shared temporary cursor, so each accessor below reads the
  // header again.
  return WithTableCursor({.Open = true}, {},
                         [](TDataCursor& cursor) { return cursor.GetDataTable().GetDataHeader(); });
}

TTableDescription TVORLEXTable::Describe() {
  return WithTableCursor({.Open = true}, {},
                         [](TDataCursor& cursor) { return cursor.GetDataTable().Describe(); });
}

std::string TVORLEXTable::VersionNum() { return VersionToStr(ReadDataHeader().VersionNum); }
uint16_t TVORLEXTable::UserMajorVersion() { return ReadDataHeader().UserMajorVersion; }
uint16_t TVORLEXTable::UserMinorVersion() { return ReadDataHeader().UserMinorVersion; }
int32_t TVORLEXTable::LocaleID() { return ReadDataHeader().LocaleID; }
bool TVORLEXTable::Encrypted() { return ReadDataHeader().Encrypted; }
std::string TVORLEXTable::Description() { return ReadDataHeader().Description; }
// LASTUPDATED_SHIFT is added to the stored value before it becomes a TDateTime.
TDateTime TVORLEXTable::LastUpdated() { return TDateTime{ReadDataHeader().LastUpdated + LASTUPDATED_SHIFT}; }
int32_t TVORLEXTable::PhysicalRecordCount() { return ReadDataHeader().RecordCount; }
int32_t TVORLEXTable::IndexPageSize() { return ReadDataHeader().IndexPageSize; }
int32_t TVORLEXTable::BlobBlockSize() { return ReadDataHeader().BlobBlockSize; }
int32_t TVORLEXTable::LastAutoIncValue() { return ReadDataHeader().LastAutoIncID; }

std::string TVORLEXTable::Password() {
  return WithTableCursor({.Open = true}, {},
                         [](TDataCursor& cursor) { return cursor.GetDataTable().GetPassword(); });
}

std::string TVORLEXTable::TextIndexFields() {
  // On a closed table the index definitions are marked stale, so Update rereads them through a
  // temporary cursor and refills FTextIndexFields.
  if (!Active()) FIndexDefs.SetUpdated(false);
  FIndexDefs.Update();
  return FTextIndexFields;
}

// These three always return empty values.
std::vector<std::string> TVORLEXTable::TextIndexStopWords() { return {}; }
std::string TVORLEXTable::TextIndexSpaceChars() { return {}; }
std::string TVORLEXTable::TextIndexIncludeChars() { return {}; }

}  // namespace vorlex
