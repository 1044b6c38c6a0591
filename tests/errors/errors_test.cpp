/*
 * Checks how the engine raises its errors. RaiseError throws an EVORLEXEngineError whose message
 * is "VORLEX Engine Error # <code> " followed by the code's text, with the names from TErrorInfo
 * filled in, and whose accessors give back every member of that info. The shared EngineErrors()
 * record keeps the last error raised. An OS error number set beforehand is carried by the next
 * raise only and then cleared. The text after the prefix is cut to 254 characters, and
 * ConvertExceptionToCode turns engine errors, other exceptions and exception pointers into codes.
 */
#include "engine/errors/errors.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vorlex {
namespace {

// Catches the thrown error and returns a copy, so each test can inspect it after the try block. If
// RaiseError ever returns normally, the helper records a test failure and hands back an error
// built from an empty value so the calling test can go on.
EVORLEXEngineError Raised(uint16_t code, const TErrorInfo& info = {}) {
  try {
    RaiseError(code, info);
  } catch (const EVORLEXEngineError& e) {
    return e;
  }
  ADD_FAILURE() << "RaiseError returned";
  return EVORLEXEngineError({});
}

TEST(EngineErrors, MessageFillsPlaceholdersInOrder) {
  struct Case {
    uint16_t code;
    TErrorInfo info;
    const char* message;
  };
  // Placeholders are filled in the order the code's text names them, not in TErrorInfo's member
  // order; INVALIDIDXDESC takes the field before the index. VORLEX_NONE and the SQL parse code
  // fall back to the unknown-error text, which ignores the table name it was given.
  const Case cases[] = {
      {VORLEX_KEYVIOL, {.IndexName = "ByCode", .TableName = "items"},
       "VORLEX Engine Error # 9729 Duplicate key found in the index 'ByCode' of the table 'items'"},
      {VORLEX_INVALIDIDXDESC, {.IndexName = "ByName", .FieldName = "7", .TableName = "cust"},
       "VORLEX Engine Error # 10023 Invalid field number '7' specified in the index 'ByName' for the table 'cust'"},
      {VORLEX_DATABASEFULL, {.TableName = "t", .DatabaseName = "Datos"},
       "VORLEX Engine Error # 9480 The database 'Datos' is full and cannot contain any more tables"},
      {VORLEX_OSENOMEM, {.TableName = "t"},
       "VORLEX Engine Error # 11016 There is insufficient operating system memory available for the current "
       "operation"},
      {VORLEX_NONE, {}, "VORLEX Engine Error # 0 An unknown error occurred"},
      {VORLEX_SQLPARSE, {.TableName = "t"}, "VORLEX Engine Error # 11949 An unknown error occurred"},
  };
  for (const auto& c : cases) {
    EVORLEXEngineError e = Raised(c.code, c.info);
    EXPECT_EQ(e.ErrorCode(), c.code);
    EXPECT_EQ(e.Message(), c.message);
    EXPECT_STREQ(e.what(), c.message);
  }
}

TEST(EngineErrors, ContextIsCopiedIntoTheException) {
  EVORLEXEngineError e = Raised(VORLEX_INVALIDFLDTYPE, {.RemoteName = "srv", .Column = 3, .Line = 4,
                                                        .ScheduledEventName = "ev", .ProcedureName = "proc",
                                                        .Message = "msg", .IndexName = "ix", .FieldName = "f",
                                                        .TableName = "t", .DatabaseName = "db",
                                                        .UserName = "u"});
  EXPECT_EQ(e.ErrorRemoteName(), "srv");
  EXPECT_EQ(e.ErrorColumn(), 3);
  EXPECT_EQ(e.ErrorLine(), 4);
  EXPECT_EQ(e.ErrorEventName(), "ev");
  EXPECT_EQ(e.ErrorProcedureName(), "proc");
  EXPECT_EQ(e.ErrorMessage(), "msg");
  EXPECT_EQ(e.ErrorIndexName(), "ix");
  EXPECT_EQ(e.ErrorFieldName(), "f");
  EXPECT_EQ(e.ErrorTableName(), "t");
  EXPECT_EQ(e.ErrorDatabaseName(), "db");
  EXPECT_EQ(e.ErrorUserName(), "u");
  // The process-wide EngineErrors() record keeps its own copy of the info from the last raise, so
  // the table name can be read there after the exception object is gone.
  EXPECT_EQ(EngineErrors().LastError().Info.TableName, "t");
}

TEST(EngineErrors, OSErrorNumberIsCarriedOnceThenCleared) {
  // The OS number is set on the shared record before the raise; the first error puts 5 into both
  // its code and its message text.
  EngineErrors().SetOSErrorNumber(5);
  EVORLEXEngineError first = Raised(VORLEX_OSUNKNOWN, {.TableName = "orders"});
  EXPECT_EQ(first.OSErrorCode(), 5);
  EXPECT_EQ(first.Message(),
            "VORLEX Engine Error # 11047 An unknown operating system error 5 occurred with the table or backup "
            "file 'orders'");
  // A second raise with no new number set reports zero for both the OS and the socket code, which
  // shows the first raise consumed the number.
  EVORLEXEngineError second = Raised(VORLEX_OSENOENT, {.TableName = "orders"});
  EXPECT_EQ(second.OSErrorCode(), 0);
  EXPECT_EQ(second.SocketErrorCode(), 0);
}

TEST(EngineErrors, TextIsCutTo254Characters) {
  std::string longName(400, 'x');
  // A 400-character table name pushes the text well past the limit. Only what follows the
  // 28-character numbered prefix is counted, and it comes out at exactly 254.
  EVORLEXEngineError e = Raised(VORLEX_TABLEOPEN, {.TableName = longName});
  std::string prefix = "VORLEX Engine Error # 10031 ";
  ASSERT_EQ(e.Message().compare(0, prefix.size(), prefix), 0);
  EXPECT_EQ(e.Message().size() - prefix.size(), 254u);
}

TEST(EngineErrors, ConvertExceptionToCode) {
  EXPECT_EQ(ConvertExceptionToCode(Raised(VORLEX_KEYVIOL)), VORLEX_KEYVIOL);
  // Any exception that is not an engine error maps to VORLEX_OSUNKNOWN, EDatabaseError included.
  EXPECT_EQ(ConvertExceptionToCode(std::runtime_error("boom")), VORLEX_OSUNKNOWN);
  EXPECT_EQ(ConvertExceptionToCode(EDatabaseError("misuse")), VORLEX_OSUNKNOWN);
  // The exception_ptr overload yields the carried engine code; a pointer holding a plain int maps
  // to OSUNKNOWN as well.
  EXPECT_EQ(ConvertExceptionToCode(std::make_exception_ptr(Raised(VORLEX_EOF))), VORLEX_EOF);
  EXPECT_EQ(ConvertExceptionToCode(std::make_exception_ptr(42)), VORLEX_OSUNKNOWN);
}

}  // namespace
}  // namespace vorlex
