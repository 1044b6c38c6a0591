/*
 * Converts a table schema to and from its JSON document, and moves it between a table and its
 * definition lists. SchemaFromJson reads the document through TObjectReader, with ReadField and
 * ReadIndex each building one definition from one array element. Any bad value becomes an EInput
 * that starts with "schema: " and names a dotted place such as "fields[2].type". SchemaToJson
 * writes only keys that the reader accepts. ReadTableSchema copies the definitions and properties
 * out of a table, and ApplySchema replaces both definition lists with the schema's.
 */
#include "vorlex/schema.h"

#include <array>
#include <limits>
#include <set>

#include "access/fieldtypes.h"
#include "vorlex/command.h"

namespace vorlex::tool {

namespace {

// A name's position is its enum value: Name returns the position, callers cast it to
// TFieldCharCase or TIndexCompression, and CharCaseName and IndexCompressionName index by value,
// so the order here must follow those enums.
constexpr std::array<std::string_view, 3> kCharCaseNames = {"fcNoChange", "fcLowerCase", "fcUpperCase"};
constexpr std::array<std::string_view, 4> kCompressionNames = {"icNone", "icDuplicateByte", "icTrailingByte",
                                                               "icFull"};

// Reads the members of one object of the document, naming the place of any
// fault.
class TObjectReader {
 public:
  // Keys are checked in the constructor, so a misspelt key fails before any value is read. FValue
  // is a reference, so the reader must not outlive value.
  TObjectReader(const json::TValue& value, std::string place, std::set<std::string_view> keys)
      : FValue(value), FPlace(std::move(place)) {
    if (!value.IsObject()) Fail(FPlace, "object expected, found " + std::string(value.KindName()));
    for (const json::TMember& member : value.Members()) {
      if (!keys.count(member.first)) Fail(FPlace, "unknown key \"" + member.first + "\"");
    }
  }

  // At the document's top level the place is empty, so the message is just "schema: what";
  // otherwise Fail("fields[0]", "x") gives "schema: fields[0]: x".
  [[noreturn]] static void Fail(const std::string& place, const std::string& what) {
    throw EInput("schema: " + (place.empty() ? std::string() : place + ": ") + what);
  }

  const json::TValue* Get(std::string_view key) const { return FValue.Find(key); }
  // Joins the object's place and a key, so "fields[2]" and "type" give "fields[2].type"; at the
  // top level the result is the key alone.
  std::string Place(std::string_view key) const {
    return FPlace.empty() ? std::string(key) : FPlace + "." + std::string(key);
  }

  // A missing key is reported at the object's place, with the key named in the message, because
  // the key itself has no value to point at.
  const json::TValue& Required(std::string_view key) const {
    const json::TValue* value = Get(key);
    if (!value) Fail(FPlace, "\"" + std::string(key) + "\" is required");
    return *value;
  }

  std::string Text(std::string_view key, const std::string& fallback = {}) const {
    const json::TValue* value = Get(key);
    return value ? TextOf(*value, key) : fallback;
  }
  // Converts the UTF-8 JSON text to the engine's text; a conversion failure is raised again with
  // the key's place. For array items such as index options, the array's key serves as the place.
  std::string TextOf(const json::TValue& value, std::string_view key) const {
    if (!value.IsString()) Fail(Place(key), "string expected, found " + std::string(value.KindName()));
    try {
      return FromUtf8(value.AsString());
    } catch (const EInput& e) {
      Fail(Place(key), e.what());
    }
  }

  bool Boolean(std::string_view key, bool fallback) const {
    const json::TValue* value = Get(key);
    if (!value) return fallback;
    if (!value->IsBoolean())
      Fail(Place(key), "true or false expected, found " + std::string(value->KindName()));
    return value->AsBoolean();
  }

  // The range is checked on the 64-bit value before callers narrow it, so their static_casts
  // cannot wrap. For example, fieldNo 70000 fails against 0..65535. A non-integer JSON number such
  // as 1.5 fails as "integer expected".
  int64_t Integer(std::string_view key, int64_t fallback, int64_t min, int64_t max) const {
    const json::TValue* value = Get(key);
    if (!value) return fallback;
    if (!value->IsInteger()) Fail(Place(key), "integer expected");
    const int64_t v = value->AsInteger();
    if (v < min || v > max) {
      Fail(Place(key),
           std::to_string(v) + " is out of range " + std::to_string(min) + ".." + std::to_string(max));
    }
    return v;
  }

  // A case-sensitive exact match against the list. A missing key gives fallback, and text matching
  // no name fails.
  template <size_t N>
  size_t Name(std::string_view key, const std::array<std::string_view, N>& names, size_t fallback) const {
    const json::TValue* value = Get(key);
    if (!value) return fallback;
    const std::string text = TextOf(*value, key);
    for (size_t i = 0; i < N; ++i) {
      if (text == names[i]) return i;
    }
    Fail(Place(key), "unknown value \"" + text + "\"");
  }

