// The cursor's record writing: defaults, validation, record locks, the
// counters and the free-record chain, append, modify and delete with their
// callbacks, and reading the current record for editing.
#include "engine/cursor/cursorwriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>

#include "engine/cursor/cursorinternal.h"
#include "engine/cursor/datacursor.h"
#include "engine/format/coding.h"
#include "engine/storage/datadirectory.h"
#include "engine/storage/dataengine.h"
#include "engine/storage/datasession.h"

namespace vorlex {

namespace {

// Today's day number and the milliseconds since midnight, local time.
void LocalNow(int32_t& days, int32_t& time) {
  // Reads the wall clock once, so the day number and the time of day both come from the same
  // instant.
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t seconds = ts.tv_sec;
  struct tm local {};
  localtime_r(&seconds, &local);
  // Both outputs are reset to 0 before each encode call, and the boolean result of the encode
  // calls is not used.
  days = 0;
  TryEncodeDays(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, days);
  time = 0;
  // A leap second (tm_sec of 60) is clamped to 59. The milliseconds come from the nanosecond part,
  // so they range 0 to 999.
  TryEncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), static_cast<int>(ts.tv_nsec / 1000000), time);
}

// Builds a random version-4 style GUID as uppercase hex in braces, 38 characters, for example
// "{XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX}".
std::string NewGuidText() {
  // The generator is shared by every caller, so the mutex serialises the draws from it.
  static std::mutex lock;
  static std::mt19937_64 generator{std::random_device{}()};
  uint8_t bytes[16];
  {
    std::lock_guard<std::mutex> guard(lock);
    // Two 64-bit draws fill the 16 bytes, least significant byte first.
    for (int i = 0; i < 16; i += 8) {
      const uint64_t v = generator();
      for (int j = 0; j < 8; ++j) bytes[i + j] = static_cast<uint8_t>(v >> (8 * j));
    }
  }
  // Sets the version nibble to 4 and the top two bits of byte 8 to binary 10, as the GUID layout
  // requires.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  static const char* hex = "0123456789ABCDEF";
  std::string text = "{";
  for (int i = 0; i < 16; ++i) {
    // A dash before bytes 4, 6, 8 and 10 gives hex groups of 8-4-4-4-12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += hex[bytes[i] >> 4];
    text += hex[bytes[i] & 15];
  }
  text += '}';
  return text;
}

// ASCII case-insensitive equality. Strings of different length never match.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The cast to unsigned char keeps bytes above 127 out of the negative range that toupper does
    // not accept.
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

// ---- life with the cursor --------------------------------------------------------------------

void TCursorWriter::Initialize(uint32_t recordSize) {
  // The three work buffers each hold exactly one record, zero-filled. The append, modify and
  // delete paths copy FRecordSize bytes into them without a size check.
  FLastRecord.assign(recordSize, 0);
  FScratchRecord.assign(recordSize, 0);
  FHashRecord.assign(recordSize, 0);
}

// Cannot throw: InternalUnlockRecord swallows its own errors. Any edit lock still held is released
// before the buffers are dropped.
void TCursorWriter::Close() noexcept {
  if (FEditLock != 0) InternalUnlockRecord(FEditLock);
  FEditLock = 0;
  FLastRecord.clear();
  FScratchRecord.clear();
  FHashRecord.clear();
}

// ---- defaults ------------------------------------------------------------------------------------

void TCursorWriter::InitRecord(uint8_t* recordBuffer) {
  // The record is cleared first, so fields without a default stay blank.
  FCursor.CheckOpen();
  FCursor.ClearRecord(recordBuffer);
  if (!FCursor.FHasDefaultValues) return;
  for (const TFieldDefinition& field : FCursor.FDataTable->FDataFile->Fields().Definitions()) {
    // BLOB fields and fields whose Default text is empty are left blank.
    if (field.DataType == TYPE_BLOB || field.Default.empty()) continue;
    ApplyDefault(field, recordBuffer);
  }
}

namespace {

// Replaces only the first "%s" in the format with the offending text and throws. For example "'%s'
// is not a valid date" with "x" gives "'x' is not a valid date".
[[noreturn]] void ConversionError(const std::string& format, const std::string& text) {
  std::string message = format;
  const size_t at = message.find("%s");
  if (at != std::string::npos) message.replace(at, 2, text);
  throw EDatabaseError(message);
}

}  // namespace

