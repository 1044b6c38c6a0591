// The dataset framework: a dataset is a navigable set of records with field
// objects, a current record and the states inactive, browse, edit, insert,
// set-key, and the passing states calculated, filter and old-value.
//
// TDataSet drives the state machine, the field objects, the events around
// scrolling and editing, bookmarks and the misuse errors. A descendant (the
// table component) supplies the records through the protected hooks:
//
//   open/close          InternalOpen, InternalClose, IsCursorOpen
//   positioning         InternalFirst (before the first record), InternalLast
//                       (after the last), InternalGotoBookmark,
//                       InternalSetToRecord (back onto a fetched record)
//   fetching            GetRecord(buffer, current/next/prior, doCheck)
//   values              GetFieldData / SetFieldData on a record buffer
//   editing             InternalInitRecord, InternalEdit, InternalInsert,
//                       InternalPost, InternalCancel, InternalDelete,
//                       InternalRefresh
//   bookmarks           the bookmark a fetch leaves in the buffer,
//                       CompareBookmarks, BookmarkValid
//
// The dataset keeps one current record buffer. A fetch goes into a spare
// buffer that replaces the current one only when the fetch succeeded, so a
// move that runs into either end keeps the current record. Because the
// descendant's cursor is then no longer on the current record, the dataset
// puts it back (InternalSetToRecord) before the next relative move, edit or
// delete.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "access/defs.h"
#include "access/fields.h"
#include "access/fieldtypes.h"

namespace vorlex {

enum TDataSetState : uint8_t {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsOldValue,
};

enum TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : uint8_t { grOK, grBOF, grEOF, grError };

// Identifies a record of the dataset; its bytes are the descendant's. Empty
// means no record.
using TBookmark = std::vector<uint8_t>;

// One record as the dataset holds it: the descendant's bytes, the record's
// bookmark and number (both set by the fetch), and the values of the
// calculated fields (one per field position; only calculated fields use
// theirs).
struct TRecordBuffer {
  std::vector<uint8_t> Data;
  TBookmark Bookmark;
  int32_t RecordNumber = -1;
  std::vector<TVariant> CalcValues;
};

class TDataSet {
 public:
  using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
  using TFilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;

  TDataSet();
  // A descendant closes itself in its own destructor: the hooks are gone
  // once this destructor runs.
  virtual ~TDataSet();
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  // ---- opening and closing ----

  void Open();
  // Drops a pending edit or insert, then closes the cursor and frees the
  // default fields.
  void Close();
  bool Active() const { return FState != dsInactive; }
  void SetActive(bool value) { value ? Open() : Close(); }
  TDataSetState State() const { return FState; }

  // ---- fields ----

  TFields& Fields() { return FFields; }
  const TFields& Fields() const { return FFields; }
  int FieldCount() const { return FFields.Count(); }
  // Raises "Field '%s' not found".
  TField& FieldByName(std::string_view name) const { return FFields.FieldByName(name); }
  // Null when absent.
  TField* FindField(std::string_view name) const { return FFields.FindField(name); }
  // The plain definition list the dataset creates its fields from.
  TFieldDefs& FieldDefs() { return FFieldDefs; }
  const TFieldDefs& FieldDefs() const { return FFieldDefs; }

  // Adds a field that lives beyond opening and closing (while inactive only;
  // raises "Cannot perform this operation on an open dataset" otherwise).
  // With persistent fields the dataset does not create its fields from the
  // definitions; data fields are matched to the definitions by name when it
  // opens. Calculated fields get their values from OnCalcFields.
  TField& AddPersistentField(const std::string& name, TFieldType dataType, int size = 0,
                             TFieldKind kind = fkData);
  // The fields are the dataset's own defaults, created when it opened.
  bool DefaultFields() const { return FDefaultFields; }

  // Whether the dataset has a field class for the type (the scalar, text,
  // binary and BLOB types).
  virtual bool HasFieldClass(TFieldType type) const;

  // ---- navigation ----

