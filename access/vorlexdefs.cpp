/*
 * Converts table definitions between the dataset's field and index definition lists and the
 * engine's fixed-size field and index descriptors, and keeps those lists in step with what a table
 * source reports. Reading decodes every descriptor into plain data, checks it, and only then
 * clears and refills the lists inside update brackets, so a failure leaves the lists unchanged.
 * Preparing a table for create or alter works the other way: it numbers new fields, orders indexes
 * with the primary first, and encodes everything into a table structure. The lists themselves are
 * changed only after encoding has succeeded. The type-mapping helpers link the two sides, and the
 * round trip is lossy for types that share one engine code.
 */
#include "access/vorlexdefs.h"

#include <algorithm>

#include "access/dbconsts.h"
#include "access/fields.h"

namespace vorlex {

namespace {

// Longest Default, Minimum, Maximum and Description text a descriptor holds.
constexpr size_t kMaxTextLength = fdef::kTextSize;

std::string Cut(const std::string& text, size_t length) {
  // Keeps at most length characters. For example, "abcdef" cut to 4 gives "abcd", and a shorter
  // text comes back whole.
  return text.substr(0, std::min(text.size(), length));
}

std::string JoinFieldNames(const std::vector<std::string>& names) {
  // Builds the semicolon-separated form that index field lists use. For example, {"A","B"} gives
  // "A;B", and an empty vector gives an empty string.
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ';';
    out += names[i];
  }
  return out;
}

// Types whose Size is the stored Length.
bool SizeIsLength(TFieldType type) {
  // Only these types use the size as a character or byte count; ftBCD uses it as a decimal count,
  // and every other type must have size 0 (see CheckTypeSize).
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
    case ftBytes:
    case ftVarBytes:
      return true;
    default:
      return false;
  }
}

void ApplyIndexData(TVORLEXIndexDef& def, const TVORLEXIndexDefData& data) {
  // Fields must be set before DescFields and options: SetFields clears ixExpression, and
  // SetDescFields with a non-empty list turns on ixDescending in the definition itself.
  def.SetName(data.Name);
  def.SetFields(data.Fields);
  def.SetDescFields(data.DescFields);
  TIndexOptions options = data.Options;
  // Keeps the ixDescending flag that SetDescFields may have just set, so that the options copied
  // from data do not wipe it out. For example, DescFields "B" with options {ixUnique} ends as
  // {ixUnique, ixDescending}.
  if (def.Options().Contains(ixDescending)) options.Include(ixDescending);
  def.SetOptions(options);
  def.SetCompression(data.Compression);
  def.SetNoKeyStatistics(data.NoKeyStatistics);
}

// Ends an update bracket of a collection when the scope ends.
class TUpdateBracket {
 public:
  // Starts the update in the constructor and ends it in the destructor, so EndUpdate also runs
  // when an exception leaves the scope.
  explicit TUpdateBracket(TDefCollection& collection) : FCollection(collection) { collection.BeginUpdate(); }
  ~TUpdateBracket() { FCollection.EndUpdate(); }
  // Copying is deleted so that one bracket can never call EndUpdate twice.
  TUpdateBracket(const TUpdateBracket&) = delete;
  TUpdateBracket& operator=(const TUpdateBracket&) = delete;

 private:
  TDefCollection& FCollection;
};

}  // namespace

// ---- type mapping -------------------------------------------------------------------------------

TEngineFieldType FieldTypeToEngine(TFieldType type) {
  // Several dataset types share one engine code, so the round trip through EngineToFieldType is
  // lossy: ftWideString comes back as ftString, ftFmtMemo as ftMemo, and the OLE and Oracle blob
  // types as ftBlob.
  switch (type) {
    case ftString:
    case ftWideString:
      return {TYPE_ZSTRING, 0};
    case ftFixedChar:
      return {TYPE_ZSTRING, SUBTYPE_FIXED};
    case ftGuid:
      return {TYPE_ZSTRING, SUBTYPE_GUID};
    case ftSmallint:
      return {TYPE_INT16, 0};
    case ftInteger:
      return {TYPE_INT32, 0};
    case ftAutoInc:
      return {TYPE_INT32, SUBTYPE_AUTOINC};
    case ftWord:
      return {TYPE_UINT16, 0};
    case ftLargeint:
      return {TYPE_INT64, 0};
    case ftBoolean:
      return {TYPE_BOOL, 0};
    case ftFloat:
      return {TYPE_FLOAT, 0};
    case ftCurrency:
      return {TYPE_FLOAT, SUBTYPE_MONEY};
    case ftBCD:
      return {TYPE_BCD, 0};
    case ftDate:
      return {TYPE_DATE, 0};
    case ftTime:
      return {TYPE_TIME, 0};
    case ftDateTime:
      return {TYPE_TIMESTAMP, 0};
    case ftBytes:
      return {TYPE_BYTES, 0};
    case ftVarBytes:
      return {TYPE_VARBYTES, 0};
    case ftMemo:
    case ftFmtMemo:
      return {TYPE_BLOB, SUBTYPE_MEMO};
    case ftGraphic:
      return {TYPE_BLOB, SUBTYPE_GRAPHIC};
    case ftBlob:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftOraClob:
      return {TYPE_BLOB, 0};
    case ftCursor:
      return {TYPE_CURSOR, 0};
    case ftADT:
      return {TYPE_ADT, 0};
    case ftArray:
      return {TYPE_ARRAY, 0};
    case ftReference:
      return {TYPE_REF, 0};
    case ftDataSet:
      return {TYPE_TABLE, 0};
    default:
      return {TYPE_UNKNOWN, 0};
  }
}

