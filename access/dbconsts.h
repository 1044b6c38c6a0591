// Messages of the dataset framework and of the table components, and the
// helpers that raise them as EDatabaseError.
//
// Texts with %s take their arguments in order (field, index or table names,
// values); every message is raised exactly as written here.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "access/EDatabaseError.h"

namespace vorlex {

// ---- dataset states and records -----------------------------------------------------------------

inline constexpr std::string_view SNotEditing = "Table is not in edit or insert mode";
inline constexpr std::string_view SDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr std::string_view SDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr std::string_view SDataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr std::string_view SDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr std::string_view SRecordNotFound = "Record not found";

// ---- fields -------------------------------------------------------------------------------------

inline constexpr std::string_view SFieldNotFound = "Field '%s' not found";
inline constexpr std::string_view SFieldReadOnly = "Field '%s' cannot be modified";
inline constexpr std::string_view SNotIndexField = "Field '%s' is not in the current index";
inline constexpr std::string_view SFieldRequired = "Field '%s' must have a value";
inline constexpr std::string_view SDuplicateFieldName = "Duplicate field name '%s'";
inline constexpr std::string_view SFieldTypeMismatch =
    "Type mismatch for field '%s', expecting: %s actual: %s";
inline constexpr std::string_view SFieldAccessError = "Cannot access field '%s' as type %s";
inline constexpr std::string_view SFieldRangeError =
    "%s is not a valid value for field '%s'. The allowed range is %s to %s";
inline constexpr std::string_view SInvalidIntegerValue = "'%s' is not a valid integer value for field '%s'";
inline constexpr std::string_view SInvalidFloatValue =
    "'%s' is not a valid floating point value for field '%s'";
inline constexpr std::string_view SInvalidBoolValue = "'%s' is not a valid boolean value for field '%s'";
inline constexpr std::string_view SInvalidDateTimeValue = "'%s' is not a valid date and time for field '%s'";
inline constexpr std::string_view SDataSetMissing = "Field '%s' has no dataset";

// ---- field and index definitions ----------------------------------------------------------------

inline constexpr std::string_view SInvalidFieldSize = "Invalid field size";
inline constexpr std::string_view SFieldNameMissing = "Field name missing";
inline constexpr std::string_view SDuplicateIndexName = "Duplicate index name '%s'";
inline constexpr std::string_view SIndexNotFound = "Index '%s' not found";
inline constexpr std::string_view SNoIndexForFields = "No index for fields '%s'";
inline constexpr std::string_view SUnknownFieldType = "Field '%s' is of an unknown type";
inline constexpr std::string_view SOnlyOnePrimaryIndex = "Only one primary index allowed per table";

// ---- tables and databases -----------------------------------------------------------------------

inline constexpr std::string_view SNoTableName = "Missing table name";
inline constexpr std::string_view SDatabaseOpen = "Cannot perform this operation on an open database";

// The text with each %s replaced by the next argument; a %s without an
// argument stays as it is.
std::string FormatMessage(std::string_view text, std::initializer_list<std::string_view> args);

[[noreturn]] void DatabaseError(std::string_view message);
[[noreturn]] void DatabaseErrorFmt(std::string_view text, std::initializer_list<std::string_view> args);

}  // namespace vorlex