// Converts a Default, Minimum or Maximum text into the stored value bytes of
// the field (DataSize bytes); false for a type that takes no such value.
static bool ConvertConstant(const TFieldDefinition& field, const std::string& text, std::vector<uint8_t>& value) {
  // At least 8 bytes, so the 8-byte puts (int64, float, timestamp) never write past the buffer
  // even when DataSize is smaller.
  value.assign(std::max<size_t>(field.DataSize, 8), 0);
  uint8_t* out = value.data();
  int32_t days = 0, time = 0;
  switch (field.DataType) {
    case TYPE_ZSTRING: {
      // Only the GUID keyword is matched without regard to case; the date and time keywords below
      // need an exact match. The buffer grows so that the text plus its terminating zero always
      // fits.
      std::string s = SameText(text, CURRENT_GUID_TEXT) ? NewGuidText() : text;
      value.assign(std::max<size_t>(field.DataSize, s.size() + 1), 0);
      std::memcpy(value.data(), s.data(), s.size());
      return true;
    }
    case TYPE_DATE:
      if (text == CURRENT_DATE_TEXT) {
        // LocalNow fills both outputs; only the day number is stored for a date.
        LocalNow(days, time);
      } else if (!ParseDateText(text, days)) {
        ConversionError("'%s' is not a valid date", text);
      }
      coding::PutI32(out, days);
      return true;
    case TYPE_TIME:
      if (text == CURRENT_TIME_TEXT) {
        LocalNow(days, time);
      } else if (!ParseTimeText(text, time)) {
        ConversionError("'%s' is not a valid time", text);
      }
      coding::PutI32(out, time);
      return true;
    case TYPE_TIMESTAMP:
      if (text == CURRENT_TIMESTAMP_TEXT) {
        LocalNow(days, time);
      } else if (text == CURRENT_DATE_TEXT) {
        LocalNow(days, time);
        // The current-date keyword on a timestamp gives today at midnight (time 0).
        time = 0;
      } else if (text == CURRENT_TIME_TEXT) {
        LocalNow(days, time);
        // The current-time keyword on a timestamp keeps the time of day and replaces the day part
        // with DATE_DELTA.
        days = DATE_DELTA;
      } else if (!ParseDateTimeText(text, days, time)) {
        ConversionError("'%s' is not a valid date and time", text);
      }
      coding::PutF64(out, EncodeTimeStamp(days, time));
      return true;
    case TYPE_BOOL: {
      bool b = false;
      if (!ParseBooleanText(text, b)) ConversionError("'%s' is not a valid boolean", text);
      // Booleans are stored as a 16-bit 1 or 0.
      coding::PutU16(out, b ? 1 : 0);
      return true;
    }
    case TYPE_INT16: {
      int64_t v = 0;
      // The parse rejects text outside the type's range, so the narrowing cast that follows cannot
      // change the value.
      if (!ParseIntegerText(text, INT16_MIN, INT16_MAX, v)) ConversionError("'%s' is not a valid integer value", text);
      coding::PutI16(out, static_cast<int16_t>(v));
      return true;
    }
    case TYPE_UINT16: {
      int64_t v = 0;
      if (!ParseIntegerText(text, 0, UINT16_MAX, v)) ConversionError("'%s' is not a valid integer value", text);
      coding::PutU16(out, static_cast<uint16_t>(v));
      return true;
    }
    case TYPE_INT32: {
      int64_t v = 0;
      if (!ParseIntegerText(text, INT32_MIN, INT32_MAX, v)) ConversionError("'%s' is not a valid integer value", text);
      coding::PutI32(out, static_cast<int32_t>(v));
      return true;
    }
    case TYPE_INT64: {
      int64_t v = 0;
      if (!ParseIntegerText(text, INT64_MIN, INT64_MAX, v)) ConversionError("'%s' is not a valid integer value", text);
      coding::PutI64(out, v);
      return true;
    }
    case TYPE_FLOAT: {
      double v = 0;
      if (!ParseFloatText(text, v)) ConversionError("'%s' is not a valid floating point value", text);
      coding::PutF64(out, v);
      return true;
    }
    case TYPE_BCD: {
      int64_t v = 0;
      if (!ParseCurrencyText(text, v)) ConversionError("'%s' is not a valid floating point value", text);
      // The buffer is widened to BCD_SIZE when the field is smaller. The currency value is encoded
      // with the field's number of decimals.
      value.assign(std::max<size_t>(field.DataSize, BCD_SIZE), 0);
      CurrencyToBCD(v, field.Decimals, value.data());
      return true;
    }
    default:
      // BLOB, BYTES, VARBYTES and any other type not listed take no textual constant.
      return false;
  }
}

// A malformed Default text makes ConvertConstant throw instead of returning false. So false here
// means only that the field type takes no default at all.
bool TCursorWriter::ApplyDefault(const TFieldDefinition& field, uint8_t* recordBuffer) {
  std::vector<uint8_t> value;
  if (!ConvertConstant(field, field.Default, value)) {
    if (field.DataType == TYPE_BYTES || field.DataType == TYPE_VARBYTES) {
      // Raw byte fields take the Default text as bytes, cut or zero-padded to DataSize. For
      // example, DataSize 4 with Default "ABCDEF" stores "ABCD".
      value.assign(field.DataSize, 0);
      std::memcpy(value.data(), field.Default.data(), std::min<size_t>(field.Default.size(), field.DataSize));
    } else {
      return false;
    }
  }
  FCursor.PutFieldValue(field, recordBuffer, value.data());
  return true;
}

// ---- validation ----------------------------------------------------------------------------------

namespace {

// The stored value of a field as a comparable quantity.
struct TComparable {
  // String values carry no payload here; CheckField compares them separately. None marks types
  // that have no ordering.
  enum class TKind : uint8_t { None, Integer, Float, String } Kind = TKind::None;
  int64_t Integer = 0;
  double Float = 0;
};

TComparable ToComparable(const TFieldDefinition& field, const uint8_t* value) {
  TComparable c;
  switch (field.DataType) {
    case TYPE_INT16:
      c.Kind = TComparable::TKind::Integer;
      c.Integer = coding::GetI16(value);
      break;
    case TYPE_UINT16:
    case TYPE_BOOL:
      c.Kind = TComparable::TKind::Integer;
      c.Integer = coding::GetU16(value);
      break;
    case TYPE_INT32:
    case TYPE_DATE:
    case TYPE_TIME:
      c.Kind = TComparable::TKind::Integer;
      c.Integer = coding::GetI32(value);
      break;
    case TYPE_INT64:
      c.Kind = TComparable::TKind::Integer;
      c.Integer = coding::GetI64(value);
      break;
    case TYPE_FLOAT:
    case TYPE_TIMESTAMP:
      c.Kind = TComparable::TKind::Float;
      c.Float = coding::GetF64(value);
      break;
    case TYPE_BCD: {
      int64_t currency = 0;
      c.Kind = TComparable::TKind::Integer;
      // A BCD value that fails to decode compares as 0.
      c.Integer = BCDToCurrency(value, currency) ? currency : 0;
      break;
    }
    case TYPE_ZSTRING:
      c.Kind = TComparable::TKind::String;
      break;
    default:
      break;
  }
  return c;
}

}  // namespace

// True when the value lies on the allowed side of the bound or the bound cannot be checked. A
// value equal to the bound always passes.
bool TCursorWriter::CheckField(const std::string& bound, bool isMaximum, const uint8_t* value,
                               const TFieldDefinition& field) const {
  if (field.DataType == TYPE_BOOL) {
    bool b = false;
    // A bound that is not a valid boolean never refuses anything.
    if (!ParseBooleanText(bound, b)) return true;
    const bool v = coding::GetU16(value) != 0;
    // A minimum of FALSE refuses TRUE, a maximum of TRUE refuses FALSE.
    if (!isMaximum && !b) return !v;
    if (isMaximum && b) return v;
    return true;
  }
  std::vector<uint8_t> boundValue;
  // The bound text is converted on every check. A current-date or current-time bound is therefore
  // compared against the clock at the moment of the check, and a GUID keyword bound against a
  // fresh GUID.
  if (!ConvertConstant(field, bound, boundValue)) return true;
  int order = 0;
  if (field.DataType == TYPE_ZSTRING) {
    // strnlen bounded by DataSize lets a value that fills the field with no terminator be read
    // without running past it.
    std::string a(reinterpret_cast<const char*>(value), strnlen(reinterpret_cast<const char*>(value), field.DataSize));
    std::string b(reinterpret_cast<const char*>(boundValue.data()),
                  strnlen(reinterpret_cast<const char*>(boundValue.data()), boundValue.size()));
    // Strings are ordered by the cursor's locale instead of by byte value.
    order = OSCompareStrings(FCursor.FLocaleID, a.c_str(), b.c_str(), 0, false);
  } else {
    const TComparable v = ToComparable(field, value);
    const TComparable b = ToComparable(field, boundValue.data());
    if (v.Kind == TComparable::TKind::Integer) {
      order = v.Integer < b.Integer ? -1 : (v.Integer > b.Integer ? 1 : 0);
    } else if (v.Kind == TComparable::TKind::Float) {
      order = v.Float < b.Float ? -1 : (v.Float > b.Float ? 1 : 0);
    } else {
      // Types with no ordering (Kind None) pass.
      return true;
    }
  }
  // For example, an INT32 field with Minimum "10": a value of 9 gives order -1 and fails, 10 gives
  // 0 and passes.
  return isMaximum ? order <= 0 : order >= 0;
}