TFieldType EngineToFieldType(uint8_t dataType, uint8_t subType) {
  // The subtype decides the type before the base code does. For example, TYPE_BYTES with
  // SUBTYPE_FIXED gives ftFixedChar, and TYPE_BYTES with subtype 0 gives ftBytes.
  switch (dataType) {
    case TYPE_ZSTRING:
    case TYPE_BYTES:
    case TYPE_VARBYTES:
      if (subType == SUBTYPE_FIXED) return ftFixedChar;
      if (subType == SUBTYPE_GUID) return ftGuid;
      return dataType == TYPE_ZSTRING ? ftString : (dataType == TYPE_BYTES ? ftBytes : ftVarBytes);
    case TYPE_BLOB:
      // All three memo subtypes collapse to ftMemo.
      if (subType == SUBTYPE_MEMO || subType == SUBTYPE_FMTMEMO || subType == SUBTYPE_HMEMO) return ftMemo;
      if (subType == SUBTYPE_GRAPHIC) return ftGraphic;
      return ftBlob;
    case TYPE_INT32:
      return subType == SUBTYPE_AUTOINC ? ftAutoInc : ftInteger;
    case TYPE_UINT32:
      // Unsigned 32-bit values are shown as plain ftInteger; unsigned 64-bit ones share ftLargeint
      // with the signed type below.
      return ftInteger;
    case TYPE_FLOAT:
      return subType == SUBTYPE_MONEY ? ftCurrency : ftFloat;
    case TYPE_BCD:
      return ftBCD;
    case TYPE_INT64:
    case TYPE_UINT64:
      return ftLargeint;
    case TYPE_DATE:
      return ftDate;
    case TYPE_TIME:
      return ftTime;
    case TYPE_TIMESTAMP:
      return ftDateTime;
    case TYPE_BOOL:
      return ftBoolean;
    case TYPE_INT16:
      return ftSmallint;
    case TYPE_UINT16:
      return ftWord;
    case TYPE_ADT:
      return ftADT;
    case TYPE_ARRAY:
      return ftArray;
    case TYPE_REF:
      return ftReference;
    case TYPE_TABLE:
      return ftDataSet;
    default:
      // ReadFieldDefs skips any descriptor whose type decodes to ftUnknown.
      return ftUnknown;
  }
}

int DefaultFieldSize(TFieldType type) {
  // Gives the size a field takes when SetDataType chooses its type: string types get 20
  // characters, ftGuid the fixed GUID length, ftBCD 4 decimals, byte types 16 bytes, ftArray 10,
  // and every other type 0.
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
      return 20;
    case ftGuid:
      return TYPE_GUID_LENGTH;
    case ftBCD:
      return 4;
    case ftBytes:
    case ftVarBytes:
      return 16;
    case ftArray:
      return 10;
    default:
      return 0;
  }
}

void CheckTypeSize(TFieldType type, int size) {
  bool valid;
  // Size checks come in three groups. Length types need 1 to MAX_STRING_LENGTH, ftBCD needs 0 to
  // 32 decimals, and every other type must be exactly 0. For example, ftString with 0 fails, ftBCD
  // with 33 fails, and ftInteger with 4 fails.
  if (SizeIsLength(type)) {
    valid = size >= 1 && size <= MAX_STRING_LENGTH;
  } else if (type == ftBCD) {
    valid = size >= 0 && size <= 32;
  } else {
    valid = size == 0;
  }
  if (!valid) DatabaseError(SInvalidFieldSize);
}

// ---- TVORLEXFieldDef ----------------------------------------------------------------------------

void TVORLEXFieldDef::SetFieldNo(int value) {
  FFieldNo = value;
  Changed();
}

void TVORLEXFieldDef::SetDataType(TFieldType value) {
  // Changing the type resets the size to that type's default, so set the type before the size.
  FDataType = value;
  FSize = DefaultFieldSize(value);
  Changed();
}

void TVORLEXFieldDef::SetSize(int value) {
  // The check is skipped while the type is ftUnknown and for a size of 0, so a zero size is
  // accepted here even for string types; Add rejects it through its own CheckTypeSize call.
  if (FDataType != ftUnknown && value != 0) CheckTypeSize(FDataType, value);
  FSize = value;
  Changed();
}

void TVORLEXFieldDef::SetAttributes(TFieldAttributes value) {
  FAttributes = value;
  Changed();
}

void TVORLEXFieldDef::SetRequired(bool value) {
  // Required is not stored on its own. It is the faRequired bit of the attributes and goes through
  // SetAttributes, which raises Changed.
  SetAttributes(value ? FAttributes + faRequired : FAttributes - faRequired);
}

