/*
 * Implements the dataset state machine on top of the descendant's hooks. Every move goes through
 * Fetch, which fills the spare buffer through FetchInto and swaps it in only on success. FetchInto
 * applies the calculated fields and skips records the filter rejects. FCursorInSync records
 * whether the descendant's cursor still sits on the current record, and UpdateCursorPos restores
 * it before relative moves, edits and deletes. Edit keeps the old record in FOldBuffer, and Insert
 * or Append keeps the prior one in FSavedBuffer for Cancel. Post, Cancel, Delete and Refresh end
 * in Resync, and misuse raises EDatabaseError through the dbconsts helpers.
 */
#include "access/dataset.h"

#include <algorithm>
#include <compare>
#include <utility>

#include "access/dbconsts.h"

namespace vorlex {

namespace {

// Runs a function when the scope ends, also when it ends by an exception.
template <typename F>
class TScopeExit {
 public:
  explicit TScopeExit(F f) : FFunction(std::move(f)) {}
  ~TScopeExit() { FFunction(); }
  // Copying is deleted so the function runs once, from a single owner.
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;

 private:
  F FFunction;
};

}  // namespace

// The field list and the definition list are both constructed with this dataset as their owner.
TDataSet::TDataSet() : FFields(this), FFieldDefs(this) {}

TDataSet::~TDataSet() = default;

// A type has a field class exactly when it maps to a native value kind other than Null.
bool TDataSet::HasFieldClass(TFieldType type) const { return NativeValueKind(type) != TValueKind::Null; }

// ---- opening and closing ------------------------------------------------------------------------

void TDataSet::Open() {
  // Opening an open dataset does nothing and fires no events.
  if (Active()) return;
  Fire(BeforeOpen);
  // A dataset with no fields at open creates them from the definitions and frees them on close;
  // persistent fields added earlier are only bound.
  FDefaultFields = FFields.Count() == 0;
  try {
    InternalOpen();
    if (FDefaultFields) CreateFields();
    BindFields();
    // Both buffers are sized only now, because GetRecordSize is the descendant's answer after
    // InternalOpen.
    PrepareBuffer(FActiveBuffer);
    PrepareBuffer(FSpareBuffer);
    ClearRecord();
    FCursorInSync = false;
    FModified = false;
    FState = dsBrowse;
    // The cursor goes before the first record, so a next-fetch gives the first record; with no
    // records, ClearRecord has already set Bof and Eof.
    InternalFirst();
    if (Fetch(gmNext)) {
      FBof = true;
      FEof = false;
    }
  } catch (...) {
    // Whatever failed, the dataset goes back to closed; the first failure
    // is the one reported.
    try {
      // A failure in the cleanup is swallowed so that the rethrow carries the original error.
      CloseCleanup();
    } catch (...) {
    }
    throw;
  }
  Fire(AfterOpen);
  // AfterScroll fires only when a first record was fetched.
  if (FHasRecord) Fire(AfterScroll);
}

void TDataSet::Close() {
  if (!Active()) return;
  Fire(BeforeClose);
  if (FState == dsEdit || FState == dsInsert) {
    // A pending edit is dropped (and its record lock released) before the
    // cursor goes; the dataset closes even when that fails.
    try {
      InternalCancel();
    } catch (...) {
      // Even when the cancel fails, the dataset ends closed and the error propagates; AfterClose
      // does not fire then.
      CloseCleanup();
      throw;
    }
  }
  CloseCleanup();
  Fire(AfterClose);
}

void TDataSet::CloseCleanup() {
  // The state becomes inactive first, and the scope guard resets the buffers even if InternalClose
  // throws.
  FState = dsInactive;
  TScopeExit reset([this] {
    // Only default fields are freed; persistent fields survive closing.
    if (FDefaultFields) FFields.Clear();
    FActiveBuffer = {};
    FSpareBuffer = {};
    FOldBuffer = {};
    FSavedBuffer = {};
    FSavedHasRecord = false;
    ClearRecord();
    FCursorInSync = false;
    FModified = false;
  });
  if (IsCursorOpen()) InternalClose();
}

void TDataSet::CreateFields() {
  for (int i = 0; i < FFieldDefs.Count(); ++i) {
    const TFieldDef& def = FFieldDefs[i];
    // Definitions of unknown type or with the hidden attribute get no field object.
    if (def.DataType() == ftUnknown || def.Attributes().Contains(faHiddenCol)) continue;
    def.CreateField(*this);
  }
}

void TDataSet::BindFields() {
  for (const auto& item : FFields) {
    TField* field = item.get();
    // Only data fields have definitions; calculated fields are skipped.
    if (field->FieldKind() != fkData) continue;
    const TFieldDef* def = FFieldDefs.FindDef(field->FieldName());
    // DatabaseErrorFmt never returns, so def is non-null below.
    if (!def) DatabaseErrorFmt(SFieldNotFound, {field->FieldName()});
    if (def->DataType() != field->DataType()) {
      DatabaseErrorFmt(SFieldTypeMismatch, {field->FieldName(), FieldTypeName(field->DataType()),
                                            FieldTypeName(def->DataType())});
    }
    // The definition's field number is what links the field to its column in later data calls.
    field->SetFieldNo(def->FieldNo());
  }
}

TField& TDataSet::AddPersistentField(const std::string& name, TFieldType dataType, int size,
                                     TFieldKind kind) {
  CheckInactive();
  if (!HasFieldClass(dataType)) DatabaseErrorFmt(SUnknownFieldType, {name});
  TField& field = FFields.Add(std::make_unique<TField>(name, dataType, size, kind));
  // One persistent field turns off default field creation at the next Open.
  FDefaultFields = false;
  return field;
}

// ---- record buffers -----------------------------------------------------------------------------

void TDataSet::ClearRecord() {
  FHasRecord = false;
  // Bof and Eof both true with no record is the empty state.
  FBof = true;
  FEof = true;
}

void TDataSet::PrepareBuffer(TRecordBuffer& buffer) const {
  // Zeroed data, an empty bookmark and record number -1 mean no record yet; there is one
  // calculated slot per field.
  buffer.Data.assign(GetRecordSize(), 0);
  buffer.Bookmark.clear();
  buffer.RecordNumber = -1;
  buffer.CalcValues.assign(static_cast<size_t>(FFields.Count()), std::monostate{});
}

void TDataSet::CalculateFields(TRecordBuffer& buffer) {
  // Slots are nulled before the handler runs, so values of the previous record never carry over.
  buffer.CalcValues.assign(static_cast<size_t>(FFields.Count()), std::monostate{});
  if (!OnCalcFields) return;
  // In dsCalcFields, GetActiveRecBuf returns this buffer, so the handler's reads and writes reach
  // it; the state and pointer are restored even if the handler throws.
  TTempState state(*this, dsCalcFields);
  FCalcBuffer = &buffer;
  TScopeExit reset([this] { FCalcBuffer = nullptr; });
  OnCalcFields(*this);
}

bool TDataSet::RecordAccepted(TRecordBuffer& buffer) {
  if (!FFiltered || !OnFilterRecord) return true;
  TTempState state(*this, dsFilter);
  // The same temporary-state pattern lets the filter handler read this buffer's field values.
  FFilterBuffer = &buffer;
  TScopeExit reset([this] { FFilterBuffer = nullptr; });
  bool accept = true;
  OnFilterRecord(*this, accept);
  return accept;
}

TGetResult TDataSet::FetchInto(TRecordBuffer& buffer, TGetMode mode, bool doCheck) {
  // A buffer of the wrong size, such as a fresh probe, is resized first.
  if (buffer.Data.size() != GetRecordSize()) buffer.Data.assign(GetRecordSize(), 0);
  // Rejected records are skipped. For example, with records 1, 2 and 3 where 2 is rejected, a
  // next-fetch from 1 reads 2, rejects it and returns 3.
  for (;;) {
    buffer.Bookmark.clear();
    buffer.RecordNumber = -1;
    const TGetResult result = GetRecord(buffer, mode, doCheck);
    // BOF, EOF and error results end the loop at once.
    if (result != grOK) return result;
    CalculateFields(buffer);
    if (RecordAccepted(buffer)) return grOK;
    // The record at the cursor is filtered out: there is no current record
    // there; moving on skips it.
    if (mode == gmCurrent) return grError;
  }
}

bool TDataSet::Fetch(TGetMode mode) {
  FCursorInSync = false;
  // On failure the active buffer keeps the current record, but the cursor has moved, which is why
  // FCursorInSync was cleared first.
  if (FetchInto(FSpareBuffer, mode, true) != grOK) return false;
  // Swapping avoids a copy; the old current record becomes the next fetch target.
  std::swap(FActiveBuffer, FSpareBuffer);
  FHasRecord = true;
  FCursorInSync = true;
  return true;
}

void TDataSet::Resync() {
  FCursorInSync = false;
  // After a delete at the end, for example, current and next fail and prior yields the new last
  // record; doCheck is off so missing records do not raise.
  for (TGetMode mode : {gmCurrent, gmNext, gmPrior}) {
    if (FetchInto(FSpareBuffer, mode, false) == grOK) {
      std::swap(FActiveBuffer, FSpareBuffer);
      FHasRecord = true;
      FCursorInSync = true;
      FBof = false;
      FEof = false;
      return;
    }
  }
  ClearRecord();
}

void TDataSet::UpdateCursorPos() {
  // Repositioning happens only when there is a record and the cursor has left it.
  if (FHasRecord && !FCursorInSync) {
    InternalSetToRecord(FActiveBuffer);
    FCursorInSync = true;
  }
}

TRecordBuffer* TDataSet::GetActiveRecBuf() {
  // Browse without a record gives null, so field values read as null.
  switch (FState) {
    case dsBrowse:
      return FHasRecord ? &FActiveBuffer : nullptr;
    case dsEdit:
    case dsInsert:
      return &FActiveBuffer;
    case dsCalcFields:
      return FCalcBuffer;
    case dsFilter:
      return FFilterBuffer;
    case dsOldValue:
      return &FOldBuffer;
    default:
      return nullptr;
  }
}

// ---- misuse checks ------------------------------------------------------------------------------

void TDataSet::CheckActive() const {
  if (FState == dsInactive) DatabaseError(SDataSetClosed);
}

void TDataSet::CheckInactive() const {
  if (FState != dsInactive) DatabaseError(SDataSetOpen);
}

void TDataSet::CheckCanModify() const {
  if (!CanModify()) DatabaseError(SDataSetReadOnly);
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  switch (FState) {
    case dsEdit:
    case dsInsert:
      // An unmodified edit is cancelled rather than posted, so nothing is written.
      if (FModified) {
        Post();
      } else {
        Cancel();
      }
      break;
    case dsSetKey:
      // Posting in set-key state keeps the typed key through InternalPostKey.
      Post();
      break;
    default:
      break;
  }
}

// ---- navigation ---------------------------------------------------------------------------------

void TDataSet::First() {
  // A pending edit is settled before BeforeScroll fires.
  CheckBrowseMode();
  Fire(BeforeScroll);
  InternalFirst();
  FCursorInSync = false;
  if (Fetch(gmNext)) {
    FBof = true;
    FEof = false;
  } else {
    ClearRecord();
  }
  Fire(AfterScroll);
}

void TDataSet::Last() {
  CheckBrowseMode();
  Fire(BeforeScroll);
  // The cursor goes after the last record, so a prior-fetch gives the last one.
  InternalLast();
  FCursorInSync = false;
  if (Fetch(gmPrior)) {
    FBof = false;
    FEof = true;
  } else {
    ClearRecord();
  }
  Fire(AfterScroll);
}

int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int moved = 0;
  Fire(BeforeScroll);
  // BeforeScroll fires even when already at the end in that direction; then nothing moves,
  // AfterScroll does not fire and the result is 0.
  if ((distance > 0 && !FEof) || (distance < 0 && !FBof)) {
    FBof = false;
    FEof = false;
    // An earlier failed fetch may have left the cursor at an end, so it is put back before
    // counting.
    UpdateCursorPos();
    // For example, MoveBy(3) with two records after the current one makes two fetches succeed and
    // the third fail, sets Eof and returns 2.
    for (; distance > 0; --distance, ++moved) {
      if (!Fetch(gmNext)) {
        FEof = true;
        break;
      }
    }
    // Backward moves count negatively, so MoveBy(-2) returns -2 when both fetches succeed.
    for (; distance < 0; ++distance, --moved) {
      if (!Fetch(gmPrior)) {
        FBof = true;
        break;
      }
    }
    Fire(AfterScroll);
  }
  return moved;
}