void TCursorWriter::CheckRecordValidity(const uint8_t* recordBuffer) const {
  std::vector<uint8_t> value;
  for (const TFieldDefinition& field : FCursor.FDataTable->FDataFile->Fields().Definitions()) {
    // Fields with nothing to enforce are skipped without reading their value.
    if (!field.Required && field.Minimum.empty() && field.Maximum.empty()) continue;
    // One byte beyond the widest stored value stays zero, so a string value read here always ends
    // with a terminator.
    value.assign(std::max<size_t>(field.DataSize, 8) + 1, 0);
    bool blank = true;
    FCursor.GetFieldValue(field, recordBuffer, blank, value.data());
    if (field.Required && blank) FCursor.RaiseError(VORLEX_REQDERR, field.FieldName);
    // Blank non-string fields are exempt from the Minimum and Maximum checks.
    if (blank && field.DataType != TYPE_ZSTRING) continue;
    // A blank string is checked as the empty string. So a blank string field with Minimum "A"
    // fails the minimum test.
    if (blank) std::fill(value.begin(), value.end(), 0);
    if (!field.Minimum.empty() && !CheckField(field.Minimum, false, value.data(), field)) {
      FCursor.RaiseError(VORLEX_MINVALERR, field.FieldName);
    }
    if (!field.Maximum.empty() && !CheckField(field.Maximum, true, value.data(), field)) {
      FCursor.RaiseError(VORLEX_MAXVALERR, field.FieldName);
    }
  }
}

// ---- record locks ----------------------------------------------------------------------------------

void TCursorWriter::InternalLockRecord(int32_t number) {
  // Without a lock object, record locking is a no-op.
  if (!FCursor.HasLockObject()) return;
  // A true result from the table's LockRecord makes the cursor resynchronize before the caller
  // goes on.
  if (FCursor.FDataTable->LockRecord(number)) FCursor.Resynchronize();
}

void TCursorWriter::InternalUnlockRecord(int32_t number) noexcept {
  // Record numbers of 0 or less are ignored. Errors are swallowed, so this can run from noexcept
  // code and from catch blocks while another exception is in flight.
  if (!FCursor.HasLockObject() || number <= 0) return;
  Quietly([&] { FCursor.FDataTable->UnlockRecord(number); });
}

void TCursorWriter::LockRecord(int32_t recordToLock) {
  TReadGuard guard(FCursor);
  // A record number of 0 means the cursor's current physical record.
  InternalLockRecord(recordToLock == 0 ? Nav().GetPhysicalRecordNumber() : recordToLock);
}

void TCursorWriter::UnlockRecord(int32_t recordToUnlock) {
  FCursor.CheckOpen();
  if (!FCursor.HasLockObject()) return;
  // Unlike InternalUnlockRecord, errors from the table reach the caller here.
  FCursor.FDataTable->UnlockRecord(recordToUnlock == 0 ? Nav().GetPhysicalRecordNumber() : recordToUnlock);
}

bool TCursorWriter::RecordIsLocked(int32_t recordNumber) const {
  FCursor.CheckOpen();
  // A record number of 0 means the current physical record. This asks the table even when the
  // cursor has no lock object.
  const int32_t number = recordNumber == 0 ? Nav().GetPhysicalRecordNumber() : recordNumber;
  return FCursor.FDataTable->RecordIsLocked(number);
}

// ---- flushing ---------------------------------------------------------------------------------------

void TCursorWriter::FlushBuffers(const TCursorFlushOptions& options) {
  // A forced flush, or a table not opened exclusively, writes the buffers out. An exclusive table
  // otherwise only updates its header stamps.
  if (options.ForceFlush || !FCursor.FDataTable->FExclusive) {
    FCursor.FDataTable->FlushBuffers(options.AdjustBuffers, options.ForceDataHeader, options.ForceIndexHeader,
                                     options.ForceBlobHeader, false);
  } else {
    FCursor.FDataTable->UpdateHeaderStamps(options.ForceDataHeader, options.ForceIndexHeader, options.ForceBlobHeader);
  }
  // The cursor records the stamps as they stand after this write.
  FCursor.RememberStamps();
}

// ---- callbacks ------------------------------------------------------------------------------------

namespace {

// Marks the session as inside a callback of the engine for the guard's
// lifetime and restores the previous mark afterwards (callbacks nest when
// trigger code writes records).
class TInsideEngine {
 public:
  // The previous flag is captured before it is set, so that nested guards unwind in order.
  explicit TInsideEngine(TDataSession& session) : FSession(session), FWasInside(session.FInsideEngine) {
    session.FInsideEngine = true;
  }
  ~TInsideEngine() { FSession.FInsideEngine = FWasInside; }
  // Copying is deleted so that no second object can restore the flag.
  TInsideEngine(const TInsideEngine&) = delete;
  TInsideEngine& operator=(const TInsideEngine&) = delete;

 private:
  TDataSession& FSession;
  // Value restored to the session by the destructor.
  bool FWasInside;
};

}  // namespace

void TCursorWriter::CallTrigger(uint16_t triggerType, const uint8_t* oldRecord, uint8_t* record, int32_t recordNumber) {
  // Triggers are skipped when the cursor suppresses them or the engine has no trigger callback.
  if (FCursor.FOptions.SuppressTriggers) return;
  const TEngineCallbacks& callbacks = FCursor.FDataSession.FDataEngine.GetCallbacks();
  if (!callbacks.Trigger) return;
  TInsideEngine inside(FCursor.FDataSession);
  // The callback gets the old and new record images, the record number (-1 before an insert) and
  // the cursor and directory it may use to write.
  callbacks.Trigger(callbacks.TriggerClientData, triggerType, &FCursor.FDataSession, oldRecord, record, recordNumber,
                    &FCursor, &FCursor.FDataDirectory);
}