void TVORLEXFieldDef::SetDefaultValue(std::string value) {
  FDefaultValue = std::move(value);
  Changed();
}

void TVORLEXFieldDef::SetMinValue(std::string value) {
  FMinValue = std::move(value);
  Changed();
}

void TVORLEXFieldDef::SetMaxValue(std::string value) {
  FMaxValue = std::move(value);
  Changed();
}

void TVORLEXFieldDef::SetDescription(std::string value) {
  FDescription = std::move(value);
  Changed();
}

void TVORLEXFieldDef::SetCharCase(TFieldCharCase value) {
  FCharCase = value;
  Changed();
}

void TVORLEXFieldDef::SetCompression(uint8_t value) {
  FCompression = value;
  Changed();
}

TVORLEXFieldDefData TVORLEXFieldDef::Data() const {
  // Gives a snapshot in the shape that EncodeFieldDefinition and TVORLEXFieldDefs::Add take.
  return {FFieldNo,  Name(),    FDataType,    FSize,     Required(),  FDefaultValue,
          FMinValue, FMaxValue, FDescription, FCharCase, FCompression};
}

void TVORLEXFieldDef::Assign(const TFieldDef& source) {
  // A plain field definition has only these basic members, so the default, minimum, maximum,
  // description, case and compression values keep what they were.
  FFieldNo = source.FieldNo();
  FDataType = source.DataType();
  FSize = source.Size();
  FAttributes = source.Attributes();
  SetName(source.Name());
}

void TVORLEXFieldDef::Assign(const TVORLEXFieldDef& source) {
  // The self-check matters because members are copied one by one before SetName.
  if (&source == this) return;
  FFieldNo = source.FFieldNo;
  FSize = source.FSize;
  FDataType = source.FDataType;
  FAttributes = source.FAttributes;
  FDefaultValue = source.FDefaultValue;
  FMinValue = source.FMinValue;
  FMaxValue = source.FMaxValue;
  FDescription = source.FDescription;
  FCharCase = source.FCharCase;
  FCompression = source.FCompression;
  SetName(source.Name());
}

void TVORLEXFieldDef::AssignTo(TFieldDef& dest) const {
  // The extended values have no place in the plain definition, and the precision is always set to
  // 0.
  dest.SetFieldNo(FFieldNo);
  dest.SetName(Name());
  dest.SetDataType(FDataType);
  dest.SetSize(FSize);
  dest.SetAttributes(FAttributes);
  dest.SetPrecision(0);
}

TField& TVORLEXFieldDef::CreateField(TDataSet& owner) const {
  // Fails before anything is created when the owner has no field class for this type.
  if (!owner.HasFieldClass(FDataType)) DatabaseErrorFmt(SUnknownFieldType, {Name()});
  auto field = std::make_unique<TField>(Name(), FDataType, FSize);
  field->SetFieldNo(FFieldNo);
  field->SetRequired(Required());
  field->SetReadOnly(FAttributes.Contains(faReadonly));
  // A field is fixed-length either through the faFixed attribute or through the ftFixedChar type
  // itself.
  field->SetFixedChar(FAttributes.Contains(faFixed) || FDataType == ftFixedChar);
  // Ownership passes to the owner's field list, and the returned reference points into that list.
  return owner.Fields().Add(std::move(field));
}

// ---- TVORLEXFieldDefs ---------------------------------------------------------------------------

TVORLEXFieldDef& TVORLEXFieldDefs::Add(const TVORLEXFieldDefData& data, int insertPos) {
  if (data.Name.empty()) DatabaseError(SFieldNameMissing);
  // The definition is built on its own and joins the list only when every
  // step succeeded.
  auto def = std::make_unique<TVORLEXFieldDef>();
  def->SetName(data.Name);
  def->SetFieldNo(data.FieldNo);
  def->SetDataType(data.DataType);
  // The type is set first, which gives the default size, so this check applies to the size the
  // caller asked for. For example, ftString with size 0 fails here even though SetSize would
  // accept it.
  CheckTypeSize(data.DataType, data.Size);
  def->SetSize(data.Size);
  def->SetRequired(data.Required);
  def->SetDefaultValue(data.DefaultValue);
  def->SetMinValue(data.MinValue);
  def->SetMaxValue(data.MaxValue);
  def->SetDescription(data.Description);
  def->SetCharCase(data.CharCase);
  def->SetCompression(data.Compression);
  return InsertDef(std::move(def), insertPos);
}

TVORLEXFieldDef& TVORLEXFieldDefs::Add(const std::string& name, TFieldType dataType, int size, bool required,
                                       const std::string& defaultValue, const std::string& minValue,
                                       const std::string& maxValue, const std::string& description,
                                       TFieldCharCase charCase, uint8_t compression) {
  // A field number of 0 marks a new field; PrepareTableStructure gives it a number above the
  // highest one in use.
  return Add({0, name, dataType, size, required, defaultValue, minValue, maxValue, description, charCase,
              compression});
}