void TDataSet::Next() { MoveBy(1); }

void TDataSet::Prior() { MoveBy(-1); }

// A record being inserted counts, so the dataset is not empty while inserting.
bool TDataSet::IsEmpty() const { return !FHasRecord && FState != dsInsert; }

int64_t TDataSet::RecordCount() {
  CheckActive();
  return GetRecordCount();
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  UpdateCursorPos();
  InternalRefresh();
  // Resync re-reads the record at the cursor, or a neighbour if it is gone.
  Resync();
}

void TDataSet::SetFiltered(bool value) {
  if (FFiltered == value) return;
  FFiltered = value;
  // Changing the filter re-applies it from the first record.
  if (Active()) First();
}

// ---- editing ------------------------------------------------------------------------------------

void TDataSet::Edit() {
  if (FState == dsEdit || FState == dsInsert) return;
  CheckBrowseMode();
  // Edit on an empty dataset starts an insert instead.
  if (!FHasRecord) {
    Insert();
    return;
  }
  CheckCanModify();
  Fire(BeforeEdit);
  // InternalEdit re-reads the record at the cursor, and that fresh copy becomes the old values for
  // GetOldFieldValue.
  UpdateCursorPos();
  InternalEdit();
  FOldBuffer = FActiveBuffer;
  FState = dsEdit;
  FModified = false;
  Fire(AfterEdit);
}