template <class TBody>
void TCursorWriter::RunWithErrorCallback(uint16_t errorType, uint8_t* recordBuffer, int32_t recordNumber,
                                         TBody&& body) {
  // Each retry runs the whole body again from the start. The Internal* bodies reset their own
  // working buffers first, so a retry starts from the same state.
  for (;;) {
    try {
      body();
      return;
    } catch (const EVORLEXEngineError& e) {
      // With no error callback the response stays FAIL, and the original error is rethrown.
      uint8_t response = ERROR_RESPONSE_FAIL;
      const TEngineCallbacks& callbacks = FCursor.FDataSession.FDataEngine.GetCallbacks();
      if (!FCursor.FOptions.SuppressTriggers && callbacks.Error) {
        TInsideEngine inside(FCursor.FDataSession);
        callbacks.Error(callbacks.ErrorClientData, errorType, &FCursor.FDataSession, response, e, recordBuffer,
                        recordNumber, &FCursor, &FCursor.FDataDirectory);
      }
      // RETRY loops for as long as the callback keeps answering RETRY. ABORT turns into EAbort;
      // any other answer rethrows the engine error. Exceptions of other types never reach the
      // callback.
      if (response == ERROR_RESPONSE_RETRY) continue;
      if (response == ERROR_RESPONSE_ABORT) throw EAbort();
      throw;
    }
  }
}

// ---- counters ---------------------------------------------------------------------------------------

void TCursorWriter::SetAutoIncFields(uint8_t* recordBuffer, bool increment) {
  // Runs in two phases. With increment false, before the write, blank counters are filled in. With
  // increment true, after the write, the file's counter is advanced to the values used.
  TDataFile& data = *FCursor.FDataTable->FDataFile;
  for (const TFieldDefinition& field : data.Fields().Definitions()) {
    if (!IsAutoInc(field)) continue;
    // An auto-increment field keeps a flag byte at Offset and its int32 value right after it.
    uint8_t* area = recordBuffer + field.Offset;
    if (!increment) {
      // Values the caller set are kept. Only blank counters get the successor of the file's last
      // value, and the file's counter is not touched yet.
      if (area[0] != 0) continue;
      area[0] = 1;
      coding::PutI32(area + 1, NextIdentifier(data.GetLastAutoIncID()));
      continue;
    }
    if (area[0] == 0) continue;
    const int32_t value = coding::GetI32(area + 1);
    // The value that follows the counter is taken even when it wrapped
    // around, so that a wrapped counter keeps moving.
    const int32_t last = data.GetLastAutoIncID();
    // For example, with last 5: a value of 6 or 9 becomes the new last, while 3 leaves it at 5.
    if (value > last || value == NextIdentifier(last)) data.SetLastAutoIncID(value);
    // The session remembers the counter after each auto-increment field.
    FCursor.FDataSession.FSessionLastAutoInc = data.GetLastAutoIncID();
  }
}

void TCursorWriter::SetRecordID(uint8_t* recordBuffer, bool increment) {
  TDataFile& data = *FCursor.FDataTable->FDataFile;
  if (!increment) {
    // SuppressRecordIDs only stops the assignment. The increment phase still moves the counter to
    // whatever ID the record carries.
    if (!FCursor.FOptions.SuppressRecordIDs) FCursor.PutRecordID(recordBuffer, NextIdentifier(data.GetLastRecordID()));
    return;
  }
  // With last 5 and a record ID of 6, the counter becomes 6; an ID of 4 leaves it at 5.
  const int32_t id = FCursor.GetRecordID(recordBuffer);
  const int32_t last = data.GetLastRecordID();
  // After 2147483647 comes 1, and the counter follows it.
  if (id > last || id == NextIdentifier(last)) data.SetLastRecordID(id);
}

// ---- free-record chain -------------------------------------------------------------------------------

int32_t TCursorWriter::GetNextFreeRecord(TRecordPin& slot) {
  TDataFile& data = *FCursor.FDataTable->FDataFile;
  // A zero head means the chain is empty, and the record goes into a new slot at the end of the
  // file.
  const int32_t head = data.FHeader.NextFreeRecord;
  const int32_t number = head != 0 ? head : data.GetNextEndingRecord();
  slot.Fetch(&FCursor, FCursor.FDataTable, number, false, READ_CURRENT);
  if (head != 0) {
    // The header head moves on to the slot's link. A slot that is not marked deleted ends the
    // chain (head 0) instead of its bytes being read as a link.
    data.SetNextFreeRecordNumber(slot->GetStatus() == RECORD_DELETED ? slot->GetNextFreeNumber() : 0);
  }
  // The slot remembers the number it was taken at.
  slot->SetOriginalNumber(number);
  return number;
}

void TCursorWriter::SetNextFreeRecord(TRecordPin& slot) {
  TDataFile& data = *FCursor.FDataTable->FDataFile;
  // Deleted slots form a last-in first-out chain: this slot becomes the head and links to the old
  // head.
  slot->SetStatus(RECORD_DELETED);
  const int32_t head = data.FHeader.NextFreeRecord;
  // A head equal to the next ending record number is written as a 0 link, which ends the chain.
  slot->SetNextFreeNumber(head == data.GetNextEndingRecord() ? 0 : head);
  data.SetNextFreeRecordNumber(slot->FNumber);
}

// ---- keys ----------------------------------------------------------------------------------------------

void TCursorWriter::CheckKeyViolations(const uint8_t* newRecord, const uint8_t* oldRecord) {
  // Only unique indexes with a key are checked. The key of the new record is left in FKeyBuffer.
  for (size_t pos = 0; pos < FCursor.FIndexKeys.size(); ++pos) {
    const TKeyInformation& info = FCursor.FIndexKeys[pos];
    if (!info.KeyUnique || info.KeySize == 0) continue;
    FCursor.BuildKey(info, newRecord, FCursor.FKeyBuffer.data());
    if (oldRecord) {
      FCursor.BuildKey(info, oldRecord, FCursor.FKeyBuffer2.data());
      // On a modify, a key that did not change cannot collide with the record itself, so it is not
      // looked up.
      if (std::memcmp(FCursor.FKeyBuffer.data(), FCursor.FKeyBuffer2.data(), info.KeySize) == 0) continue;
    }
    FCursor.SelectTreeIndex(static_cast<uint8_t>(pos));
    if (FCursor.FIndexTree->CheckForKeyViolation(FCursor.FKeyBuffer.data())) {
      // An index with no name is reported under the primary index name.
      FCursor.RaiseError(VORLEX_KEYVIOL, {}, info.IndexName.empty() ? PRIMARY_INDEX_NAME : info.IndexName);
    }
  }
}