TVORLEXFieldDef& TVORLEXFieldDefs::Add(int fieldNo, const std::string& name, TFieldType dataType, int size,
                                       bool required, const std::string& defaultValue,
                                       const std::string& minValue, const std::string& maxValue,
                                       const std::string& description, TFieldCharCase charCase,
                                       uint8_t compression) {
  return Add({fieldNo, name, dataType, size, required, defaultValue, minValue, maxValue, description,
              charCase, compression});
}

TVORLEXFieldDef& TVORLEXFieldDefs::Insert(int insertPos, const std::string& name, TFieldType dataType,
                                          int size, bool required, const std::string& defaultValue,
                                          const std::string& minValue, const std::string& maxValue,
                                          const std::string& description, TFieldCharCase charCase,
                                          uint8_t compression) {
  // Same as Add with field number 0, but the definition is placed at insertPos instead of at the
  // default position.
  return Add({0, name, dataType, size, required, defaultValue, minValue, maxValue, description, charCase,
              compression},
             insertPos);
}

TVORLEXFieldDef& TVORLEXFieldDefs::Insert(int insertPos, int fieldNo, const std::string& name,
                                          TFieldType dataType, int size, bool required,
                                          const std::string& defaultValue, const std::string& minValue,
                                          const std::string& maxValue, const std::string& description,
                                          TFieldCharCase charCase, uint8_t compression) {
  return Add({fieldNo, name, dataType, size, required, defaultValue, minValue, maxValue, description,
              charCase, compression},
             insertPos);
}

// Adds a blank definition with no name or size check; the caller must fill it in before it is
// encoded.
TVORLEXFieldDef& TVORLEXFieldDefs::AddFieldDef() { return InsertDef(std::make_unique<TVORLEXFieldDef>()); }

TVORLEXFieldDef& TVORLEXFieldDefs::InsertFieldDef(int index) {
  return InsertDef(std::make_unique<TVORLEXFieldDef>(), index);
}

TVORLEXFieldDef& TVORLEXFieldDefs::Find(std::string_view name) const {
  // Fails with SFieldNotFound instead of returning null; FindDef is the lookup that may give null.
  TVORLEXFieldDef* def = FindDef(name);
  if (!def) DatabaseErrorFmt(SFieldNotFound, {name});
  return *def;
}

void TVORLEXFieldDefs::Update() {
  // Does nothing when no data set is attached; otherwise the data set re-reads the field
  // definitions.
  if (DataSet()) DataSet()->InitFieldDefs();
}

// ---- TVORLEXIndexDef ----------------------------------------------------------------------------

std::string TVORLEXIndexDef::DisplayName() const {
  // The primary index is read back with its name cleared (see ReadIndexDefs), so an unnamed
  // primary is shown as "<Primary>".
  if (Name().empty() && FOptions.Contains(ixPrimary)) return "<Primary>";
  return Name();
}

void TVORLEXIndexDef::SetFieldExpression(std::string value) {
  // Stores the text without changing ixExpression, so the options decide how it is read.
  FFieldExpression = std::move(value);
  Changed();
}

std::string TVORLEXIndexDef::Fields() const {
  // The field list and an expression share FFieldExpression, and ixExpression tells which one it
  // holds; for an expression index this gives an empty field list.
  return FOptions.Contains(ixExpression) ? std::string() : FFieldExpression;
}

void TVORLEXIndexDef::SetFields(std::string value) {
  // Setting a field list always makes the index a field index again.
  FOptions.Exclude(ixExpression);
  FFieldExpression = std::move(value);
  Changed();
}

void TVORLEXIndexDef::SetDescFields(std::string value) {
  FDescFields = std::move(value);
  // A non-empty descending list turns on ixDescending, but an empty one leaves the flag as it was.
  if (!FDescFields.empty()) FOptions.Include(ixDescending);
  Changed();
}

void TVORLEXIndexDef::SetOptions(TIndexOptions value) {
  // Turning on ixDescending with no descending list marks every key field descending. For example,
  // fields "A;B" give DescFields "A;B".
  if (value.Contains(ixDescending) && FDescFields.empty()) FDescFields = FFieldExpression;
  FOptions = value;
  Changed();
}

void TVORLEXIndexDef::SetCompression(TIndexCompression value) {
  FCompression = value;
  Changed();
}

void TVORLEXIndexDef::SetNoKeyStatistics(bool value) {
  FNoKeyStatistics = value;
  Changed();
}

TVORLEXIndexDefData TVORLEXIndexDef::Data() const {
  // Fields() is used here, so an expression index gives an empty field list in the data.
  return {Name(), Fields(), FDescFields, FOptions, FCompression, FNoKeyStatistics};
}

void TVORLEXIndexDef::Assign(const TIndexDef& source) {
  // A plain index definition has no compression or key statistics setting, so those members are
  // reset to none and false.
  FFieldExpression = source.Fields();
  FDescFields = source.DescFields();
  FOptions = source.Options();
  FCompression = icNone;
  FNoKeyStatistics = false;
  SetName(source.Name());
}