void TDataSet::Insert() { BeginInsertAppend(false); }

void TDataSet::Append() { BeginInsertAppend(true); }

void TDataSet::BeginInsertAppend(bool append) {
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeInsert);
  Fire(BeforeScroll);
  // Append moves the cursor after the last record, off the current one; Insert works at the
  // current record.
  if (append) {
    InternalLast();
    FCursorInSync = false;
  } else {
    UpdateCursorPos();
  }
  FSavedBuffer = FActiveBuffer;
  FSavedHasRecord = FHasRecord;
  try {
    PrepareBuffer(FActiveBuffer);
    InternalInitRecord(FActiveBuffer);
    FHasRecord = true;
    // The state is insert before InternalInsert and OnNewRecord, so the handler can write field
    // values.
    FState = dsInsert;
    InternalInsert();
    if (OnNewRecord) OnNewRecord(*this);
    CalculateFields(FActiveBuffer);
  } catch (...) {
    // Back to the record that was current; the descendant's cursor may have
    // moved, so it is put back before the next move.
    FState = dsBrowse;
    // The previous record returns as current, and the cursor is marked out of sync because the
    // descendant may have moved it.
    FActiveBuffer = std::move(FSavedBuffer);
    FHasRecord = FSavedHasRecord;
    FSavedBuffer = {};
    FCursorInSync = false;
    try {
      InternalCancel();
    } catch (...) {
    }
    // Without a previous record, Bof and Eof return to the empty state.
    if (!FHasRecord) ClearRecord();
    throw;
  }
  FBof = false;
  FEof = false;
  // Values written by OnNewRecord do not count as modified, so an untouched new record is
  // cancelled rather than posted by CheckBrowseMode.
  FModified = false;
  Fire(AfterInsert);
  Fire(AfterScroll);
}

