/*
 * Writes and reads the demo's tables from a TTableDesign and rows of values by field name.
 * WriteTable picks the path by format version. The current format goes through TVORLEXTable: any
 * old table is deleted, the new one is created from the design, then AppendRows fills it. An
 * earlier format goes through WriteOld, which turns the same definitions into the engine's field
 * and index structures and converts every value with OldValueOf for WriteEarlierFormatTable.
 * AddDefinitions is the one place a design becomes field and index definitions, so both paths and
 * CreateTable lay tables out alike, and ReadRows gives back rows in the shape WriteTable takes.
 */
#include "demo/DemoTables.h"

#include <optional>
#include <stdexcept>

#include "access/vorlexdefs.h"
#include "access/vorlextb.h"
#include "access/vorlexfileformats.h"

namespace vorlex::demo {

namespace {

// Every table object here is pointed at its directory and table name through this before it is
// created, opened or deleted.
void Bind(TVORLEXTable& table, const std::string& database, const std::string& name) {
  table.SetDatabaseName(database);
  table.SetTableName(name);
}

void AddDefinitions(TVORLEXTable& table, const TTableDesign& design) {
  for (const TFieldDesign& f : design.Fields) table.FieldDefs().Add(f.Name, f.Type, f.Size);
  // The primary key goes in as an unnamed primary, unique index before any secondary one, which is
  // why WriteOld finds it at index position 0. An empty key adds no index and leaves the engine's
  // automatic one.
  if (!design.PrimaryKey.empty()) table.IndexDefs().Add("", design.PrimaryKey, {ixPrimary, ixUnique});
  for (const TIndexDesign& i : design.Indexes) table.IndexDefs().Add(i.Name, i.Fields, i.Options);
}

[[noreturn]] void Refuse(const TTableDesign& design, const TFieldDefinition& field, const char* what) {
  throw std::invalid_argument(design.Name + "." + field.FieldName + ": " + what);
}

// Only a TDateTime counts as a date; any other kind, text included, gives no value, which
// OldValueOf then refuses.
std::optional<TDateTime> DateOf(const TVariant& value) {
  if (const TDateTime* d = std::get_if<TDateTime>(&value)) return *d;
  return std::nullopt;
}

// Kinds are tried in the order double, currency, 32-bit integer, 64-bit integer; any other kind
// (text, bool, null) throws.
double NumberOf(const TVariant& value) {
  if (const double* d = std::get_if<double>(&value)) return *d;
  if (const TCurrency* c = std::get_if<TCurrency>(&value)) return CurrencyToFloat(*c);
  if (const int32_t* i = std::get_if<int32_t>(&value)) return *i;
  if (const int64_t* l = std::get_if<int64_t>(&value)) return static_cast<double>(*l);
  throw std::invalid_argument("number expected");
}

int64_t IntegerOf(const TVariant& value) {
  if (const int32_t* i = std::get_if<int32_t>(&value)) return *i;
  if (const int64_t* l = std::get_if<int64_t>(&value)) return *l;
  // A bool counts as 1 or 0, so TYPE_BOOL fields take true and false through the integer writer.
  if (const bool* b = std::get_if<bool>(&value)) return *b ? 1 : 0;
  throw std::invalid_argument("integer expected");
}

// A value as the earlier-format writer takes it for a field of the engine
// type the field is stored with.
TOldValue OldValueOf(const TTableDesign& design, const TFieldDefinition& field, const TVariant& value) {
  // A null value is written as null for any field type, before the type is looked at.
  if (VarIsNull(value)) return TOldValue::Null();
  try {
    switch (field.DataType) {
      case TYPE_ZSTRING:
        if (const std::string* s = std::get_if<std::string>(&value)) return TOldValue::String(*s);
        Refuse(design, field, "text expected");
      case TYPE_BOOL:
      case TYPE_INT16:
      case TYPE_INT32:
      case TYPE_UINT16:
      // The five integer-like types all go through IntegerOf, so each takes a bool, an int32_t or
      // an int64_t.
      case TYPE_INT64: return TOldValue::Integer(IntegerOf(value));
      case TYPE_FLOAT: return TOldValue::Float(NumberOf(value));
      case TYPE_BCD: {
        TCurrency fixed;
        if (const TCurrency* c = std::get_if<TCurrency>(&value))
          fixed = *c;
        else if (!TryFloatToCurrency(NumberOf(value), fixed))
          Refuse(design, field, "amount out of range");
        return TOldValue::BCD(fixed.Value);
      }
      case TYPE_DATE:
      case TYPE_TIME:
      case TYPE_TIMESTAMP: {
        const std::optional<TDateTime> moment = DateOf(value);
        int32_t days = 0, msecs = 0;
        // DateTimeToEngine splits the moment into a day count and milliseconds; a date field keeps
        // only the days, a time field only the milliseconds, a timestamp both through
        // EncodeTimeStamp.
        if (!moment || !DateTimeToEngine(*moment, days, msecs)) Refuse(design, field, "date expected");
        if (field.DataType == TYPE_DATE) return TOldValue::Date(days);
        if (field.DataType == TYPE_TIME) return TOldValue::Time(msecs);
        return TOldValue::TimeStamp(EncodeTimeStamp(days, msecs));
      }
      case TYPE_BLOB:
        if (const std::string* s = std::get_if<std::string>(&value)) return TOldValue::String(*s);
        if (const TBytes* b = std::get_if<TBytes>(&value)) return TOldValue::Bytes(*b);
        Refuse(design, field, "text or bytes expected");
      default: Refuse(design, field, "type the demo does not write");
    }
  } catch (const std::invalid_argument& e) {
    // Errors thrown by NumberOf and IntegerOf carry no names, so they are rethrown here with the
    // table and field in front.
    throw std::invalid_argument(design.Name + "." + field.FieldName + ": " + e.what());
  }
}

void WriteOld(const std::string& database, const TTableDesign& design, const std::vector<TRow>& rows, int version) {
  TVORLEXTable table;
  AddDefinitions(table, design);
  // The engine's own structure preparation turns the definitions into numbered fields and
  // positioned indexes, here with an empty string as its last argument.
  const TTableStructure structure = PrepareTableStructure(table.FieldDefs(), table.IndexDefs(), std::string());
  // Fields are numbered from 1 in list order, so key fields already name
  // the positions the writer takes.
  TOldTableSchema schema;
  schema.Fields = structure.FieldDefinitions;
  // Position 0 holds the primary index; it is copied only when its first key field names a field
  // (fields count from 1, so 0 names none). Positions 1 to NumberOfIndexes are the secondary
  // indexes.
  if (structure.IndexDefinitions[0].KeyFields[0] != 0) schema.PrimaryIndex = structure.IndexDefinitions[0];
  for (uint8_t pos = 1; pos <= structure.NumberOfIndexes; ++pos)
    schema.SecondaryIndexes.push_back(structure.IndexDefinitions[pos]);

  std::vector<TOldRecord> records;
  records.reserve(rows.size());
  for (const TRow& row : rows) {
    for (const auto& [name, value] : row)
      if (!design.Field(name)) throw std::invalid_argument(design.Name + ": no field " + name);
    TOldRecord record;
    for (const TFieldDefinition& f : schema.Fields) {
      auto it = row.find(f.FieldName);
      // Values go in the order of schema.Fields, one per field; a field absent from the row is
      // written as null.
      record.Values.push_back(it == row.end() ? TOldValue::Null() : OldValueOf(design, f, it->second));
    }
    records.push_back(std::move(record));
  }
  TOldTableOptions options;
  // WriteTable calls this only for a version IsEarlierFormatVersion accepts, which is then
  // narrowed to a byte.
  options.Version = static_cast<uint8_t>(version);
  WriteEarlierFormatTable(database, design.Name, schema, records, options);
}

}  // namespace

// Linear search by exact name: the first field of that name, or null when there is none.
const TFieldDesign* TTableDesign::Field(const std::string& name) const {
  for (const TFieldDesign& f : Fields)
    if (f.Name == name) return &f;
  return nullptr;
}

int CurrentFormatVersion() { return vorlex::CurrentFormatVersion(); }

void WriteTable(const std::string& database, const TTableDesign& design, const std::vector<TRow>& rows,
                int version) {
  // Earlier formats are handled first; any version other than the current one is refused before a
  // file is touched.
  if (IsEarlierFormatVersion(version)) return WriteOld(database, design, rows, version);
  if (version != vorlex::CurrentFormatVersion())
    throw std::invalid_argument(design.Name + ": no engine format " + std::to_string(version));
  {
    TVORLEXTable table;
    Bind(table, database, design.Name);
    // An existing table of that name is deleted first, so the write replaces it.
    if (table.Exists()) table.DeleteTable();
    AddDefinitions(table, design);
    table.CreateTable(0, 1, 0, false, "", "", 4096, 512, 0, "", std::nullopt, "", "");
  }
  AppendRows(database, design.Name, rows);
}

void CreateTable(const std::string& database, const std::string& name, const std::vector<TFieldDesign>& columns,
                 const std::string& primaryKey, const std::vector<std::pair<std::string, std::string>>& secondary) {
  TTableDesign design{name, columns, primaryKey, {}};
  for (const auto& [index, fields] : secondary) design.Indexes.push_back({index, fields, {}});
  TVORLEXTable table;
  Bind(table, database, name);
  AddDefinitions(table, design);
  // Unlike WriteTable, nothing existing is deleted first, and the secondary indexes get no
  // options.
  table.CreateTable(0, 1, 0, false, "", "", 4096, 512, 0, "", std::nullopt, "", "");
}

void AppendRows(const std::string& database, const std::string& name, const std::vector<TRow>& rows) {
  // With no rows the table is never opened.
  if (rows.empty()) return;
  TVORLEXTable table;
  Bind(table, database, name);
  table.Open();
  for (const TRow& row : rows) {
    table.Append();
    for (const auto& [field, value] : row) table.FieldByName(field).SetValue(value);
    // Each row is posted on its own; fields the row does not name keep whatever Append gave them.
    table.Post();
  }
  table.Close();
}

std::vector<TRow> ReadRows(const std::string& database, const std::string& name) {
  TVORLEXTable table;
  Bind(table, database, name);
  table.Open();
  std::vector<TRow> rows;
  for (table.First(); !table.Eof(); table.Next()) {
    TRow row;
    for (const auto& field : table.Fields()) {
      TVariant value = field->Value();
      // Null values are left out of the row, matching TRow's rule that a missing field is null, so
      // the rows read can be handed back to WriteTable.
      if (!VarIsNull(value)) row[field->FieldName()] = std::move(value);
    }
    rows.push_back(std::move(row));
  }
  table.Close();
  return rows;
}

}  // namespace vorlex::demo