  void First();
  void Last();
  void Next();
  void Prior();
  // Moves by up to |distance| records; returns how many were passed.
  int MoveBy(int distance);
  bool Bof() const { return FBof; }
  bool Eof() const { return FEof; }
  // No current record (in browse state).
  bool IsEmpty() const;
  // The current record's number as the fetch gave it; -1 without a current
  // record (and while inserting).
  int32_t RecNo() const;
  // Number of records as the descendant counts them; raises on a closed dataset.
  int64_t RecordCount();
  // Re-reads the current record and whatever changed around it.
  void Refresh();

  // ---- editing ----

  void Edit();
  void Insert();
  void Append();
  void Post();
  void Cancel();
  void Delete();
  // A field value was written since Edit, Insert or Append.
  bool Modified() const { return FModified; }
  // Whether records may be changed at all.
  virtual bool CanModify() const { return true; }

  // ---- bookmarks ----

  // The current record's bookmark; empty without a current record (and
  // while inserting).
  TBookmark GetBookmark() const;
  // Makes the bookmarked record current; raises "Record not found" when it
  // is gone.
  void GotoBookmark(const TBookmark& bookmark);
  virtual bool BookmarkValid(const TBookmark& bookmark);
  // -1, 0 or 1; an empty bookmark sorts first. The default compares bytes.
  virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b) const;

  // ---- values, as field objects reach them ----

  // The field's value in the record buffer of the current state, in its
  // native kind; null when there is no such buffer.
  TVariant GetFieldValue(const TField& field);
  // The value before the current edit: the saved record while editing, null
  // while inserting, the current value otherwise.
  TVariant GetOldFieldValue(const TField& field);
  // Stores a value into the record buffer of the current state. Writing is
  // allowed in edit, insert, set-key and calculated states ("Table is not in
  // edit or insert mode"); in set-key state only to fields of the current
  // index ("Field '%s' is not in the current index"); a read-only field
  // refuses outside set-key state ("Field '%s' cannot be modified"); data
  // fields cannot be written while fields are calculated. The value is then
  // converted to the field's kind, validated (OnValidate), stored, and the
  // record counts as modified.
  void SetFieldValue(TField& field, const TVariant& value);

  // ---- misuse checks ----

  // "Cannot perform this operation on a closed dataset".
  void CheckActive() const;
  // "Cannot perform this operation on an open dataset".
  void CheckInactive() const;
  // Active, and any pending edit posted (when modified) or cancelled.
  void CheckBrowseMode();

  // ---- filtering ----

  // With Filtered set and OnFilterRecord assigned, records the handler does
  // not accept are skipped.
  bool Filtered() const { return FFiltered; }
  void SetFiltered(bool value);

  // ---- events ----

  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent OnNewRecord, OnCalcFields;
  TFilterRecordEvent OnFilterRecord;

  // Reads the field definitions into FieldDefs (and whatever other
  // definition lists the descendant keeps). The default does nothing.
  virtual void InitFieldDefs() {}
  // Reads the index definitions of the descendant; the default does nothing.
  virtual void UpdateIndexDefs() {}

 protected:
  // ---- hooks of the descendant ----

  // Opens the descendant's cursor and fills FieldDefs. The dataset then
  // creates (CreateFields) or binds its fields.
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  // Bytes of a record buffer's Data.
  virtual size_t GetRecordSize() const = 0;

  // Fetches the record at, after or before the cursor into buffer: its Data
  // and its Bookmark. grBOF and grEOF report the ends, grError a missing
  // record; doCheck asks for other failures to be raised. On any result
  // other than grOK the dataset ignores the buffer.
  virtual TGetResult GetRecord(TRecordBuffer& buffer, TGetMode mode, bool doCheck) = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalGotoBookmark(const TBookmark& bookmark) = 0;
  // Puts the cursor back onto a record fetched earlier; the default goes to
  // its bookmark.
  virtual void InternalSetToRecord(const TRecordBuffer& buffer) { InternalGotoBookmark(buffer.Bookmark); }

  // Reads a data field from a buffer; false for null.
  virtual bool GetFieldData(const TField& field, const TRecordBuffer& buffer, TVariant& value) = 0;
  // Writes a value (native kind, or null) of a data field into a buffer.
  virtual void SetFieldData(const TField& field, TRecordBuffer& buffer, const TVariant& value) = 0;