// ---- append ------------------------------------------------------------------------------------------------

void TCursorWriter::AppendRecord(uint8_t* recordBuffer, const TAppendOptions& options) {
  FCursor.CheckNotReadOnly();
  // The error callback gets -1 as the record number because no slot has been chosen yet.
  RunWithErrorCallback(ERROR_INSERT, recordBuffer, -1, [&] { InternalAppend(recordBuffer, options); });
}

void TCursorWriter::InternalAppend(uint8_t* recordBuffer, const TAppendOptions& options) {
  // The before-insert trigger sees a zero-filled old record. The trigger may still change
  // recordBuffer before it is copied.
  std::fill(FLastRecord.begin(), FLastRecord.end(), 0);
  CallTrigger(TRIGGER_BEFORE_INSERT, FLastRecord.data(), recordBuffer, -1);
  int32_t number = 0;
  {
    TWriteGuard guard(FCursor);
    TDataTable& table = *FCursor.FDataTable;
    TDataFile& data = *table.FDataFile;
    const int32_t head = data.FHeader.NextFreeRecord;
    // This is the same choice GetNextFreeRecord makes below. The lock is taken on it before any
    // checks, and both run under the same write guard.
    number = head != 0 ? head : data.GetNextEndingRecord();
    if (head != 0) {
      // A chain head that is not a free slot would have a live record
      // overwritten: refused before anything is written.
      if (head >= data.GetNextEndingRecord() || head < 0) FCursor.RaiseError(VORLEX_FILECORRUPT);
      TRecordPin peek;
      FCursor.Restarting([&](bool) { peek.Fetch(&FCursor, &table, head, false, READ_CURRENT); });
      if (peek->GetStatus() != RECORD_DELETED) FCursor.RaiseError(VORLEX_FILECORRUPT);
    }
    InternalLockRecord(number);
    try {
      uint8_t* scratch = FScratchRecord.data();
      // All preparation happens in the scratch copy, so on failure the caller's buffer still holds
      // exactly what it passed in.
      std::memcpy(scratch, recordBuffer, FCursor.FRecordSize);
      scratch[rec::kStatus] = RECORD_VALID;
      // Unless kept on purpose, the record number is 0 while the hash and keys are computed and is
      // set to the slot number only just before the write.
      if (!options.CopyRecordNo) FCursor.PutRecordNo(scratch, 0);
      // Blank counters are filled before validation, so the Minimum and Maximum checks see the
      // numbers that will be stored.
      if (FCursor.FHasAutoIncFields && !options.SkipAutoInc) SetAutoIncFields(scratch, false);
      if (FCursor.FHasValidityChecks) CheckRecordValidity(scratch);
      SetRecordID(scratch, false);
      // The hash is taken after the record ID is set, so the ID is part of what it covers.
      if (options.SetRecordHash) FCursor.PutRecordHash(scratch, FCursor.CalcRecordHash(scratch));
      if (!options.SkipKeyChecks) CheckKeyViolations(scratch, nullptr);
      // Nothing has been written up to here.

      TRecordPin slot;
      // From here on the file changes: the free chain head, the slot bytes, the record count, the
      // counters and the index keys, in that order.
      GetNextFreeRecord(slot);
      bool blobsWritten = false;
      if (FCursor.FHasBlobFields) {
        // A reused slot keeps its chains: the new values go into them.
        std::memcpy(FHashRecord.data(), slot->Bytes().data(), FCursor.FRecordSize);
        blobsWritten = Blobs().PostRecordBlobs(scratch, FHashRecord.data());
      }
      if (!options.CopyRecordNo) FCursor.PutRecordNo(scratch, number);
      std::memcpy(slot->Bytes().data(), scratch, FCursor.FRecordSize);
      slot->MarkDirty();
      data.IncRecordCount();
      // The counters advance only after the slot holds the record.
      if (FCursor.FHasAutoIncFields) SetAutoIncFields(scratch, true);
      SetRecordID(scratch, true);
      for (size_t pos = 0; pos < FCursor.FIndexKeys.size(); ++pos) {
        if (FCursor.FIndexKeys[pos].KeySize == 0) continue;
        FCursor.SelectTreeIndex(static_cast<uint8_t>(pos));
        FCursor.BuildKey(FCursor.FIndexKeys[pos], scratch, FCursor.FKeyBuffer.data());
        // Every index with a key gets an entry, unique or not, pointing at the new slot number.
        FCursor.FIndexTree->AddIndexKey(FCursor.FKeyBuffer.data(), number);
      }
      if (FCursor.FHasBlobFields) Blobs().DiscardPostedBlobs();
      std::memcpy(FCursor.FCurrentRecord.data(), scratch, FCursor.FRecordSize);
      FCursor.PutRecordNo(FCursor.FCurrentRecord.data(), number);
      // The cursor's current record becomes the new record, with its slot number.
      Nav().SetWrittenRecord(number);
      // The caller's buffer gets the slot number and the BLOB references
      // that replaced its handles.
      FCursor.PutRecordNo(recordBuffer, number);
      FCursor.PutRecordID(recordBuffer, FCursor.GetRecordID(scratch));
      if (FCursor.FHasBlobFields) {
        for (const TFieldDefinition& field : data.Fields().Definitions()) {
          if (field.DataType != TYPE_BLOB) continue;
          // Each BLOB reference is the 8 bytes after the field's flag byte.
          std::memcpy(recordBuffer + field.Offset + 1, scratch + field.Offset + 1, 8);
        }
      }
      // The pin is released before the flush, so the dirty slot is part of what gets written.
      slot.Release();
      // Data and index headers are always forced because the record count, the free chain and the
      // indexes changed; the BLOB header only when BLOB data was written.
      FlushBuffers({.ForceDataHeader = true, .ForceIndexHeader = true, .ForceBlobHeader = blobsWritten});
      Nav().SetSlotLive(number, true);
      FCursor.AfterWrite(options.RefreshFilter);
    } catch (...) {
      // The lock is released on both paths. The error then goes on to RunWithErrorCallback.
      InternalUnlockRecord(number);
      throw;
    }
    InternalUnlockRecord(number);
  }
  // The after-insert trigger runs outside the write guard and sees the caller's buffer with its
  // final number, ID and BLOB references.
  CallTrigger(TRIGGER_AFTER_INSERT, FLastRecord.data(), recordBuffer, number);
  std::fill(FLastRecord.begin(), FLastRecord.end(), 0);
}

