// vorlex make-old-table TABLE --version N --schema FILE [--records FILE.jsonl|-]:
// writes a table in one of the earlier engine formats (versions 0 to 5),
// for trying out the upgrade and for test data.
//
// The schema is the tool's schema document (see schema.h); of the table's
// properties the locale, BLOB block size, description, user versions and
// the encryption flag are written (an "encrypted" old table is only marked
// so: it stands for one the upgrade must refuse). The records are JSON
// lines in the encodings of export and import (see records.h), one per
// record slot in order. Besides the fields, a line may carry "RecordID"
// (the record's identifier, unless a field has that name) and "$deleted":
// true for a deleted slot. Fields a line leaves out are null; a null
// auto-increment field gets the record's identifier, as the earlier engines
// numbered them.
#include <cmath>
#include <fstream>
#include <istream>
#include <map>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "access/EDatabaseError.h"
#include "access/fieldtypes.h"
#include "access/bytecoding.h"
#include "access/vorlexfileformats.h"
#include "engine/platform/osfile.h"
#include "vorlex/command.h"
#include "vorlex/json.h"
#include "vorlex/records.h"
#include "vorlex/schema.h"

namespace vorlex::tool {

namespace {

// Keys a record line may carry besides field names. RecordOf tests them only after no schema field
// matched, so a field named RecordID takes that key's value as a field value instead.
constexpr std::string_view kDeletedKey = "$deleted";
constexpr std::string_view kRecordIDKey = "RecordID";
// Bytes of the length that leads a variable-bytes value.
constexpr size_t kVarBytesLength = 2;

// Reads a whole file, or all of standard input when the path is "-", into one string. Binary mode
// leaves line endings untranslated, so Lines drops any carriage returns itself. A file that will
// not open and a failed read both become input errors.
std::string ReadWholeFile(const std::string& path, std::istream& standardInput) {
  std::ostringstream text;
  if (path == "-") {
    text << standardInput.rdbuf();
    return text.str();
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) throw EInput("cannot open " + path);
  text << file.rdbuf();
  if (file.bad()) throw EInput("reading " + path + " failed");
  return text.str();
}

// Splits at newlines and drops one trailing carriage return from each line. A three-byte prefix is
// removed from the first line only. A last line without a newline is still kept, and an empty text
// gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // lines.empty() holds only before the first push, so the prefix is stripped from the first
    // line alone.
    if (lines.empty() && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

// True for an empty line and for one made only of spaces, tabs and carriage returns. The run skips
// such lines but still counts them, so the line numbers in its errors match the file.
bool Blank(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

// Every value error starts with the field's name, so the caller only has to add the line number.
[[noreturn]] void Refuse(const TFieldDefinition& field, const std::string& what) {
  throw EInput("field '" + ToUtf8(field.FieldName) + "': " + what);
}

// UTF-8 text as UTF-16LE code units (how wide strings are stored).
std::string Utf16LE(const TFieldDefinition& field, std::string_view utf8) {
  std::string out;
  auto unit = [&](uint32_t u) {
    // The low byte comes first, giving each code unit in little-endian order.
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  };
  for (size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    // The lead byte gives the sequence length: below 0x80 it is 1, from 0xC0 it is 2, from 0xE0 it
    // is 3, and from 0xF0 it is 4. A byte from 0x80 to 0xBF as a lead gives 0 and is refused, as
    // is a sequence cut off by the end of the text.
    size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (n == 0 || i + n > utf8.size()) Refuse(field, "the text is not UTF-8");
    // The mask keeps the lead byte's payload bits; for n = 3 it is 0xFF >> 4 = 0x0F. Each
    // following byte then adds its low six bits.
    uint32_t c = n == 1 ? b : b & (0xFFu >> (n + 1));
    for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
    i += n;
    // Code points from 0x10000 up become a surrogate pair. For U+1F600, subtracting 0x10000 leaves
    // 0xF600, which gives units 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      unit(0xD800 + (c >> 10));
      unit(0xDC00 + (c & 0x3FF));
    } else {
      unit(c);
    }
  }
  return out;
}

// Text for narrow strings and memos goes through FromUtf8. Its EInput is caught and thrown again
// with the field's name in front.
std::string TextOf(const TFieldDefinition& field, const json::TValue& value) {
  if (!value.IsString()) Refuse(field, "string expected, found " + std::string(value.KindName()));
  try {
    return FromUtf8(value.AsString());
  } catch (const EInput& e) {
    Refuse(field, e.what());
  }
}

// Byte fields take base64 text. The decoded bytes are returned as a std::string, which is what the
// TOldValue byte and string constructors take.
std::string BytesOf(const TFieldDefinition& field, const json::TValue& value) {
  if (!value.IsString()) Refuse(field, "base64 text expected");
  TBytes bytes;
  if (!Base64Decode(value.AsString(), bytes)) Refuse(field, "invalid base64 text");
  return std::string(bytes.begin(), bytes.end());
}

// Takes a JSON integer, or a string of integer text anywhere in the int64 range. A JSON number
// with a fraction is refused and its own text is quoted in the message.
int64_t IntegerOf(const TFieldDefinition& field, const json::TValue& value) {
  if (value.IsNumber()) {
    if (!value.IsInteger()) Refuse(field, "integer expected, found " + value.NumberText());
    return value.AsInteger();
  }
  int64_t number = 0;
  if (!value.IsString() || !ParseIntegerText(value.AsString(), INT64_MIN, INT64_MAX, number)) {
    Refuse(field, "integer expected");
  }
  return number;
}

// A JSON number is taken as a TDateTime double; a string goes through TryTextToDateTime.
// DateTimeToEngine splits the moment into days and milliseconds. A date field keeps only the days
// and a time field only the milliseconds; any other type gets both, encoded together as a
// timestamp.
TOldValue DateTimeOf(const TFieldDefinition& field, const json::TValue& value) {
  TDateTime moment;
  if (value.IsNumber()) {
    moment = TDateTime{value.AsDouble()};
  } else if (!value.IsString() || !TryTextToDateTime(value.AsString(), moment)) {
    Refuse(field, "date or time expected");
  }
  int32_t days = 0;
  int32_t msecs = 0;
  if (!DateTimeToEngine(moment, days, msecs)) Refuse(field, "the date lies outside years 1 to 9999");
  switch (field.DataType) {
    case TYPE_DATE: return TOldValue::Date(days);
    case TYPE_TIME: return TOldValue::Time(msecs);
    default: return TOldValue::TimeStamp(EncodeTimeStamp(days, msecs));
  }
}

// A value in the tool's encodings as the old-format writer takes it.
TOldValue OldValueOf(const TFieldDefinition& field, const json::TValue& value) {
  // Null is accepted for every type before the type switch. Arrays and objects are refused for
  // every type.
  if (value.IsNull()) return TOldValue::Null();
  if (value.IsArray() || value.IsObject()) Refuse(field, "a " + std::string(value.KindName()) + " is no value");
  switch (field.DataType) {
    case TYPE_ZSTRING:
      // Unicode strings are stored as UTF-16LE, so they take any UTF-8 text rather than only what
      // FromUtf8 can convert.
      if (field.SubType == SUBTYPE_UNICODE) {
        if (!value.IsString()) Refuse(field, "string expected, found " + std::string(value.KindName()));
        return TOldValue::String(Utf16LE(field, value.AsString()));
      }
      return TOldValue::String(TextOf(field, value));
    case TYPE_BOOL: {
      bool flag = false;
      if (value.IsBoolean()) {
        flag = value.AsBoolean();
      } else if (!value.IsString() || !ParseBooleanText(value.AsString(), flag)) {
        Refuse(field, "true or false expected");
      }
      // Booleans are stored as the integers 1 and 0. Text is accepted as well when
      // ParseBooleanText reads it.
      return TOldValue::Integer(flag ? 1 : 0);
    }
    case TYPE_INT16:
    case TYPE_INT32:
    case TYPE_UINT16:
    case TYPE_INT64:
      // IntegerOf would refuse a boolean too; this check gives it the message "number expected".
      if (value.IsBoolean()) Refuse(field, "number expected");
      return TOldValue::Integer(IntegerOf(field, value));
    // Besides JSON numbers, float fields take number text and the strings "NaN", "Infinity" and
    // "-Infinity", which JSON numbers cannot express.
    case TYPE_FLOAT: {
      if (value.IsBoolean()) Refuse(field, "number expected");
      if (value.IsNumber()) return TOldValue::Float(value.AsDouble());
      // By this point the value can only be a string, since null, arrays, objects, booleans and
      // numbers have already been handled.
      const std::string& text = value.AsString();
      if (text == "NaN") return TOldValue::Float(std::nan(""));
      if (text == "Infinity") return TOldValue::Float(HUGE_VAL);
      if (text == "-Infinity") return TOldValue::Float(-HUGE_VAL);
      double number = 0;
      if (!ParseFloatText(text, number)) Refuse(field, "number expected");
      return TOldValue::Float(number);
    }
    case TYPE_BCD: {
      if (value.IsBoolean()) Refuse(field, "number expected");
      // Through the decimal text, so that no binary rounding creeps in.
      int64_t fixed = 0;
      // A JSON number is passed as its own text rather than its double, so 0.1 reaches
      // ParseCurrencyText as written and comes back as a fixed-point integer.
      if (!ParseCurrencyText(value.IsNumber() ? value.NumberText() : value.AsString(), fixed)) {
        Refuse(field, "decimal number expected");
      }
      return TOldValue::BCD(fixed);
    }
    case TYPE_DATE:
    case TYPE_TIME:
    case TYPE_TIMESTAMP: return DateTimeOf(field, value);
    case TYPE_BYTES: return TOldValue::Bytes(BytesOf(field, value));
    case TYPE_VARBYTES: {
      const std::string payload = BytesOf(field, value);
      // A stored value is the 2-byte length followed by the payload, so a field of Length 10 holds
      // at most 8 bytes. A Length under 2 holds none. Testing Length first keeps the unsigned
      // subtraction from wrapping.
      if (field.Length < kVarBytesLength || payload.size() > field.Length - kVarBytesLength) {
        Refuse(field, "more bytes than the field holds");
      }
      std::string stored(kVarBytesLength, '\0');
      bytes::PutU16(reinterpret_cast<uint8_t*>(stored.data()), static_cast<uint16_t>(payload.size()));
      return TOldValue::Bytes(stored + payload);
    }
    case TYPE_BLOB:
      // The three memo subtypes take text converted by FromUtf8. Every other BLOB takes base64
      // bytes.
      if (field.SubType == SUBTYPE_MEMO || field.SubType == SUBTYPE_FMTMEMO || field.SubType == SUBTYPE_HMEMO) {
        return TOldValue::String(TextOf(field, value));
      }
      return TOldValue::Bytes(BytesOf(field, value));
    // Any type without a case here refuses every value that is not null.
    default: Refuse(field, "the field's type takes no values");
  }
}

// Builds one record with a slot per field, every slot null at first, so fields a line leaves out
// stay null. Each key is matched against the field names with SameFieldName before the two special
// keys are tried. A key that matches nothing is an error rather than being ignored.
TOldRecord RecordOf(const std::vector<TFieldDefinition>& fields, const std::string& line) {
  const json::TValue object = json::Parse(line);
  if (!object.IsObject()) throw EInput("a record is a JSON object, found " + std::string(object.KindName()));
  TOldRecord record;
  record.Values.assign(fields.size(), TOldValue::Null());
  for (const auto& [key, value] : object.Members()) {
    // The key is converted first, so a key with characters the conversion refuses fails here,
    // before any field matching.
    const std::string name = FromUtf8(key, "field name");
    size_t index = 0;
    while (index < fields.size() && !SameFieldName(fields[index].FieldName, name)) ++index;
    if (index < fields.size()) {
      record.Values[index] = OldValueOf(fields[index], value);
    } else if (key == kDeletedKey) {
      if (!value.IsBoolean()) throw EInput(std::string(kDeletedKey) + " is true or false");
      record.Deleted = value.AsBoolean();
    } else if (key == kRecordIDKey) {
      // RecordID must be a JSON integer from 1 to INT32_MAX. A string such as "5" is refused here,
      // although IntegerOf accepts one for a field.
      if (!value.IsNumber() || !value.IsInteger() || value.AsInteger() < 1 || value.AsInteger() > INT32_MAX) {
        throw EInput("RecordID is a positive integer");
      }
      record.RecordID = static_cast<int32_t>(value.AsInteger());
    } else {
      throw EInput("no field '" + key + "'");
    }
  }
  return record;
}

// Key fields name fields by number; the writer takes positions.
void RenumberKeyFields(TIndexDefinition& index, const std::map<uint16_t, uint16_t>& positions) {
  // Each field number becomes that field's 1-based position in the prepared structure. For
  // example, fields numbered 3 and 7 laid out in that order become 1 and 2. The value 0 and the
  // record-ID and record-hash numbers are left as they are, and so is a number with no position.
  for (uint16_t& number : index.KeyFields) {
    if (number == 0 || number == RECORDID_FIELD_NUM || number == RECORDHASH_FIELD_NUM) continue;
    const auto it = positions.find(number);
    if (it != positions.end()) number = it->second;
  }
}

// ApplySchema loads the schema into the table object's field and index definitions.
// PrepareTableStructure then lays them out in the engine's order. The old schema copies that field
// list and each defined index, with its key fields turned into positions.
TOldTableSchema OldSchemaOf(const TTableSchema& schema, TVORLEXTable& table) {
  ApplySchema(schema, table.FieldDefs(), table.IndexDefs());
  const TTableStructure structure = PrepareTableStructure(table.FieldDefs(), table.IndexDefs(), schema.TextIndexFields);
  if (structure.NumberOfIndexes > MAX_USER_INDEXES) throw EInput("more than 30 secondary indexes");
  std::map<uint16_t, uint16_t> positions;
  for (size_t i = 0; i < structure.FieldDefinitions.size(); ++i) {
    positions[structure.FieldDefinitions[i].FieldNum] = static_cast<uint16_t>(i + 1);
  }
  TOldTableSchema old;
  old.Fields = structure.FieldDefinitions;
  auto carried = [&](const TIndexDefinition& definition) {
    TIndexDefinition index = definition;
    RenumberKeyFields(index, positions);
    return index;
  };
  // Slot 0 holds the primary index, and a first key field of 0 means none was defined, so
  // PrimaryIndex stays unset. The text index slot is tested the same way. Secondary indexes fill
  // slots 1 to NumberOfIndexes.
  if (structure.IndexDefinitions[0].KeyFields[0] != 0) old.PrimaryIndex = carried(structure.IndexDefinitions[0]);
  for (uint8_t pos = 1; pos <= structure.NumberOfIndexes; ++pos) {
    old.SecondaryIndexes.push_back(carried(structure.IndexDefinitions[pos]));
  }
  if (structure.IndexDefinitions[TEXT_INDEX_POS].KeyFields[0] != 0) {
    old.TextIndex = carried(structure.IndexDefinitions[TEXT_INDEX_POS]);
  }
  return old;
}

// Steps run in this order: options, schema, table path, old schema, records, then the write.
// WriteEarlierFormatTable is reached only after every record line has been converted, so a bad
// line stops the run before that call.
int RunMakeOldTable(TToolContext& context) {
  const TArgs args(context.Args, {"version", "schema", "records"});
  if (args.Positional().size() != 1) throw EUsage("TABLE expected");
  const std::optional<std::string> versionText = args.Option("version");
  const std::optional<std::string> schemaPath = args.Option("schema");
  if (!versionText) throw EUsage("--version is required");
  if (!schemaPath) throw EUsage("--schema is required");
  int64_t version = 0;
  if (!ParseIntegerText(*versionText, 0, kLastEarlierFormatVersion, version)) {
    throw EUsage("--version is a format version of 0 to " + std::to_string(kLastEarlierFormatVersion));
  }
  const std::optional<std::string> recordsPath = args.Option("records");
  // Standard input can be read only once, so the schema and the records cannot both come from "-".
  if (*schemaPath == "-" && recordsPath && *recordsPath == "-") throw EUsage("only one file can be read from -");

  json::TValue document;
  try {
    document = json::Parse(ReadWholeFile(*schemaPath, context.In));
  } catch (const json::TParseError& e) {
    throw EInput(*schemaPath + ": " + e.what());
  }
  const TTableSchema schema = SchemaFromJson(document);

  const std::string path = FromUtf8(args.Positional()[0], "table path");
  std::string directory = os::ExtractFilePath(path);
  // A bare table name has no directory part and is written in the current directory.
  if (directory.empty()) directory = os::GetCurrentDir();
  const std::string tableName = os::ExtractFileName(path);
  // A path that ends in a separator has no file name, so it names no table.
  if (tableName.empty()) throw EUsage("TABLE names no table");

  // The table object here holds the definitions for OldSchemaOf; it is not opened in this file.
  std::unique_ptr<TVORLEXTable> table = TableOf(context, args.Positional()[0]);
  const TOldTableSchema oldSchema = OldSchemaOf(schema, *table);

  std::vector<TOldRecord> records;
  if (recordsPath) {
    const std::vector<std::string> lines = Lines(ReadWholeFile(*recordsPath, context.In));
    for (size_t i = 0; i < lines.size(); ++i) {
      if (Blank(lines[i])) continue;
      try {
        records.push_back(RecordOf(oldSchema.Fields, lines[i]));
      } catch (const EDatabaseError& e) {
        throw EInput("line " + std::to_string(i + 1) + ": " + ToUtf8(e.Message()));
      } catch (const std::exception& e) {
        throw EInput("line " + std::to_string(i + 1) + ": " + e.what());
      }
    }
  }

  TOldTableOptions options;
  options.Version = static_cast<uint8_t>(version);
  options.LocaleID = static_cast<uint32_t>(schema.LocaleID);
  options.Description = schema.Description;
  options.BlobBlockSize = schema.BlobBlockSize;
  options.UserMajorVersion = schema.UserMajorVersion;
  options.UserMinorVersion = schema.UserMinorVersion;
  options.Encrypted = schema.Encrypted;
  try {
    WriteEarlierFormatTable(directory, tableName, oldSchema, records, options);
  } catch (const std::invalid_argument& e) {
    // The writer's refusals of the schema, records or options become input errors, which RunTool
    // reports with EXIT_ERROR.
    throw EInput(e.what());
  }
  context.Out << records.size() << " records written in table version " << VersionToStr(options.Version)
              << "\n";
  return 0;
}

// This static object adds the command to the registry when the program starts.
const TRegisterCommand kMakeOldTable{
    {"make-old-table", "make-old-table TABLE --version N --schema FILE [--records FILE.jsonl|-]",
     "writes a table in an earlier engine format (version 0 to 5) from a schema and JSON-lines records",
     RunMakeOldTable}};

}  // namespace

}  // namespace vorlex::tool