 private:
  const json::TValue& FValue;
  std::string FPlace;
};

constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// Only "name" and "type" are required. The type is resolved first because the default size depends
// on it. An unknown type name and ftUnknown are both refused.
TVORLEXFieldDefData ReadField(const json::TValue& value, const std::string& place) {
  const TObjectReader r(value, place,
                        {"name", "type", "size", "required", "default", "min", "max", "description",
                         "charCase", "compression", "fieldNo"});
  TVORLEXFieldDefData data;
  data.Name = r.TextOf(r.Required("name"), "name");
  const std::string typeName = r.TextOf(r.Required("type"), "type");
  const std::optional<TFieldType> type = FieldTypeFromName(typeName);
  if (!type || *type == ftUnknown)
    TObjectReader::Fail(r.Place("type"), "unknown field type \"" + typeName + "\"");
  data.DataType = *type;
  // The size is only bounded to int32 here; whether it suits the type is left to the field
  // definition list when ApplySchema adds it.
  data.Size = static_cast<int>(r.Integer("size", DefaultFieldSize(*type), kInt32Min, kInt32Max));
  data.Required = r.Boolean("required", false);
  data.DefaultValue = r.Text("default");
  data.MinValue = r.Text("min");
  data.MaxValue = r.Text("max");
  data.Description = r.Text("description");
  data.CharCase = static_cast<TFieldCharCase>(r.Name("charCase", kCharCaseNames, fcNoChange));
  data.Compression = static_cast<uint8_t>(r.Integer("compression", 0, 0, 9));
  data.FieldNo = static_cast<int>(r.Integer("fieldNo", 0, 0, 65535));
  return data;
}

// Only "fields" is required; a missing name or descFields becomes empty text.
TVORLEXIndexDefData ReadIndex(const json::TValue& value, const std::string& place) {
  const TObjectReader r(value, place,
                        {"name", "fields", "descFields", "options", "compression", "noKeyStatistics"});
  TVORLEXIndexDefData data;
  data.Name = r.Text("name");
  data.Fields = r.TextOf(r.Required("fields"), "fields");
  data.DescFields = r.Text("descFields");
  // Every option must be a string naming a known index option. Failures for any element are
  // reported at "options" without the element's position.
  if (const json::TValue* options = r.Get("options")) {
    if (!options->IsArray()) TObjectReader::Fail(r.Place("options"), "array of option names expected");
    for (const json::TValue& option : options->Items()) {
      const std::string name = r.TextOf(option, "options");
      const std::optional<TIndexOption> parsed = IndexOptionFromName(name);
      if (!parsed) TObjectReader::Fail(r.Place("options"), "unknown index option \"" + name + "\"");
      data.Options.Include(*parsed);
    }
  }
  data.Compression = static_cast<TIndexCompression>(r.Name("compression", kCompressionNames, icNone));
  data.NoKeyStatistics = r.Boolean("noKeyStatistics", false);
  return data;
}

}  // namespace

// An out-of-range value falls back to the first name ("fcNoChange" or "icNone") instead of reading
// past the array.
std::string_view CharCaseName(TFieldCharCase value) {
  return value < kCharCaseNames.size() ? kCharCaseNames[value] : kCharCaseNames[0];
}

std::string_view IndexCompressionName(TIndexCompression value) {
  return value < kCompressionNames.size() ? kCompressionNames[value] : kCompressionNames[0];
}

// Every key is written, even when empty or at its default, so the document shows the full
// definition. Texts are converted to UTF-8, and index options are listed by name in enum order,
// from 0 up to INDEX_OPTION_COUNT.
json::TValue SchemaToJson(const TTableSchema& schema) {
  json::TValue document = json::TValue::Object();
  document.Add("localeId", schema.LocaleID);
  document.Add("indexPageSize", schema.IndexPageSize);
  document.Add("blobBlockSize", schema.BlobBlockSize);
  document.Add("description", ToUtf8(schema.Description));
  document.Add("encrypted", schema.Encrypted);
  document.Add("userMajorVersion", static_cast<int32_t>(schema.UserMajorVersion));
  document.Add("userMinorVersion", static_cast<int32_t>(schema.UserMinorVersion));
  document.Add("textIndexFields", ToUtf8(schema.TextIndexFields));
  json::TValue& fields = document.Add("fields", json::TValue::Array());
  for (const TVORLEXFieldDefData& f : schema.Fields) {
    json::TValue& field = fields.Push(json::TValue::Object());
    field.Add("name", ToUtf8(f.Name));
    field.Add("type", FieldTypeName(f.DataType));
    field.Add("size", f.Size);
    field.Add("required", f.Required);
    field.Add("default", ToUtf8(f.DefaultValue));
    field.Add("min", ToUtf8(f.MinValue));
    field.Add("max", ToUtf8(f.MaxValue));
    field.Add("description", ToUtf8(f.Description));
    field.Add("charCase", CharCaseName(f.CharCase));
    field.Add("compression", static_cast<int32_t>(f.Compression));
    field.Add("fieldNo", f.FieldNo);
  }
  json::TValue& indexes = document.Add("indexes", json::TValue::Array());
  for (const TVORLEXIndexDefData& i : schema.Indexes) {
    json::TValue& index = indexes.Push(json::TValue::Object());
    index.Add("name", ToUtf8(i.Name));
    index.Add("fields", ToUtf8(i.Fields));
    index.Add("descFields", ToUtf8(i.DescFields));
    json::TValue& options = index.Add("options", json::TValue::Array());
    for (int o = 0; o < INDEX_OPTION_COUNT; ++o) {
      const auto option = static_cast<TIndexOption>(o);
      if (i.Options.Contains(option)) options.Push(IndexOptionName(option));
    }
    index.Add("compression", IndexCompressionName(i.Compression));
    index.Add("noKeyStatistics", i.NoKeyStatistics);
  }
  return document;
}

// The document must be an object with known top-level keys. The defaults for indexPageSize and
// blobBlockSize are taken from the newly built schema, so when those keys are absent they keep
// DEFAULT_PAGE_SIZE and DEFAULT_BLOCK_SIZE.
TTableSchema SchemaFromJson(const json::TValue& document) {
  const TObjectReader r(document, "",
                        {"localeId", "indexPageSize", "blobBlockSize", "description", "encrypted",
                         "userMajorVersion", "userMinorVersion", "textIndexFields", "fields", "indexes"});
  TTableSchema schema;
  schema.LocaleID = static_cast<int32_t>(r.Integer("localeId", 0, kInt32Min, kInt32Max));
  schema.IndexPageSize =
      static_cast<int32_t>(r.Integer("indexPageSize", schema.IndexPageSize, kInt32Min, kInt32Max));
  schema.BlobBlockSize =
      static_cast<int32_t>(r.Integer("blobBlockSize", schema.BlobBlockSize, kInt32Min, kInt32Max));
  schema.Description = r.Text("description");
  schema.Encrypted = r.Boolean("encrypted", false);
  schema.UserMajorVersion = static_cast<uint16_t>(r.Integer("userMajorVersion", 0, 0, 65535));
  schema.UserMinorVersion = static_cast<uint16_t>(r.Integer("userMinorVersion", 0, 0, 65535));
  schema.TextIndexFields = r.Text("textIndexFields");
  // Without "fields" the list stays empty. Each element is read with the place "fields[i]", so a
  // fault in the third field reads "fields[2].…".
  if (const json::TValue* fields = r.Get("fields")) {
    if (!fields->IsArray()) TObjectReader::Fail("fields", "array expected");
    for (size_t i = 0; i < fields->Items().size(); ++i) {
      schema.Fields.push_back(ReadField(fields->Items()[i], "fields[" + std::to_string(i) + "]"));
    }
  }
  if (const json::TValue* indexes = r.Get("indexes")) {
    if (!indexes->IsArray()) TObjectReader::Fail("indexes", "array expected");
    for (size_t i = 0; i < indexes->Items().size(); ++i) {
      schema.Indexes.push_back(ReadIndex(indexes->Items()[i], "indexes[" + std::to_string(i) + "]"));
    }
  }
  return schema;
}

// Both definition lists are updated before they are copied. For a closed table, the index list's
// updated flag is cleared before its Update is called.
TTableSchema ReadTableSchema(TVORLEXTable& table) {
  TTableSchema schema;
  table.FieldDefs().Update();
  if (!table.Active()) table.IndexDefs().SetUpdated(false);
  table.IndexDefs().Update();
  // Fields and indexes are copied in the table's definition order.
  for (int i = 0; i < table.FieldDefs().Count(); ++i) schema.Fields.push_back(table.FieldDefs()[i].Data());
  for (int i = 0; i < table.IndexDefs().Count(); ++i) schema.Indexes.push_back(table.IndexDefs()[i].Data());
  schema.LocaleID = table.LocaleID();
  schema.IndexPageSize = table.IndexPageSize();
  schema.BlobBlockSize = table.BlobBlockSize();
  schema.Description = table.Description();
  schema.Encrypted = table.Encrypted();
  schema.UserMajorVersion = table.UserMajorVersion();
  schema.UserMinorVersion = table.UserMinorVersion();
  schema.TextIndexFields = table.TextIndexFields();
  return schema;
}

// Both lists are cleared first, so afterwards they hold exactly the schema's definitions, in its
// order. Indexes are added member by member through the list's own Add, which does the checking.
void ApplySchema(const TTableSchema& schema, TVORLEXFieldDefs& fieldDefs, TVORLEXIndexDefs& indexDefs) {
  fieldDefs.Clear();
  for (const TVORLEXFieldDefData& data : schema.Fields) fieldDefs.Add(data);
  indexDefs.Clear();
  for (const TVORLEXIndexDefData& data : schema.Indexes) {
    indexDefs.Add(data.Name, data.Fields, data.Options, data.DescFields, data.Compression,
                  data.NoKeyStatistics);
  }
}

}  // namespace vorlex::tool