void TDataSet::CheckRequiredFields() {
  for (const auto& field : FFields) {
    // Read-only and auto-increment fields are not checked, since the user cannot supply them.
    if (field->FieldKind() == fkData && field->Required() && !field->ReadOnly() &&
        field->DataType() != ftAutoInc && field->IsNull()) {
      DatabaseErrorFmt(SFieldRequired, {field->DisplayName()});
    }
  }
}

void TDataSet::Post() {
  if (FState == dsSetKey) {
    InternalPostKey();
    FState = dsBrowse;
    return;
  }
  if (FState != dsEdit && FState != dsInsert) DatabaseError(SNotEditing);
  Fire(BeforePost);
  // A missing required value raises before writing and leaves the edit state in place, so the
  // value can still be supplied.
  CheckRequiredFields();
  InternalPost();
  FState = dsBrowse;
  FModified = false;
  FOldBuffer = {};
  FSavedBuffer = {};
  FSavedHasRecord = false;
  // Resync picks up the written record where InternalPost left the cursor.
  Resync();
  Fire(AfterPost);
}

void TDataSet::Cancel() {
  if (FState == dsSetKey) {
    InternalCancelKey();
    FState = dsBrowse;
    return;
  }
  // Cancel outside edit, insert or set-key state does nothing.
  if (FState != dsEdit && FState != dsInsert) return;
  Fire(BeforeCancel);
  const bool inserting = FState == dsInsert;
  // The descendant is told while the state is still edit or insert.
  InternalCancel();
  FState = dsBrowse;
  FModified = false;
  FOldBuffer = {};
  if (inserting) {
    // Back to the record that was current before the insert.
    FActiveBuffer = std::move(FSavedBuffer);
    FHasRecord = FSavedHasRecord;
    FSavedBuffer = {};
    FSavedHasRecord = false;
    FCursorInSync = false;
    // With no record before the insert, the cursor goes before the first record, so Resync finds
    // the first one.
    if (FHasRecord) {
      UpdateCursorPos();
    } else {
      InternalFirst();
    }
  } else {
    // Resync re-reads the edited record, discarding the changes held in the buffer.
    UpdateCursorPos();
  }
  Resync();
  Fire(AfterCancel);
}

