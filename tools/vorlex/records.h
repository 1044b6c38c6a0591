// Records of a table as the tool writes and reads them: JSON lines and CSV.
//
// Encodings of a field value: null as null (empty in CSV); integers and
// floats as numbers (a float that is not finite as the text "NaN",
// "Infinity" or "-Infinity"); BCD amounts as decimal text; Booleans as
// true/false; dates "yyyy-mm-dd", times "hh:mm:ss.zzz", timestamps
// "yyyy-mm-dd hh:mm:ss.zzz" (a value outside years 1..9999 as its day
// count); strings and memos as UTF-8 text; other bytes and BLOBs as base64.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "access/fields.h"
#include "access/vorlextb.h"
#include "vorlex/json.h"

namespace vorlex::tool {

std::string Base64Encode(const TBytes& bytes);
// Standard alphabet with padding; false for anything else.
bool Base64Decode(std::string_view text, TBytes& out);

// The value of a field of the current record.
json::TValue FieldToJson(const TField& field);
// The same as text (CSV); nullopt for null.
std::optional<std::string> FieldToText(const TField& field);

// How FieldFromJson takes a text longer than its string field.
struct TValueRules {
  // Cut it to the field's length instead of refusing it.
  bool TruncateStrings = false;
};

// Stores a value given in the encodings above. A value the field cannot
// take whole raises EInput naming the field and the value, and nothing is
// stored: text of another kind, a number beyond the type's range (also a
// float beyond the range of a double, or one so close to zero that it
// would become 0), a text or bytes value longer than its field, a BCD value
// with more decimals than the field keeps, a date with a time of day or a
// time with a date (every value is stored as it reads back). With
// rules.TruncateStrings a text longer than its string field is cut to it
// instead, and true is returned.
bool FieldFromJson(TField& field, const json::TValue& value, const TValueRules& rules = {});

// The current record as one JSON object: RecordID, then every field.
std::string RecordToJsonLine(TVORLEXTable& table);
// The CSV header (RecordID and the field names) and the current record.
std::string CsvHeader(const TVORLEXTable& table);
std::string RecordToCsvLine(TVORLEXTable& table);

}  // namespace vorlex::tool
