/*
 * Turns an error code and its context into a thrown EVORLEXEngineError with a readable message,
 * and maps caught exceptions back to codes. RaiseError stores the code, the pending OS and socket
 * numbers and the TErrorInfo in the shared context under its lock, clears the pending numbers, and
 * throws an exception built from a copy of that record. The message comes from GetErrorString,
 * which looks the code up in a fixed table of format strings and fills each placeholder from the
 * context field that the entry's argument list names. ConvertExceptionToCode reads the code back
 * out of a caught exception.
 */
#include "engine/errors/errors.h"

#include <cstdio>
#include <string_view>

namespace vorlex {

namespace {

// Which context fields fill a message's placeholders, in order.
enum class Arg { Table, Database, Index, Field, OSError, Message };

// One message entry: Args must list one context field per placeholder in Format, in the order the
// placeholders appear.
struct TErrorText {
  uint16_t Code;
  const char* Format;
  std::initializer_list<Arg> Args;
};

using enum Arg;

// Codes missing from this table still raise normally; only their text falls back to "An unknown
// error occurred".
const TErrorText kErrorTexts[] = {
    {VORLEX_BOF, "Beginning of table '%s' unexpectedly encountered", {Table}},
    {VORLEX_EOF, "End of table '%s' unexpectedly encountered", {Table}},
    {VORLEX_KEYORRECDELETED,
     "Record has been changed or deleted by another user, session, or table cursor in the table '%s'", {Table}},
    {VORLEX_NOCURRREC, "No current record in the table '%s'", {Table}},
    {VORLEX_RECNOTFOUND, "Record not found in the table '%s'", {Table}},
    {VORLEX_ENDOFBLOB, "End of BLOB field in the table '%s' reached prematurely", {Table}},
    {VORLEX_HEADERCORRUPT, "Header information corrupt in the table '%s'", {Table}},
    {VORLEX_FILECORRUPT, "Data record buffers corrupt in the table '%s'", {Table}},
    {VORLEX_MEMOCORRUPT, "BLOB block buffers corrupt in the table '%s'", {Table}},
    {VORLEX_INDEXCORRUPT, "Index page buffers corrupt in the table '%s'", {Table}},
    {VORLEX_INDEXMISSING, "The index file of the table '%s' is missing", {Table}},
    {VORLEX_UNFINISHED, "The table '%s' was left unfinished by an interrupted %s", {Table, Message}},
    {VORLEX_READERR, "Error reading from the table or backup file '%s'", {Table}},
    {VORLEX_WRITEERR, "Error writing to the table or backup file '%s'", {Table}},
    {VORLEX_RECTOOBIG, "Maximum record size exceeded in the table '%s'", {Table}},
    {VORLEX_TABLEFULL, "The table '%s' is full and cannot contain any more data", {Table}},
    {VORLEX_DATABASEFULL, "The database '%s' is full and cannot contain any more tables", {Database}},
    {VORLEX_INDEXLIMIT,
     "Maximum or minimum limits on the index page size, the number of indexes, or the number of fields in an "
     "index exceeded in the table '%s'",
     {Table}},
    {VORLEX_FLDLIMIT, "Maximum or minimum limits on number of fields exceeded in the table '%s'", {Table}},
    {VORLEX_OPENBLOBLIMIT, "Too many BLOBs opened in the table '%s'", {Table}},
    {VORLEX_BLOBLIMIT, "Too many BLOB fields or invalid BLOB block size specified for the table '%s'", {Table}},
    {VORLEX_KEYVIOL, "Duplicate key found in the index '%s' of the table '%s'", {Index, Table}},
    {VORLEX_MINVALERR, "The value for the field '%s' in the table '%s' is below the minimum allowable value",
     {Field, Table}},
    {VORLEX_MAXVALERR, "The value for the field '%s' in the table '%s' is above the maximum allowable value",
     {Field, Table}},
    {VORLEX_REQDERR, "A value must be provided for the field '%s' in the table '%s'", {Field, Table}},
    {VORLEX_OUTOFRANGE, "Invalid field number or name '%s' specified for the table '%s'", {Field, Table}},
    {VORLEX_PRIMARYKEYREDEFINE, "A primary index is already defined for the table '%s' and cannot be added again",
     {Table}},
    {VORLEX_INVALIDBLOBOFFSET, "Invalid BLOB offset into the table '%s' specified", {Table}},
    {VORLEX_INVALIDFLDTYPE, "Invalid field definition specified for the field '%s' in the table '%s'",
     {Field, Table}},
    {VORLEX_INVALIDVCHKSTRUCT,
     "Invalid default expression or min/max constraint specified for the field '%s' in the table '%s'",
     {Field, Table}},
    {VORLEX_INDEXNAMEREQUIRED, "The secondary index name is missing or not specified for the table '%s'", {Table}},
    {VORLEX_INVALIDPASSWORD, "Password provided for the table '%s' is invalid", {Table}},
    {VORLEX_INVALIDINDEXNAME, "Invalid secondary index name '%s' specified for the table '%s'", {Index, Table}},
    {VORLEX_INVALIDIDXDESC, "Invalid field number '%s' specified in the index '%s' for the table '%s'",
     {Field, Index, Table}},
    {VORLEX_INVALIDKEY, "Invalid key size specified in the index '%s' for the table '%s'", {Index, Table}},
    {VORLEX_INDEXEXISTS, "The secondary index '%s' already exists for the table '%s'", {Index, Table}},
    {VORLEX_INVALIDBLOBLEN, "Invalid BLOB length in the table '%s'", {Table}},
    {VORLEX_INVALIDBLOBHANDLE, "Invalid BLOB handle for the table '%s' specified", {Table}},
    {VORLEX_TABLEOPEN, "The table '%s' is already in use", {Table}},
    {VORLEX_INVALIDFIELDNAME, "Invalid or duplicate field name '%s' specified for the table '%s'", {Field, Table}},
    {VORLEX_LOCKREADLOCK, "Cannot read lock the lock file for the database '%s'", {Database}},
    {VORLEX_LOCKREADUNLOCK, "Cannot read unlock the lock file for the database '%s'", {Database}},
    {VORLEX_LOCKWRITELOCK, "Cannot write lock the lock file for the database '%s'", {Database}},
    {VORLEX_LOCKWRITEUNLOCK, "Cannot write unlock the lock file for the database '%s'", {Database}},
    {VORLEX_READLOCK, "Cannot read lock the table '%s'", {Table}},
    {VORLEX_READUNLOCK, "Cannot read unlock the table '%s'", {Table}},
    {VORLEX_WRITELOCK, "Cannot write lock the table '%s'", {Table}},
    {VORLEX_WRITEUNLOCK, "Cannot write unlock the table '%s'", {Table}},
    {VORLEX_TRANSLOCK, "Transaction cannot lock the database '%s'", {Database}},
    {VORLEX_TRANSUNLOCK, "Transaction cannot unlock the database '%s'", {Database}},
    {VORLEX_LOCKED, "Cannot lock the table '%s'", {Table}},
    {VORLEX_UNLOCKFAILED, "Cannot unlock the table or record in the table '%s'", {Table}},
    {VORLEX_NEEDEXCLACCESS, "The table '%s' must be opened exclusively", {Table}},
    {VORLEX_RECLOCKFAILED, "Cannot lock record in the table '%s'", {Table}},
    {VORLEX_NOTSUFFTABLERIGHTS, "Insufficient rights to the table '%s', a password is required", {Table}},
    {VORLEX_NOTABLOB, "Invalid BLOB field '%s' specified for the table '%s'", {Field, Table}},
    {VORLEX_OSENOENT, "Table or backup file '%s' does not exist", {Table}},
    {VORLEX_OSEMFILE, "Too many operating system files open while attempting to open the table '%s'", {Table}},
    {VORLEX_OSEACCES, "Access denied to table or backup file '%s'", {Table}},
    {VORLEX_OSEBADF, "Invalid operating system file handle for the table '%s'", {Table}},
    {VORLEX_OSENOMEM, "There is insufficient operating system memory available for the current operation", {}},
    {VORLEX_OSENODEV, "Access denied to logical operating system device for the table '%s'", {Table}},
    {VORLEX_OSENOTSAM, "The table or backup file '%s' has been moved", {Table}},
    {VORLEX_OSUNKNOWN, "An unknown operating system error %u occurred with the table or backup file '%s'",
     {OSError, Table}},
    {VORLEX_OLDVERSION, "The table '%s' is not the correct version", {Table}},
    {VORLEX_BADSIGNATURE, "The table or backup file '%s' is not valid", {Table}},
    {VORLEX_SEARCHCOLREQD, "Invalid field '%s' specified for the index '%s' in the table '%s'",
     {Field, Index, Table}},
    {VORLEX_TABLEEXISTS, "The table '%s' already exists", {Table}},
    {VORLEX_COMPRESS, "Error compressing data", {}},
    {VORLEX_UNCOMPRESS, "Error uncompressing data", {}},
    {VORLEX_CANNOTLOADLDDRV, "The locale support for the table '%s' is not available or installed", {Table}},
};

// Linear scan that returns the first entry with the code, or nullptr when none matches.
const TErrorText* FindText(uint16_t code) {
  for (const auto& t : kErrorTexts)
    if (t.Code == code) return &t;
  return nullptr;
}

// Returns the context text that fills one placeholder; names that were never set give an empty
// string, so the quotes in the message stay empty.
std::string ArgText(Arg arg, const TErrorContext::TLastError& context) {
  switch (arg) {
    case Table: return context.Info.TableName;
    case Database: return context.Info.DatabaseName;
    case Index: return context.Info.IndexName;
    case Field: return context.Info.FieldName;
    // The OS number is stored signed but printed unsigned, so -1 appears as 4294967295.
    case OSError: return std::to_string(static_cast<uint32_t>(context.OSErrorCode));
    case Message: return context.Info.Message;
  }
  // Reached only for a value outside the enumerators; the placeholder is then left empty.
  return {};
}

}  // namespace

// The number stays pending until the next RaiseError consumes it and puts it into that error's
// record.
void TErrorContext::SetOSErrorNumber(int32_t value) {
  std::lock_guard<std::mutex> guard(FLock);
  FOSErrorNumber = value;
}

void TErrorContext::SetSocketErrorNumber(int32_t value) {
  std::lock_guard<std::mutex> guard(FLock);
  FSocketErrorNumber = value;
}

// Returns a copy so the caller can read it after the lock is released and while other threads
// raise.
TErrorContext::TLastError TErrorContext::LastError() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FLast;
}