  // Makes buffer an empty record for inserting.
  virtual void InternalInitRecord(TRecordBuffer& buffer) = 0;
  // Before editing: the cursor is on the current record; re-read it into
  // ActiveBuffer() (locking it). The dataset then saves it as the old values.
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  // Writes ActiveBuffer(): modifies the record in edit state, adds it in
  // insert state. Afterwards the cursor should be on the written record.
  virtual void InternalPost() = 0;
  // Leaves edit or insert state (releasing a record lock).
  virtual void InternalCancel() {}
  // Deletes the record at the cursor; in edit state the edit is dropped first.
  virtual void InternalDelete() = 0;
  virtual void InternalRefresh() {}
  // Leaves set-key state by keeping or dropping the key typed in.
  virtual void InternalPostKey() {}
  virtual void InternalCancelKey() {}

  // Whether a field may be written in set-key state.
  virtual bool IsIndexField(const TField& field) const;
  // Record count of an open dataset; the default is -1 (unknown).
  virtual int64_t GetRecordCount() { return -1; }

  // The buffer field values are read from and written to in the current
  // state (a descendant with a key buffer answers for dsSetKey); null when
  // there is none.
  virtual TRecordBuffer* GetActiveRecBuf();

  // Creates the default fields from FieldDefs.
  virtual void CreateFields();
  // Matches persistent data fields to FieldDefs; raises "Field '%s' not
  // found" or the type mismatch message.
  virtual void BindFields();
  // "Field '%s' must have a value" for a required, writable data field that
  // is null (auto-increment fields get their value when written).
  virtual void CheckRequiredFields();

  // ---- helpers for the descendant ----

  TRecordBuffer& ActiveBuffer() { return FActiveBuffer; }
  bool HasCurrentRecord() const { return FHasRecord; }
  void SetState(TDataSetState value) { FState = value; }
  // Re-reads the current record after the cursor moved under it: the record
  // at the cursor, else the next, else the prior; none leaves the dataset
  // empty.
  void Resync();
  // Makes sure the cursor is on the current record.
  void UpdateCursorPos();
  // The cursor may no longer be on the current record.
  void CursorPosChanged() { FCursorInSync = false; }

  // Sets a passing state for its lifetime (calculated, filter, old-value,
  // set-key) and restores the previous one.
  class TTempState {
   public:
    TTempState(TDataSet& dataSet, TDataSetState state) : FDataSet(dataSet), FSaved(dataSet.FState) {
      dataSet.FState = state;
    }
    ~TTempState() { FDataSet.FState = FSaved; }
    TTempState(const TTempState&) = delete;
    TTempState& operator=(const TTempState&) = delete;

   private:
    TDataSet& FDataSet;
    TDataSetState FSaved;
  };

 private:
  void Fire(const TDataSetNotifyEvent& event) {
    if (event) event(*this);
  }
  void CloseCleanup();
  void ClearRecord();
  void PrepareBuffer(TRecordBuffer& buffer) const;
  // Fetches with filtering and the calculated fields.
  TGetResult FetchInto(TRecordBuffer& buffer, TGetMode mode, bool doCheck);
  // Fetches into the spare buffer and makes it current on success.
  bool Fetch(TGetMode mode);
  bool RecordAccepted(TRecordBuffer& buffer);
  void CalculateFields(TRecordBuffer& buffer);
  void BeginInsertAppend(bool append);
  void CheckCanModify() const;

  TDataSetState FState = dsInactive;
  TFields FFields;
  TFieldDefs FFieldDefs;
  bool FDefaultFields = true;
  TRecordBuffer FActiveBuffer;
  TRecordBuffer FSpareBuffer;
  TRecordBuffer FOldBuffer;
  // The current record before Insert or Append, to return to on Cancel.
  TRecordBuffer FSavedBuffer;
  bool FSavedHasRecord = false;
  TRecordBuffer* FCalcBuffer = nullptr;
  TRecordBuffer* FFilterBuffer = nullptr;
  bool FHasRecord = false;
  bool FCursorInSync = false;
  bool FBof = true;
  bool FEof = true;
  bool FModified = false;
  bool FFiltered = false;
};

}  // namespace vorlex
