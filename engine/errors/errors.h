// The engine's one exception type and the last-error context behind it.
//
// Raising an error records its context (database, table, field, index, ...)
// as the engine's last error under the error lock, then throws
// EVORLEXEngineError, which copies that context and formats its message as
// "VORLEX Engine Error # <code> <text>".
#pragma once

#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <initializer_list>

#include "engine/errors/databaseerror.h"
#include "engine/errors/vorlexerr.h"

namespace vorlex {

// Context of one error. Absent texts are empty and absent numbers 0.
struct TErrorInfo {
  std::string RemoteName;
  int32_t Column = 0;
  int32_t Line = 0;
  std::string ScheduledEventName;
  std::string ProcedureName;
  std::string Message;
  std::string IndexName;
  std::string FieldName;
  std::string TableName;
  std::string DatabaseName;
  std::string UserName;
};

// The engine's last error, shared by the whole engine (one per process, kept
// by the engine root) and guarded by its own lock.
class TErrorContext {
 public:
  // Pending OS and network error numbers: set by the file and network layers
  // just before they ask for an error to be raised; consumed by the raise.
  void SetOSErrorNumber(int32_t value);
  void SetSocketErrorNumber(int32_t value);

  // Records the context as the last error and throws; never returns.
  [[noreturn]] void RaiseError(uint16_t errorCode, const TErrorInfo& info = {});

  // Snapshot of the last error (for the exception and for GetErrorString).
  struct TLastError {
    uint16_t ErrorCode = 0;
    int32_t OSErrorCode = 0;
    int32_t SocketErrorCode = 0;
    TErrorInfo Info;
  };
  TLastError LastError() const;

 private:
  mutable std::mutex FLock;
  TLastError FLast;
  int32_t FOSErrorNumber = 0;
  int32_t FSocketErrorNumber = 0;
};

// The process-wide context (the engine root refers to it).
TErrorContext& EngineErrors();

// Raises through the process-wide context.
[[noreturn]] void RaiseError(uint16_t errorCode, const TErrorInfo& info = {});

// Message text of a code, filled from the given context and cut to 254
// characters; "An unknown error occurred" for a code without its own text.
std::string GetErrorString(uint16_t errorCode, const TErrorContext::TLastError& context);

class EVORLEXEngineError : public EDatabaseError {
 public:
  // Copies every field of the last error of the context.
  explicit EVORLEXEngineError(const TErrorContext::TLastError& last);

  uint16_t ErrorCode() const { return FErrorCode; }
  int32_t OSErrorCode() const { return FOSErrorCode; }
  int32_t SocketErrorCode() const { return FSocketErrorCode; }
  const std::string& ErrorRemoteName() const { return FInfo.RemoteName; }
  const std::string& ErrorUserName() const { return FInfo.UserName; }
  const std::string& ErrorDatabaseName() const { return FInfo.DatabaseName; }
  const std::string& ErrorTableName() const { return FInfo.TableName; }
  const std::string& ErrorFieldName() const { return FInfo.FieldName; }
  const std::string& ErrorIndexName() const { return FInfo.IndexName; }
  const std::string& ErrorMessage() const { return FInfo.Message; }
  const std::string& ErrorProcedureName() const { return FInfo.ProcedureName; }
  const std::string& ErrorEventName() const { return FInfo.ScheduledEventName; }
  int32_t ErrorLine() const { return FInfo.Line; }
  int32_t ErrorColumn() const { return FInfo.Column; }

 private:
  uint16_t FErrorCode;
  int32_t FOSErrorCode;
  int32_t FSocketErrorCode;
  TErrorInfo FInfo;
};

// ErrorCode of an engine error; VORLEX_OSUNKNOWN for any other exception.
uint16_t ConvertExceptionToCode(const std::exception_ptr& e);
uint16_t ConvertExceptionToCode(const std::exception& e);

}  // namespace vorlex