void TVORLEXIndexDef::Assign(const TVORLEXIndexDef& source) {
  if (&source == this) return;
  FFieldExpression = source.FFieldExpression;
  FDescFields = source.FDescFields;
  FOptions = source.FOptions;
  FCompression = source.FCompression;
  FNoKeyStatistics = source.FNoKeyStatistics;
  SetName(source.Name());
}

// ---- TVORLEXIndexDefs ---------------------------------------------------------------------------

TVORLEXIndexDef& TVORLEXIndexDefs::Add(const std::string& name, const std::string& fields,
                                       TIndexOptions options, const std::string& descFields,
                                       TIndexCompression compression, bool noKeyStatistics) {
  // Duplicate names are refused only here; AddIndexDef and ApplyIndexData do not check.
  if (IndexOf(name) >= 0) DatabaseErrorFmt(SDuplicateIndexName, {name});
  auto def = std::make_unique<TVORLEXIndexDef>();
  ApplyIndexData(*def, {name, fields, descFields, options, compression, noKeyStatistics});
  return InsertDef(std::move(def));
}

// Adds a blank definition with no duplicate-name check.
TVORLEXIndexDef& TVORLEXIndexDefs::AddIndexDef() { return InsertDef(std::make_unique<TVORLEXIndexDef>()); }

TVORLEXIndexDef& TVORLEXIndexDefs::Find(std::string_view name) const {
  TVORLEXIndexDef* def = FindDef(name);
  // Fails with SIndexNotFound instead of returning null.
  if (!def) DatabaseErrorFmt(SIndexNotFound, {name});
  return *def;
}

TVORLEXIndexDef* TVORLEXIndexDefs::GetIndexForFields(std::string_view fields, bool caseInsensitive) {
  // Refreshes the list from the data set first, so the search sees current indexes.
  Update();
  auto serves = [&](const TVORLEXIndexDef& def) {
    const TIndexOptions options = def.Options();
    // Descending and expression indexes never serve a plain field search; a case-insensitive
    // request also needs ixCaseInsensitive.
    if (options.Contains(ixDescending) || options.Contains(ixExpression)) return false;
    return !caseInsensitive || options.Contains(ixCaseInsensitive);
  };
  // The first pass prefers an index whose field list matches exactly under SameFieldName.
  for (int i = 0; i < Count(); ++i) {
    TVORLEXIndexDef& def = (*this)[i];
    if (serves(def) && SameFieldName(def.Fields(), fields)) return &def;
  }
  for (int i = 0; i < Count(); ++i) {
    TVORLEXIndexDef& def = (*this)[i];
    if (!serves(def)) continue;
    const std::string list = def.Fields();
    // The second pass accepts an index whose list starts with the requested fields and ends there
    // or at a separator. For example, "A;B" is served by "A;B;C" but not by "A;BX".
    if (list.size() < fields.size() ||
        !SameFieldName(std::string_view(list).substr(0, fields.size()), fields)) {
      continue;
    }
    if (list.size() == fields.size() || list[fields.size()] == ';') return &def;
  }
  return nullptr;
}

TVORLEXIndexDef& TVORLEXIndexDefs::FindIndexForFields(std::string_view fields) {
  TVORLEXIndexDef* def = GetIndexForFields(fields, false);
  // Asks for a case-sensitive match and fails with SNoIndexForFields when none is found.
  if (!def) DatabaseErrorFmt(SNoIndexForFields, {fields});
  return *def;
}

void TVORLEXIndexDefs::Update() {
  // Runs the data set's index refresh only while the list is not marked as updated; ReadIndexDefs
  // sets that mark.
  if (DataSet() && !Updated()) DataSet()->UpdateIndexDefs();
}

// ---- descriptors --------------------------------------------------------------------------------

TFieldDefinition EncodeFieldDefinition(const TVORLEXFieldDefData& data) {
  TFieldDefinition d;
  // Names and texts longer than the descriptor's limits are shortened without warning.
  d.FieldName = Cut(data.Name, MAX_FIELDNAME_SIZE);
  // Field number 0 is written as 0; PrepareTableStructure replaces it before encoding.
  d.FieldNum = static_cast<uint16_t>(data.FieldNo);
  const TEngineFieldType type = FieldTypeToEngine(data.DataType);
  d.DataType = type.DataType;
  d.SubType = type.SubType;
  if (data.DataType == ftGuid) {
    // A GUID always gets the fixed GUID length, whatever size the definition holds.
    d.Length = TYPE_GUID_LENGTH;
  } else if (SizeIsLength(data.DataType)) {
    d.Length = static_cast<uint16_t>(data.Size);
  } else if (data.DataType == ftBCD) {
    // For BCD the size means the number of decimals, so it goes into Decimals and Length keeps its
    // default.
    d.Decimals = static_cast<uint8_t>(data.Size);
  }
  d.Required = data.Required;
  d.Default = Cut(data.DefaultValue, kMaxTextLength);
  d.Minimum = Cut(data.MinValue, kMaxTextLength);
  d.Maximum = Cut(data.MaxValue, kMaxTextLength);
  d.Description = Cut(data.Description, kMaxTextLength);
  d.CharCase = static_cast<uint8_t>(data.CharCase);
  d.Compression = data.Compression;
  return d;
}