// ---- modify --------------------------------------------------------------------------------------------------

void TCursorWriter::ModifyRecord(uint8_t* recordBuffer, const TModifyOptions& options) {
  FCursor.CheckNotReadOnly();
  // The error callback gets the physical record number as it is before the modify starts.
  RunWithErrorCallback(ERROR_UPDATE, recordBuffer, Nav().GetPhysicalRecordNumber(),
                       [&] { InternalModify(recordBuffer, options); });
}

void TCursorWriter::InternalModify(uint8_t* recordBuffer, const TModifyOptions& options) {
  // Trigger code may read the BLOBs of the record as it was.
  const bool blobCopies = FCursor.FHasBlobFields && !FCursor.FOptions.SuppressTriggers &&
                          FCursor.FDataSession.FDataEngine.GetCallbacks().Trigger != nullptr;
  if (blobCopies) Blobs().CreateBlobCopies(FLastRecord.data(), true);
  struct TFreeCopies {
    TCursorWriter* Writer;
    bool Active;
    // On an exception path the copies are freed quietly. Now() frees them on success with errors
    // allowed through, and clears Active so that the destructor does not free them a second time.
    ~TFreeCopies() {
      if (Active) Quietly([&] { Writer->Blobs().FreeBlobCopies(Writer->FLastRecord.data(), true); });
    }
    void Now() {
      if (Active) Writer->Blobs().FreeBlobCopies(Writer->FLastRecord.data(), true);
      Active = false;
    }
  } freeCopies{this, blobCopies};
  CallTrigger(TRIGGER_BEFORE_UPDATE, FLastRecord.data(), recordBuffer, Nav().GetPhysicalRecordNumber());
  const bool optimistic = FCursor.GetLockProtocol() == LOCK_OPTIMISTIC;
  int32_t number = 0;
  {
    TWriteGuard guard(FCursor);
    TDataTable& table = *FCursor.FDataTable;
    TDataFile& data = *table.FDataFile;
    number = Nav().GetPhysicalRecordNumber();
    // A cursor with no current record, or one that is both before the first and after the last
    // record, cannot be modified.
    if (number <= 0 || (Nav().IsBOF() && Nav().IsEOF())) FCursor.RaiseError(VORLEX_NOCURRREC);
    // The record as it is now.
    FCursor.Restarting([&](bool) { FCursor.ReadRecord(number, READ_CURRENT, FCursor.FCurrentRecord.data()); });
    bool lockedHere = false;
    // Under optimistic locking on a shared table, a hash change since the edit read, or a deletion
    // by another session, fails the modify. The record is then locked only for this write.
    if (optimistic && FCursor.Shared()) {
      if (FCursor.GetRecordStatus(FCursor.FCurrentRecord.data()) == RECORD_DELETED ||
          FCursor.GetRecordHash(FLastRecord.data()) != FCursor.GetRecordHash(FCursor.FCurrentRecord.data())) {
        FCursor.RaiseError(VORLEX_KEYORRECDELETED);
      }
      InternalLockRecord(number);
      lockedHere = true;
    } else if (FCursor.GetRecordStatus(FCursor.FCurrentRecord.data()) == RECORD_DELETED) {
      FCursor.RaiseError(VORLEX_KEYORRECDELETED);
    }
    try {
      uint8_t* scratch = FScratchRecord.data();
      std::memcpy(scratch, recordBuffer, FCursor.FRecordSize);
      scratch[rec::kStatus] = RECORD_VALID;
      FCursor.PutRecordNo(scratch, number);
      if (FCursor.FHasValidityChecks) CheckRecordValidity(scratch);
      // The record keeps the ID stored on disk, whatever ID the caller's buffer holds.
      if (!FCursor.FOptions.SuppressRecordIDs)
        FCursor.PutRecordID(scratch, FCursor.GetRecordID(FCursor.FCurrentRecord.data()));
      // The hash is always recomputed, so the next optimistic check compares against this version.
      FCursor.PutRecordHash(scratch, FCursor.CalcRecordHash(scratch));
      // Keys are checked against the stored record, so unchanged unique keys are not reported as
      // violations.
      if (!options.SkipKeyChecks) CheckKeyViolations(scratch, FCursor.FCurrentRecord.data());
      // Nothing has been written up to here.

      TRecordPin slot;
      FCursor.Restarting([&](bool) { slot.Fetch(&FCursor, &table, number, false, READ_CURRENT); });
      bool blobsWritten = false;
      if (FCursor.FHasBlobFields) {
        // Fields the caller does not hold open keep the record's chains.
        std::memcpy(FHashRecord.data(), slot->Bytes().data(), FCursor.FRecordSize);
        blobsWritten = Blobs().PostRecordBlobs(scratch, FHashRecord.data());
      }
      std::memcpy(slot->Bytes().data(), scratch, FCursor.FRecordSize);
      slot->MarkDirty();
      SetRecordID(scratch, true);
      bool indexChanged = false;
      for (size_t pos = 0; pos < FCursor.FIndexKeys.size(); ++pos) {
        const TKeyInformation& info = FCursor.FIndexKeys[pos];
        if (info.KeySize == 0) continue;
        FCursor.BuildKey(info, FCursor.FCurrentRecord.data(), FCursor.FKeyBuffer2.data());
        FCursor.BuildKey(info, scratch, FCursor.FKeyBuffer.data());
        // Only indexes whose key actually changed are touched. Their count decides whether the
        // index header is forced and whether AfterWrite runs.
        if (std::memcmp(FCursor.FKeyBuffer.data(), FCursor.FKeyBuffer2.data(), info.KeySize) == 0) continue;
        FCursor.SelectTreeIndex(static_cast<uint8_t>(pos));
        FCursor.FIndexTree->UpdateIndexKey(FCursor.FKeyBuffer2.data(), FCursor.FKeyBuffer.data(), number);
        indexChanged = true;
      }
      if (FCursor.FHasBlobFields) Blobs().DiscardPostedBlobs();
      slot.Release();
      std::memcpy(FCursor.FCurrentRecord.data(), scratch, FCursor.FRecordSize);
      if (FCursor.FHasBlobFields) {
        for (const TFieldDefinition& field : data.Fields().Definitions()) {
          if (field.DataType != TYPE_BLOB) continue;
          std::memcpy(recordBuffer + field.Offset + 1, scratch + field.Offset + 1, 8);
        }
      }
      // The caller's buffer gets the new hash, so its next optimistic modify or delete matches the
      // stored record.
      FCursor.PutRecordHash(recordBuffer, FCursor.GetRecordHash(scratch));
      FCursor.PutRecordNo(recordBuffer, number);
      FlushBuffers({.ForceDataHeader = true, .ForceIndexHeader = indexChanged, .ForceBlobHeader = blobsWritten});
      // An edit lock is released here only outside optimistic mode, when the caller asks for it,
      // and only for this record.
      if (!optimistic && options.UnlockIt && FEditLock == number) {
        InternalUnlockRecord(number);
        FEditLock = 0;
      }
      if (indexChanged) {
        FCursor.AfterWrite(options.RefreshFilter);
      }
    } catch (...) {
      if (lockedHere) InternalUnlockRecord(number);
      throw;
    }
    if (lockedHere) InternalUnlockRecord(number);
  }
  // The copies are freed before the after-update trigger, which still gets FLastRecord's bytes as
  // the old record.
  freeCopies.Now();
  CallTrigger(TRIGGER_AFTER_UPDATE, FLastRecord.data(), recordBuffer, number);
  std::fill(FLastRecord.begin(), FLastRecord.end(), 0);
}

