// The BLOB stream of the table component.
#include <algorithm>
#include <climits>
#include <cstring>

#include "access/dbconsts.h"
#include "access/fields.h"
#include "access/vorlextb.h"
#include "engine/format/recordcodec.h"
#include "engine/format/coding.h"
#include "engine/errors/errors.h"

namespace vorlex {

namespace {

// Fits a 64-bit position or count into the engine's 32-bit range. Negatives become 0 and values
// above INT32_MAX become INT32_MAX, so 5,000,000,000 is read as 2147483647.
int32_t Clamp32(int64_t value) { return static_cast<int32_t>(std::clamp<int64_t>(value, 0, INT32_MAX)); }

}  // namespace

// The field's dataset must be an active TVORLEXTable. Modes other than bmRead also need a writable
// field and a dataset in edit, insert or set-key state. Without a full-size active record buffer,
// the stream stays unopened and reads return 0.
TVORLEXBlobStream::TVORLEXBlobStream(TField& field, TBlobStreamMode mode) : FField(field), FMode(mode) {
  FTable = dynamic_cast<TVORLEXTable*>(field.DataSet());
  if (!FTable) DatabaseErrorFmt(SDataSetMissing, {field.DisplayName()});
  FTable->CheckActive();
  if (mode != bmRead) {
    if (field.ReadOnly()) DatabaseErrorFmt(SFieldReadOnly, {field.DisplayName()});
    const TDataSetState state = FTable->State();
    if (state != dsEdit && state != dsInsert && state != dsSetKey) DatabaseError(SNotEditing);
  }
  TRecordBuffer* buffer = FTable->GetActiveRecBuf();
  if (!buffer || buffer->Data.size() < FTable->GetRecordSize()) return;
  FFieldNo = static_cast<uint16_t>(field.FieldNo());
  TDataCursor& cursor = Cursor();
  const TFieldDefinition& definition = cursor.GetFieldDefinition(FFieldNo);
  if (definition.DataType != TYPE_BLOB) {
    RaiseError(VORLEX_NOTABLOB, {.FieldName = definition.FieldName, .TableName = FTable->TableName()});
  }
  uint8_t* record = buffer->Data.data();
  // Only a record whose reference has a block number of 0 or more is copied; any other record is
  // opened in place.
  if (mode == bmRead && DecodeBlobReference(FieldValueAt(record, definition)).BlockNumber >= 0) {
    // Reading what the record holds: through a copy, so that the dataset's
    // buffer never carries the handle.
    FCopy = buffer->Data;
    record = FCopy.data();
  }
  int32_t size = 0;
  cursor.OpenBlob(FFieldNo, record, mode == bmRead ? BLOB_OPENREADONLY : BLOB_OPENREADWRITE, false, false,
                  size);
  FRecord = record;
  FOpened = true;
  // bmWrite always starts from an empty value. It is truncated to 0 and marked modified even if
  // nothing is written.
  if (mode == bmWrite) {
    cursor.TruncateBlob(FFieldNo, FRecord, 0);
    FModified = true;
  }
}

TVORLEXBlobStream::~TVORLEXBlobStream() {
  // A value opened for writing stays open in the record until it is posted
  // or cancelled; a read gives its use back.
  if (!FOpened || FMode != bmRead || !FTable->Handle()) return;
  const TRecordBuffer* buffer = FTable->GetActiveRecBuf();
  // The handle is freed only while the stream's record is still current. A copy always is;
  // otherwise, the active buffer must still be the memory FRecord points at. Errors are swallowed
  // because a destructor must not throw.
  const bool current = !FCopy.empty() || (buffer && buffer->Data.data() == FRecord);
  if (!current) return;
  try {
    FTable->Handle()->FreeBlob(FFieldNo, FRecord);
  } catch (...) {
  }
}

// Every engine call goes through here, so any use after the dataset closes raises SDataSetClosed.
TDataCursor& TVORLEXBlobStream::Cursor() const {
  TDataCursor* cursor = FTable->Handle();
  if (!cursor) DatabaseError(SDataSetClosed);
  return *cursor;
}

// At most INT32_MAX bytes are read per call. The position advances by the count actually returned,
// which is smaller near the end.
int64_t TVORLEXBlobStream::Read(void* buffer, int64_t count) {
  if (!FOpened || count <= 0) return 0;
  int32_t actual = 0;
  Cursor().GetBlob(FFieldNo, FRecord, Clamp32(FPosition), static_cast<uint8_t*>(buffer), Clamp32(count),
                   actual);
  FPosition += actual;
  return actual;
}

int64_t TVORLEXBlobStream::Write(const void* buffer, int64_t count) {
  if (!CanWrite() || count <= 0) return 0;
  // With position 2,147,483,000 and count 1,000, the sum passes INT32_MAX and the write raises
  // instead. This keeps both casts below in range.
  if (FPosition + count > INT32_MAX) {
    RaiseError(VORLEX_INVALIDBLOBLEN, {.FieldName = FField.FieldName(), .TableName = FTable->TableName()});
  }
  const int32_t n = static_cast<int32_t>(count);
  Cursor().PutBlob(FFieldNo, FRecord, static_cast<int32_t>(FPosition), static_cast<const uint8_t*>(buffer),
                   n);
  FPosition += n;
  FModified = true;
  return n;
}

int64_t TVORLEXBlobStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  if (origin == soCurrent) base = FPosition;
  if (origin == soEnd) base = Size();
  // Positions past the end are kept; only a result below 0 is lifted to 0.
  FPosition = std::max<int64_t>(base + offset, 0);
  return FPosition;
}

int64_t TVORLEXBlobStream::Size() {
  if (!FOpened) return 0;
  int32_t size = 0;
  Cursor().GetBlobSize(FFieldNo, FRecord, size);
  return size;
}

void TVORLEXBlobStream::SetSize(int64_t newSize) {
  if (!CanWrite()) return;
  newSize = std::max<int64_t>(newSize, 0);
  const int64_t size = Size();
  // Growing appends zero bytes at the old end, so going from 10 to 16 writes 6 zeros at offset 10.
  // Shrinking truncates, and a negative size counts as 0.
  if (newSize > size) {
    if (newSize > INT32_MAX) {
      RaiseError(VORLEX_INVALIDBLOBLEN, {.FieldName = FField.FieldName(), .TableName = FTable->TableName()});
    }
    const std::vector<uint8_t> zeros(static_cast<size_t>(newSize - size), 0);
    Cursor().PutBlob(FFieldNo, FRecord, static_cast<int32_t>(size), zeros.data(),
                     static_cast<int32_t>(zeros.size()));
  } else if (newSize < size) {
    Cursor().TruncateBlob(FFieldNo, FRecord, static_cast<int32_t>(newSize));
  }
  FModified = true;
}

void TVORLEXBlobStream::Truncate() {
  if (!CanWrite()) return;
  // Cuts the value at the current position, clamped to the 32-bit range.
  Cursor().TruncateBlob(FFieldNo, FRecord, Clamp32(FPosition));
  FModified = true;
}

}  // namespace vorlex