TVORLEXFieldDefData DecodeFieldDefinition(const TFieldDefinition& definition) {
  TVORLEXFieldDefData data;
  data.FieldNo = definition.FieldNum;
  data.Name = definition.FieldName;
  data.DataType = EngineToFieldType(definition.DataType, definition.SubType);
  // Takes the size from the engine code, not the decoded type, so that every type using Length
  // (fixed char and GUID included) gets it back, and BCD gets its decimals.
  switch (definition.DataType) {
    case TYPE_ZSTRING:
    case TYPE_BYTES:
    case TYPE_VARBYTES:
      data.Size = definition.Length;
      break;
    case TYPE_BCD:
      data.Size = definition.Decimals;
      break;
    default:
      data.Size = 0;
      break;
  }
  data.Required = definition.Required;
  data.DefaultValue = definition.Default;
  data.MinValue = definition.Minimum;
  data.MaxValue = definition.Maximum;
  data.Description = definition.Description;
  // The char-case and compression bytes are cast back without any range check.
  data.CharCase = static_cast<TFieldCharCase>(definition.CharCase);
  data.Compression = definition.Compression;
  return data;
}

TIndexDefinition EncodeIndexDefinition(const TVORLEXIndexDefData& data, const TFieldNumberLookup& lookup) {
  auto numberOf = [&](const std::string& name) -> uint16_t {
    // The record ID and record hash pseudo-fields get their reserved numbers without going through
    // lookup, so they need no field definition.
    if (SameFieldName(name, RECORDID_FIELD_NAME)) return RECORDID_FIELD_NUM;
    if (SameFieldName(name, RECORDHASH_FIELD_NAME)) return RECORDHASH_FIELD_NUM;
    return lookup(name);
  };
  TIndexDefinition d;
  d.IndexName = Cut(data.Name, MAX_INDEXNAME_SIZE);
  d.KeyDescending = data.Options.Contains(ixDescending);
  d.KeyCaseInsensitive = data.Options.Contains(ixCaseInsensitive);
  d.KeyUnique = data.Options.Contains(ixUnique);
  for (const std::string& name : SplitFieldNames(data.Fields)) {
    // Key fields beyond MAX_NUM_FLDSINKEY are dropped without warning.
    if (d.KeyFieldCount >= MAX_NUM_FLDSINKEY) break;
    d.KeyFields[d.KeyFieldCount++] = numberOf(name);
  }
  for (const std::string& name : SplitFieldNames(data.DescFields)) {
    // Each descending name marks every key position with the same number. A name that is not a key
    // field changes nothing, but lookup can still fail on it.
    const uint16_t number = numberOf(name);
    for (size_t k = 0; k < d.KeyFieldCount; ++k) {
      if (d.KeyFields[k] == number) d.KeyDescendingFields[k] = true;
    }
  }
  d.KeyCompressionType = static_cast<uint8_t>(data.Compression);
  d.NoKeyStatistics = data.NoKeyStatistics;
  return d;
}

TIndexDefinition EncodeIndexDefinition(const TVORLEXIndexDefData& data, const TVORLEXFieldDefs& fieldDefs) {
  return EncodeIndexDefinition(
      data, [&](std::string_view name) { return static_cast<uint16_t>(fieldDefs.Find(name).FieldNo()); });
}

TVORLEXIndexDefData DecodeIndexDefinition(const TIndexDefinition& definition, int position,
                                          const TVORLEXFieldDefs& fieldDefs) {
  auto nameOf = [&](uint16_t number) -> const std::string* {
    static const std::string recordID(RECORDID_FIELD_NAME);
    static const std::string recordHash(RECORDHASH_FIELD_NAME);
    if (number == RECORDID_FIELD_NUM) return &recordID;
    if (number == RECORDHASH_FIELD_NUM) return &recordHash;
    // Number 0 stands for an empty key position and gives no name.
    if (number == 0) return nullptr;
    // By field number rather than by position in the list: hidden fields and
    // fields of unknown type are not in the list, so positions can differ
    // from the engine's numbers.
    for (int i = 0; i < fieldDefs.Count(); ++i) {
      if (fieldDefs[i].FieldNo() == number) return &fieldDefs[i].Name();
    }
    return nullptr;
  };
  TVORLEXIndexDefData data;
  data.Name = definition.IndexName;
  // Slot 0 of the descriptors always holds the primary index.
  if (position == 0) data.Options.Include(ixPrimary);
  if (definition.KeyDescending) data.Options.Include(ixDescending);
  if (definition.KeyCaseInsensitive) data.Options.Include(ixCaseInsensitive);
  if (definition.KeyUnique) data.Options.Include(ixUnique);
  std::vector<std::string> fields, descFields;
  // Clamped so that a wrong count in the descriptor cannot read past the key arrays.
  const size_t count = std::min<size_t>(definition.KeyFieldCount, MAX_NUM_FLDSINKEY);
  for (size_t k = 0; k < count; ++k) {
    const std::string* name = nameOf(definition.KeyFields[k]);
    // Key fields whose number matches no known field are left out of both lists.
    if (!name) continue;
    fields.push_back(*name);
    if (definition.KeyDescendingFields[k]) descFields.push_back(*name);
  }
  data.Fields = JoinFieldNames(fields);
  data.DescFields = JoinFieldNames(descFields);
  data.Compression = static_cast<TIndexCompression>(definition.KeyCompressionType);
  data.NoKeyStatistics = definition.NoKeyStatistics;
  return data;
}