// The whole record is written in one locked step, so a concurrent LastError never sees a mix of
// two errors.
void TErrorContext::RaiseError(uint16_t errorCode, const TErrorInfo& info) {
  TLastError snapshot;
  {
    std::lock_guard<std::mutex> guard(FLock);
    FLast.ErrorCode = errorCode;
    FLast.OSErrorCode = FOSErrorNumber;
    FLast.SocketErrorCode = FSocketErrorNumber;
    FLast.Info = info;
    // Clearing the pending numbers keeps one failure's OS or socket number from showing up in a
    // later, unrelated error.
    FOSErrorNumber = 0;
    FSocketErrorNumber = 0;
    snapshot = FLast;
  }
  // The exception is built from the local copy after the lock scope ends, so formatting the
  // message never holds the lock and a raise from another thread cannot change what this one
  // throws.
  throw EVORLEXEngineError(snapshot);
}

// Function-local static: built on the first call, with initialisation that the language makes
// thread-safe, and shared by every caller after that.
TErrorContext& EngineErrors() {
  static TErrorContext context;
  return context;
}

void RaiseError(uint16_t errorCode, const TErrorInfo& info) { EngineErrors().RaiseError(errorCode, info); }

// Example: VORLEX_KEYVIOL with IndexName "ByName" and TableName "Customer" gives "Duplicate key
// found in the index 'ByName' of the table 'Customer'".
std::string GetErrorString(uint16_t errorCode, const TErrorContext::TLastError& context) {
  const TErrorText* text = FindText(errorCode);
  std::string result;
  if (!text) {
    result = "An unknown error occurred";
  } else {
    // Placeholders ('%s' and '%u') are filled in order from the context.
    auto arg = text->Args.begin();
    for (const char* p = text->Format; *p; ++p) {
      // Only %s and %u count as placeholders; any other '%' is copied as it stands. Once the
      // argument list is used up, further placeholders are dropped.
      if (p[0] == '%' && (p[1] == 's' || p[1] == 'u')) {
        if (arg != text->Args.end()) result += ArgText(*arg++, context);
        // Skips the placeholder letter so it is not copied as text.
        ++p;
      } else {
        result += *p;
      }
    }
  }
  // The cut applies to the text alone, before FormatMessage adds its prefix, so the full exception
  // message can be longer than MAX_ERRORMSGLEN.
  if (result.size() > static_cast<size_t>(MAX_ERRORMSGLEN)) result.resize(MAX_ERRORMSGLEN);
  return result;
}