void TDataSet::Delete() {
  CheckActive();
  // Deleting a record that is still being inserted, or a key being typed, cancels it instead.
  if (FState == dsInsert || FState == dsSetKey) {
    Cancel();
    return;
  }
  if (!FHasRecord) DatabaseError(SDataSetEmpty);
  CheckCanModify();
  Fire(BeforeDelete);
  Fire(BeforeScroll);
  // InternalDelete works on the record at the cursor, so the cursor is placed there first.
  UpdateCursorPos();
  InternalDelete();
  FState = dsBrowse;
  FModified = false;
  FOldBuffer = {};
  // The record after the deleted one becomes current, else the one before, else the dataset is
  // empty.
  Resync();
  Fire(AfterDelete);
  Fire(AfterScroll);
}

// ---- bookmarks ----------------------------------------------------------------------------------

int32_t TDataSet::RecNo() const {
  if (FHasRecord && (FState == dsBrowse || FState == dsEdit)) return FActiveBuffer.RecordNumber;
  return -1;
}

TBookmark TDataSet::GetBookmark() const {
  if (FHasRecord && (FState == dsBrowse || FState == dsEdit)) return FActiveBuffer.Bookmark;
  return {};
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  // An empty bookmark is ignored without settling a pending edit.
  if (bookmark.empty()) return;
  CheckBrowseMode();
  Fire(BeforeScroll);
  InternalGotoBookmark(bookmark);
  // On failure the previous record stays current, though the cursor has moved.
  if (!Fetch(gmCurrent)) DatabaseError(SRecordNotFound);
  FBof = false;
  FEof = false;
  Fire(AfterScroll);
}