// ---- reading definitions ------------------------------------------------------------------------

void AddFieldDefinition(const TVORLEXFieldDefData& data, TFieldDefs& plainDefs, TVORLEXFieldDefs& fieldDefs) {
  fieldDefs.Add(data);
  TFieldDef& plain =
      plainDefs.Add(data.Name, data.DataType, data.Size, data.Required && data.DataType != ftAutoInc);
  plain.SetFieldNo(data.FieldNo);
}

void AddIndexDefinition(const TVORLEXIndexDefData& data, TVORLEXIndexDefs& indexDefs) {
  ApplyIndexData(indexDefs.AddIndexDef(), data);
}

void ReadFieldDefs(const TDefinitionSource& source, TFieldDefs& plainDefs, TVORLEXFieldDefs& fieldDefs) {
  // Everything is read and checked before the lists change, so that a
  // failure leaves them as they were.
  std::vector<TVORLEXFieldDefData> list;
  const uint16_t count = source.FieldCount();
  // Field numbers start at 1. The n != 0 test ends the loop when ++n wraps past 65535, so a count
  // of 65535 cannot loop forever.
  for (uint16_t n = 1; n <= count && n != 0; ++n) {
    const TFieldDefinition definition = source.FieldDefinition(n);
    // Hidden fields and fields of unknown type are left out, so list positions and engine numbers
    // can differ.
    if (definition.Hidden) continue;
    TVORLEXFieldDefData data = DecodeFieldDefinition(definition);
    if (data.DataType == ftUnknown) continue;
    // A missing name or a bad size throws here, before the lists are touched.
    if (data.Name.empty()) DatabaseError(SFieldNameMissing);
    CheckTypeSize(data.DataType, data.Size);
    list.push_back(std::move(data));
  }
  {
    // Both brackets close before SetUpdated runs, in the reverse order from how they were opened.
    TUpdateBracket plainBracket(plainDefs);
    TUpdateBracket bracket(fieldDefs);
    plainDefs.Clear();
    fieldDefs.Clear();
    for (const TVORLEXFieldDefData& data : list) AddFieldDefinition(data, plainDefs, fieldDefs);
  }
  // Marks both lists as current, so an Update call will not re-read them.
  plainDefs.SetUpdated(true);
  fieldDefs.SetUpdated(true);
}

std::string ReadIndexDefs(const TDefinitionSource& source, const TVORLEXFieldDefs& fieldDefs,
                          TVORLEXIndexDefs& indexDefs) {
  std::vector<TVORLEXIndexDefData> list;
  // Slot 0 is the primary and the secondary indexes follow, so count + 1 definitions are read.
  const uint8_t count = std::min(source.IndexCount(), MAX_USER_INDEXES);
  for (uint8_t position = 0; position <= count; ++position) {
    TVORLEXIndexDefData data = DecodeIndexDefinition(source.IndexDefinition(position), position, fieldDefs);
    // The primary's stored name is cleared, so DisplayName shows it as "<Primary>".
    if (position == 0) data.Name.clear();
    list.push_back(std::move(data));
  }
  // The text index has its own slot and is not added to the index list; only its field list is
  // returned to the caller.
  std::string textIndexFields =
      DecodeIndexDefinition(source.IndexDefinition(TEXT_INDEX_POS), TEXT_INDEX_POS, fieldDefs).Fields;
  {
    TUpdateBracket bracket(indexDefs);
    indexDefs.Clear();
    for (const TVORLEXIndexDefData& data : list) AddIndexDefinition(data, indexDefs);
  }
  indexDefs.SetUpdated(true);
  return textIndexFields;
}

void InitTableFieldDefs(std::string_view tableName, const TDefinitionSourceFactory& openSource,
                        TFieldDefs& plainDefs, TVORLEXFieldDefs& fieldDefs) {
  // Fails before the source is opened when no table name is given.
  if (tableName.empty()) DatabaseError(SNoTableName);
  // The source is opened for this call only and released when the function returns or throws.
  const std::unique_ptr<TDefinitionSource> source = openSource();
  ReadFieldDefs(*source, plainDefs, fieldDefs);
}

void UpdateTableIndexDefs(const TDefinitionSourceFactory& openSource, TVORLEXFieldDefs& fieldDefs,
                          TVORLEXIndexDefs& indexDefs, std::string& textIndexFields) {
  // Does nothing while the index list is marked current.
  if (indexDefs.Updated()) return;
  // The fields are refreshed first, because decoding turns key field numbers into names from the
  // field list.
  fieldDefs.Update();
  const std::unique_ptr<TDefinitionSource> source = openSource();
  textIndexFields = ReadIndexDefs(*source, fieldDefs, indexDefs);
}