// ---- delete --------------------------------------------------------------------------------------------------

void TCursorWriter::DeleteRecord(uint8_t* recordBuffer, bool refreshFilter) {
  FCursor.CheckNotReadOnly();
  RunWithErrorCallback(ERROR_DELETE, recordBuffer, Nav().GetPhysicalRecordNumber(),
                       [&] { InternalDelete(recordBuffer, refreshFilter); });
}

void TCursorWriter::InternalDelete(uint8_t* recordBuffer, bool refreshFilter) {
  // FLastRecord takes the current record image before the trigger, so both delete triggers get it
  // as the old record.
  std::memcpy(FLastRecord.data(), FCursor.FCurrentRecord.data(), FCursor.FRecordSize);
  CallTrigger(TRIGGER_BEFORE_DELETE, FLastRecord.data(), recordBuffer, Nav().GetPhysicalRecordNumber());
  int32_t number = 0;
  {
    TWriteGuard guard(FCursor);
    TDataTable& table = *FCursor.FDataTable;
    TDataFile& data = *table.FDataFile;
    if (Nav().IsBOF() && Nav().IsEOF()) {
      // The caller's buffer is cleared before the no-current-record error is reported.
      FCursor.ClearRecord(recordBuffer);
      FCursor.RaiseError(VORLEX_NOCURRREC);
    }
    number = Nav().GetPhysicalRecordNumber();
    if (number <= 0) FCursor.RaiseError(VORLEX_NOCURRREC);
    // A record this cursor locked for editing stays locked by that edit.
    const bool heldBefore = FCursor.HasLockObject() && FEditLock == number;
    if (!heldBefore) InternalLockRecord(number);
    try {
      FCursor.Restarting([&](bool) { FCursor.ReadRecord(number, READ_CURRENT, FCursor.FCurrentRecord.data()); });
      // On a shared table the delete fails if the record was deleted or its hash no longer matches
      // the caller's buffer, that is, if it changed since the caller read it.
      if (FCursor.Shared() &&
          (FCursor.GetRecordStatus(FCursor.FCurrentRecord.data()) == RECORD_DELETED ||
           FCursor.GetRecordHash(recordBuffer) != FCursor.GetRecordHash(FCursor.FCurrentRecord.data()))) {
        FCursor.RaiseError(VORLEX_KEYORRECDELETED);
      }
      if (FCursor.GetRecordStatus(FCursor.FCurrentRecord.data()) == RECORD_DELETED)
        FCursor.RaiseError(VORLEX_KEYORRECDELETED);
      TRecordPin slot;
      FCursor.Restarting([&](bool) { slot.Fetch(&FCursor, &table, number, false, READ_CURRENT); });
      for (size_t pos = 0; pos < FCursor.FIndexKeys.size(); ++pos) {
        const TKeyInformation& info = FCursor.FIndexKeys[pos];
        if (info.KeySize == 0) continue;
        FCursor.SelectTreeIndex(static_cast<uint8_t>(pos));
        // The keys are built from the record as stored, not from the caller's buffer, so the
        // entries that exist are the ones removed.
        FCursor.BuildKey(info, FCursor.FCurrentRecord.data(), FCursor.FKeyBuffer.data());
        FCursor.FIndexTree->RemoveIndexKey(FCursor.FKeyBuffer.data());
      }
      data.DecRecordCount();
      bool blobsWritten = false;
      if (FCursor.FHasBlobFields) {
        uint8_t* scratch = FScratchRecord.data();
        std::memcpy(scratch, FCursor.FCurrentRecord.data(), FCursor.FRecordSize);
        // The BLOB values are deleted in a scratch copy and posted against the stored record. The
        // emptied references are then copied into the slot.
        Blobs().DeleteAllBlobs(scratch);
        blobsWritten = Blobs().PostRecordBlobs(scratch, FCursor.FCurrentRecord.data());
        Blobs().FreeAllBlobs(false);
        // The slot keeps its chains (emptied) for the next record stored in it.
        for (const TFieldDefinition& field : data.Fields().Definitions()) {
          if (field.DataType != TYPE_BLOB) continue;
          std::memcpy(slot->Bytes().data() + field.Offset + 1, scratch + field.Offset + 1, 8);
        }
      }
      // The slot is marked deleted and becomes the head of the free chain, ready for the next
      // append.
      SetNextFreeRecord(slot);
      slot->MarkDirty();
      // The cursor's current record now holds the deleted slot image, with its deleted status and
      // free link.
      std::memcpy(FCursor.FCurrentRecord.data(), slot->Bytes().data(), FCursor.FRecordSize);
      Nav().SetWrittenRecord(number);
      slot.Release();
      FlushBuffers({.ForceDataHeader = true, .ForceIndexHeader = true, .ForceBlobHeader = blobsWritten});
      Nav().SetSlotLive(number, false);
      FCursor.AfterWrite(refreshFilter);
    } catch (...) {
      if (!heldBefore) InternalUnlockRecord(number);
      throw;
    }
    // On success the lock is released even when it was the edit lock, and FEditLock is cleared to
    // match. On failure an edit lock stays held.
    InternalUnlockRecord(number);
    if (heldBefore) FEditLock = 0;
  }
  std::fill(FScratchRecord.begin(), FScratchRecord.end(), 0);
  // The after-delete trigger gets a zero-filled new record that carries only the deleted record's
  // number.
  FCursor.PutRecordNo(FScratchRecord.data(), number);
  CallTrigger(TRIGGER_AFTER_DELETE, FLastRecord.data(), FScratchRecord.data(), number);
  std::fill(FLastRecord.begin(), FLastRecord.end(), 0);
}