namespace {
// Example: code 8709 with TableName "Orders" gives "VORLEX Engine Error # 8709 No current record
// in the table 'Orders'".
std::string FormatMessage(const TErrorContext::TLastError& last) {
  return "VORLEX Engine Error # " + std::to_string(last.ErrorCode) + " " + GetErrorString(last.ErrorCode, last);
}
}  // namespace

EVORLEXEngineError::EVORLEXEngineError(const TErrorContext::TLastError& last)
    : EDatabaseError(FormatMessage(last)),
      FErrorCode(last.ErrorCode),
      FOSErrorCode(last.OSErrorCode),
      FSocketErrorCode(last.SocketErrorCode),
      FInfo(last.Info) {}

// Any other exception, including a plain EDatabaseError raised for component misuse, maps to
// VORLEX_OSUNKNOWN.
uint16_t ConvertExceptionToCode(const std::exception& e) {
  if (auto* engine = dynamic_cast<const EVORLEXEngineError*>(&e)) return engine->ErrorCode();
  return VORLEX_OSUNKNOWN;
}

// A null pointer skips the rethrow and ends up as VORLEX_OSUNKNOWN, as does any exception that is
// not an engine error.
uint16_t ConvertExceptionToCode(const std::exception_ptr& e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const EVORLEXEngineError& engine) {
    return engine.ErrorCode();
  } catch (...) {
  }
  return VORLEX_OSUNKNOWN;
}

}  // namespace vorlex