bool TDataSet::BookmarkValid(const TBookmark& bookmark) {
  if (bookmark.empty() || !Active()) return false;
  // Probing moves the cursor, so the current record must be restored before the next relative
  // move.
  FCursorInSync = false;
  try {
    InternalGotoBookmark(bookmark);
    TRecordBuffer probe;
    // A local probe buffer leaves the current record untouched; only EDatabaseError counts as
    // invalid.
    return FetchInto(probe, gmCurrent, false) == grOK;
  } catch (const EDatabaseError&) {
    return false;
  }
}

int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) const {
  // Two empty bookmarks are equal, and an empty one sorts before any other.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
  // A byte-wise comparison places a prefix first; for example, {1,2} against {1,2,0} gives -1.
  const auto order = std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// ---- values -------------------------------------------------------------------------------------

bool TDataSet::IsIndexField(const TField&) const { return false; }

TVariant TDataSet::GetFieldValue(const TField& field) {
  TRecordBuffer* buffer = GetActiveRecBuf();
  if (!buffer) return std::monostate{};
  if (field.FieldKind() == fkCalculated) {
    const size_t i = static_cast<size_t>(field.Index());
    // A calculated value comes from the buffer's slot at the field's position; a missing slot
    // reads as null.
    return i < buffer->CalcValues.size() ? buffer->CalcValues[i] : TVariant{};
  }
  TVariant value;
  if (!GetFieldData(field, *buffer, value)) return std::monostate{};
  return value;
}

TVariant TDataSet::GetOldFieldValue(const TField& field) {
  // A record being inserted has no old values.
  if (FState == dsInsert) return std::monostate{};
  if (FState != dsEdit) return GetFieldValue(field);
  // In dsOldValue, GetActiveRecBuf returns FOldBuffer, the copy saved by Edit.
  TTempState state(*this, dsOldValue);
  return GetFieldValue(field);
}

void TDataSet::SetFieldValue(TField& field, const TVariant& value) {
  const TDataSetState state = FState;
  if (state != dsEdit && state != dsInsert && state != dsSetKey && state != dsCalcFields) {
    DatabaseError(SNotEditing);
  }
  const bool dataField = field.FieldKind() == fkData;
  // The base IsIndexField answers false, so the base dataset refuses every set-key write.
  if (state == dsSetKey && (!dataField || !IsIndexField(field))) {
    DatabaseErrorFmt(SNotIndexField, {field.DisplayName()});
  }
  if (dataField) {
    if (state == dsCalcFields) DatabaseError(SNotEditing);
    if (field.ReadOnly() && state != dsSetKey) DatabaseErrorFmt(SFieldReadOnly, {field.DisplayName()});
  }
  TRecordBuffer* buffer = GetActiveRecBuf();
  // The base GetActiveRecBuf has no set-key buffer, so set-key writes raise here unless a
  // descendant supplies one.
  if (!buffer) DatabaseError(SNotEditing);
  // The value is converted before OnValidate, so the validator sees the native value and can throw
  // before anything is stored.
  const TVariant native = field.ToNative(value);
  if (field.OnValidate) field.OnValidate(field, native);
  if (dataField) {
    SetFieldData(field, *buffer, native);
  } else {
    const size_t i = static_cast<size_t>(field.Index());
    // The calculated slots grow when a field's position lies past their end.
    if (buffer->CalcValues.size() <= i) buffer->CalcValues.resize(i + 1);
    buffer->CalcValues[i] = native;
  }
  // Only edit and insert writes mark the record modified; calculated fields are recomputed after a
  // data field changes, then OnChange runs.
  if (state == dsEdit || state == dsInsert) {
    FModified = true;
    if (dataField && OnCalcFields) CalculateFields(*buffer);
    if (field.OnChange) field.OnChange(field);
  }
}

}  // namespace vorlex