// ---- reading for edit ------------------------------------------------------------------------------------------

uint16_t TCursorWriter::GetCurrentRecord(uint8_t* recordBuffer, bool lockIt) {
  TReadGuard guard(FCursor);
  // Locking and checking happen only when asked and when there is a real current record. The
  // return code below is decided in every case.
  if (lockIt && !(Nav().IsBOF() && Nav().IsEOF()) && Nav().GetPhysicalRecordNumber() > 0) {
    const int32_t number = Nav().GetPhysicalRecordNumber();
    if (FCursor.GetLockProtocol() == LOCK_PESSIMISTIC) {
      // A cursor holds at most one edit lock: moving to another record releases the old lock
      // first.
      if (FEditLock != number) {
        if (FEditLock != 0) InternalUnlockRecord(FEditLock);
        FEditLock = 0;
        InternalLockRecord(number);
        // FEditLock is set only when locking really happened.
        if (FCursor.HasLockObject()) FEditLock = number;
      }
      try {
        // The lock may have resynchronized the cursor onto another record. In that case the record
        // is not refreshed, and on a shared table the check below fails.
        if (Nav().GetPhysicalRecordNumber() == number) Nav().RefreshCurrentRecord();
        if (FCursor.Shared() &&
            (Nav().GetPhysicalRecordNumber() != number ||
             FCursor.GetRecordStatus(FCursor.FCurrentRecord.data()) == RECORD_DELETED ||
             FCursor.GetRecordHash(recordBuffer) != FCursor.GetRecordHash(FCursor.FCurrentRecord.data()))) {
          FCursor.RaiseError(VORLEX_KEYORRECDELETED);
        }
      } catch (...) {
        // A failed check gives up the edit lock it took, so the cursor holds no lock for a record
        // it could not edit.
        InternalUnlockRecord(number);
        FEditLock = 0;
        throw;
      }
    } else {
      Nav().RefreshCurrentRecord();
      if (FCursor.Shared() &&
          (FCursor.GetRecordStatus(FCursor.FCurrentRecord.data()) == RECORD_DELETED ||
           FCursor.GetRecordHash(recordBuffer) != FCursor.GetRecordHash(FCursor.FCurrentRecord.data()))) {
        FCursor.RaiseError(VORLEX_KEYORRECDELETED);
      }
    }
    // This image is what InternalModify compares hashes against under optimistic locking and what
    // its BLOB copies come from.
    std::memcpy(FLastRecord.data(), FCursor.FCurrentRecord.data(), FCursor.FRecordSize);
  }
  // Each of the no-current-record, BOF and EOF cases clears the caller's buffer and returns its
  // status code instead of raising an error.
  if (Nav().IsBOF() && Nav().IsEOF()) {
    FCursor.ClearRecord(recordBuffer);
    return VORLEX_NOCURRREC;
  }
  if (Nav().IsBOF()) {
    FCursor.ClearRecord(recordBuffer);
    return VORLEX_BOF;
  }
  if (Nav().IsEOF()) {
    FCursor.ClearRecord(recordBuffer);
    return VORLEX_EOF;
  }
  std::memcpy(recordBuffer, FCursor.FCurrentRecord.data(), FCursor.FRecordSize);
  return VORLEX_NONE;
}

// Ends an edit without writing: the edit lock is released, and the saved edit image is dropped, so
// a later modify has no earlier image to compare against.
void TCursorWriter::CancelRecord() {
  FCursor.CheckOpen();
  if (FEditLock != 0) {
    InternalUnlockRecord(FEditLock);
    FEditLock = 0;
  }
  std::fill(FLastRecord.begin(), FLastRecord.end(), 0);
}

uint16_t TCursorWriter::CloneCurrentRecord(uint8_t* recordBuffer) {
  TReadGuard guard(FCursor);
  Nav().RefreshCurrentRecord();
  // With no current record, the caller's buffer is left as it was.
  if (Nav().IsBOF() && Nav().IsEOF()) return VORLEX_NOCURRREC;
  FCursor.ClearRecord(recordBuffer);
  const uint8_t* source = FCursor.FCurrentRecord.data();
  for (const TFieldDefinition& field : FCursor.FDataTable->FDataFile->Fields().Definitions()) {
    // Auto-increment and expression fields stay blank, so the clone gets its own counter value and
    // computed values when it is posted. Fields whose flag byte is 0 are blank and stay blank.
    if (IsAutoInc(field) || field.ExpressionField) continue;
    if (source[field.Offset] == 0) continue;
    if (field.DataType == TYPE_BLOB) {
      // The value becomes a new BLOB of the target buffer, written when the
      // target record is posted.
      std::vector<uint8_t> copy(FCursor.FCurrentRecord);
      int32_t size = 0;
      Blobs().OpenBlob(field.FieldNum, copy.data(), BLOB_OPENREADONLY, true, true, size);
      std::vector<uint8_t> value(static_cast<size_t>(size));
      int32_t actual = 0;
      if (size > 0) Blobs().GetBlob(field.FieldNum, copy.data(), 0, value.data(), size, actual, true);
      Blobs().FreeBlob(field.FieldNum, copy.data(), true, true);
      // An empty BLOB stays blank in the clone.
      if (size == 0) continue;
      int32_t newSize = 0;
      Blobs().OpenBlob(field.FieldNum, recordBuffer, BLOB_OPENREADWRITE, true, false, newSize);
      Blobs().PutBlob(field.FieldNum, recordBuffer, 0, value.data(), size, true);
      continue;
    }
    // Copies the flag byte plus DataSize value bytes of the field.
    std::memcpy(recordBuffer + field.Offset, source + field.Offset, field.DataSize + 1u);
  }
  return VORLEX_NONE;
}

}  // namespace vorlex
