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
// Stores a value given in the encodings above; raises EInput (naming the
// field) for a value the field cannot take.
void FieldFromJson(TField& field, const json::TValue& value);

// The current record as one JSON object: RecordID, then every field.
std::string RecordToJsonLine(TVORLEXTable& table);
// The CSV header (RecordID and the field names) and the current record.
std::string CsvHeader(const TVORLEXTable& table);
std::string RecordToCsvLine(TVORLEXTable& table);

}  // namespace vorlex::tool