// ---- preparing definitions for create and alter -------------------------------------------------

void CheckForEmptyFieldDefs(const TDataSet& dataSet, TVORLEXFieldDefs& fieldDefs) {
  // Fills the list only when it is empty, and never changes a list that already has entries.
  if (fieldDefs.Count() > 0) return;
  // Persistent fields come first and only data fields are taken from them; the plain field
  // definitions are the fallback when that gives nothing.
  if (!dataSet.DefaultFields()) {
    for (const auto& field : dataSet.Fields()) {
      if (field->FieldKind() != fkData) continue;
      fieldDefs.Add(field->FieldNo(), field->FieldName(), field->DataType(), field->Size(),
                    field->Required());
    }
  }
  if (fieldDefs.Count() > 0) return;
  const TFieldDefs& plainDefs = dataSet.FieldDefs();
  for (int i = 0; i < plainDefs.Count(); ++i) {
    const TFieldDef& def = plainDefs[i];
    fieldDefs.Add(def.FieldNo(), def.Name(), def.DataType(), def.Size(), def.Required());
  }
}

TTableStructure PrepareTableStructure(TVORLEXFieldDefs& fieldDefs, TVORLEXIndexDefs& indexDefs,
                                      const std::string& textIndexFields) {
  // Everything is worked out first; the lists change only at the end, when
  // nothing can fail any more.
  int primaryPos = -1;
  for (int i = 0; i < indexDefs.Count(); ++i) {
    if (!indexDefs[i].Options().Contains(ixPrimary)) continue;
    // More than one index marked ixPrimary is refused before any numbering work is done.
    if (primaryPos >= 0) DatabaseError(SOnlyOnePrimaryIndex);
    primaryPos = i;
  }

  // New fields are numbered after the highest number in use, in list order.
  int highest = 0;
  for (int i = 0; i < fieldDefs.Count(); ++i) highest = std::max(highest, fieldDefs[i].FieldNo());
  std::vector<int> numbers;
  numbers.reserve(static_cast<size_t>(fieldDefs.Count()));
  for (int i = 0; i < fieldDefs.Count(); ++i) {
    // For example, numbers [3, 0, 5, 0] give a highest of 5 and become [3, 6, 5, 7].
    numbers.push_back(fieldDefs[i].FieldNo() == 0 ? ++highest : fieldDefs[i].FieldNo());
  }

  TTableStructure structure;
  for (int i = 0; i < fieldDefs.Count(); ++i) {
    TVORLEXFieldDefData data = fieldDefs[i].Data();
    data.FieldNo = numbers[static_cast<size_t>(i)];
    structure.FieldDefinitions.push_back(EncodeFieldDefinition(data));
  }

  // Looks fields up by position in the list and uses the planned numbers, because new fields still
  // hold 0 at this point.
  const TFieldNumberLookup lookup = [&](std::string_view name) -> uint16_t {
    const int i = fieldDefs.IndexOf(name);
    if (i < 0) DatabaseErrorFmt(SFieldNotFound, {name});
    return static_cast<uint16_t>(numbers[static_cast<size_t>(i)]);
  };

  std::vector<const TVORLEXIndexDef*> order;
  if (primaryPos >= 0) order.push_back(&indexDefs[primaryPos]);
  for (int i = 0; i < indexDefs.Count(); ++i) {
    if (i != primaryPos) order.push_back(&indexDefs[i]);
  }
  // With no primary, slot 0 stays as a default descriptor and the secondary indexes start at 1.
  size_t slot = primaryPos >= 0 ? 0 : 1;
  for (const TVORLEXIndexDef* def : order) {
    const TIndexDefinition encoded = EncodeIndexDefinition(def->Data(), lookup);
    // Indexes past the last user slot are still encoded, so a missing field still raises an error,
    // but they are not stored.
    if (slot <= MAX_USER_INDEXES) structure.IndexDefinitions[slot] = encoded;
    ++slot;
  }
  // Counts every index except the primary, capped at 255.
  const size_t secondaries = primaryPos >= 0 ? order.size() - 1 : order.size();
  structure.NumberOfIndexes = static_cast<uint8_t>(std::min<size_t>(secondaries, UINT8_MAX));
  // The text index is always written with full compression and key statistics turned off, and an
  // empty text field list gives it no key fields.
  structure.IndexDefinitions[TEXT_INDEX_POS] =
      EncodeIndexDefinition({std::string(TEXT_INDEX_NAME), textIndexFields, {}, {}, icFull, true}, lookup);

  {
    TUpdateBracket bracket(fieldDefs);
    for (int i = 0; i < fieldDefs.Count(); ++i) {
      // Only now, with all encoding done, are the planned numbers written into the new fields.
      if (fieldDefs[i].FieldNo() == 0) fieldDefs[i].SetFieldNo(numbers[static_cast<size_t>(i)]);
    }
  }
  // Moves the primary to the front of the list, so its position matches the slot it was encoded
  // into.
  if (primaryPos > 0) indexDefs.Move(primaryPos, 0);
  return structure;
}

}  // namespace vorlex
