// Field and index definitions of VORLEX tables as the table component shows
// them: the collections TVORLEXFieldDefs and TVORLEXIndexDefs, the mapping
// between the framework's field types and the engine's stored type codes,
// and the conversion between definitions and the engine's stored field and
// index descriptors (TFieldDefinition, TIndexDefinition).
//
// Reading definitions back from a table goes through a TDefinitionSource,
// which yields the table's stored descriptors (from the table's open cursor
// or from a temporary one opened for the purpose). Preparing definitions for
// creating or restructuring a table (field numbering, primary index first,
// the "Sys Text" descriptor) is PrepareTableStructure.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "access/dataset.h"
#include "access/defs.h"
#include "access/fieldtypes.h"
#include "engine/format/fielddefs.h"
#include "engine/format/indexdefs.h"

namespace vorlex {

enum TFieldCharCase : uint8_t { fcNoChange, fcLowerCase, fcUpperCase };
enum TIndexCompression : uint8_t { icNone, icDuplicateByte, icTrailingByte, icFull };

// Names of the two pseudo-fields that index field lists may name; matched
// without regard to letter case.
inline constexpr std::string_view RECORDID_FIELD_NAME = "RecordID";
inline constexpr std::string_view RECORDHASH_FIELD_NAME = "RecordHash";

// ---- type mapping -------------------------------------------------------------------------------

struct TEngineFieldType {
  uint8_t DataType = TYPE_UNKNOWN;
  uint8_t SubType = 0;
};

// The engine type and subtype a field of the type is stored with; TYPE_UNKNOWN
// for types the engine does not store.
TEngineFieldType FieldTypeToEngine(TFieldType type);
// The framework type of a stored type and subtype; ftUnknown for codes that
// have none (such fields are left out of the definitions).
TFieldType EngineToFieldType(uint8_t dataType, uint8_t subType);
// The Size a new definition of the type gets.
int DefaultFieldSize(TFieldType type);
// Raises "Invalid field size" unless the size suits the type: 1..512 for
// strings, GUIDs and byte fields, 0..32 for BCD, 0 for every other type.
void CheckTypeSize(TFieldType type, int size);

// ---- one field definition -----------------------------------------------------------------------

// Everything a field definition says, as passed to and from the engine.
struct TVORLEXFieldDefData {
  int FieldNo = 0;
  std::string Name;
  TFieldType DataType = ftUnknown;
  int Size = 0;
  bool Required = false;
  std::string DefaultValue;
  std::string MinValue;
  std::string MaxValue;
  std::string Description;
  TFieldCharCase CharCase = fcNoChange;
  uint8_t Compression = 0;

  bool operator==(const TVORLEXFieldDefData&) const = default;
};

class TVORLEXFieldDef : public TNamedItem {
 public:
  TVORLEXFieldDef() = default;

  // 0 for a field the table does not have yet.
  int FieldNo() const { return FFieldNo; }
  void SetFieldNo(int value);
  TFieldType DataType() const { return FDataType; }
  // Also replaces Size by the type's default size.
  void SetDataType(TFieldType value);
  int Size() const { return FSize; }
  // Checked against the type when both are non-zero.
  void SetSize(int value);
  TFieldAttributes Attributes() const { return FAttributes; }
  void SetAttributes(TFieldAttributes value);
  bool Required() const { return FAttributes.Contains(faRequired); }
  void SetRequired(bool value);
  const std::string& DefaultValue() const { return FDefaultValue; }
  void SetDefaultValue(std::string value);
  const std::string& MinValue() const { return FMinValue; }
  void SetMinValue(std::string value);
  const std::string& MaxValue() const { return FMaxValue; }
  void SetMaxValue(std::string value);
  const std::string& Description() const { return FDescription; }
  void SetDescription(std::string value);
  TFieldCharCase CharCase() const { return FCharCase; }
  void SetCharCase(TFieldCharCase value);
  // 0 = none; 1..9 the compression level of a BLOB field.
  uint8_t Compression() const { return FCompression; }
  void SetCompression(uint8_t value);

  TVORLEXFieldDefData Data() const;

  // From a plain definition: field number, name, type, size and attributes;
  // the texts stay as they are.
  void Assign(const TFieldDef& source);
  // Everything.
  void Assign(const TVORLEXFieldDef& source);
  // Field number, name, type, size and attributes; precision 0.
  void AssignTo(TFieldDef& dest) const;

  // The dataset's field object for the definition (added to the dataset):
  // size, name, field number, required flag, read-only flag (faReadonly),
  // fixed-length flag (faFixed or ftFixedChar). Raises "Field '%s' is of an
  // unknown type" when the dataset has no field class for the type.
  TField& CreateField(TDataSet& owner) const;

 private:
  int FFieldNo = 0;
  int FSize = 0;
  TFieldType FDataType = ftUnknown;
  TFieldAttributes FAttributes;
  std::string FDefaultValue;
  std::string FMinValue;
  std::string FMaxValue;
  std::string FDescription;
  TFieldCharCase FCharCase = fcNoChange;
  uint8_t FCompression = 0;
};

class TVORLEXFieldDefs : public TTypedDefCollection<TVORLEXFieldDef> {
 public:
  using TTypedDefCollection::TTypedDefCollection;

  // Append or insert a definition (FieldNo 0 unless given). The name must
  // not be empty ("Field name missing") and the size must suit the type
  // ("Invalid field size"); on a failure the collection is unchanged.
  TVORLEXFieldDef& Add(const std::string& name, TFieldType dataType, int size = 0, bool required = false,
                       const std::string& defaultValue = {}, const std::string& minValue = {},
                       const std::string& maxValue = {}, const std::string& description = {},
                       TFieldCharCase charCase = fcNoChange, uint8_t compression = 0);
  TVORLEXFieldDef& Add(int fieldNo, const std::string& name, TFieldType dataType, int size = 0,
                       bool required = false, const std::string& defaultValue = {},
                       const std::string& minValue = {}, const std::string& maxValue = {},
                       const std::string& description = {}, TFieldCharCase charCase = fcNoChange,
                       uint8_t compression = 0);
  TVORLEXFieldDef& Insert(int insertPos, const std::string& name, TFieldType dataType, int size = 0,
                          bool required = false, const std::string& defaultValue = {},
                          const std::string& minValue = {}, const std::string& maxValue = {},
                          const std::string& description = {}, TFieldCharCase charCase = fcNoChange,
                          uint8_t compression = 0);
  TVORLEXFieldDef& Insert(int insertPos, int fieldNo, const std::string& name, TFieldType dataType,
                          int size = 0, bool required = false, const std::string& defaultValue = {},
                          const std::string& minValue = {}, const std::string& maxValue = {},
                          const std::string& description = {}, TFieldCharCase charCase = fcNoChange,
                          uint8_t compression = 0);
  // All attributes of data, checked like Add.
  TVORLEXFieldDef& Add(const TVORLEXFieldDefData& data, int insertPos = -1);

  // An empty definition.
  TVORLEXFieldDef& AddFieldDef();
  TVORLEXFieldDef& InsertFieldDef(int index);

  // Raises "Field '%s' not found".
  TVORLEXFieldDef& Find(std::string_view name) const;

  // Re-reads the definitions from the owning dataset's table.
  void Update();
};

// ---- one index definition -----------------------------------------------------------------------

struct TVORLEXIndexDefData {
  std::string Name;
  std::string Fields;
  std::string DescFields;
  TIndexOptions Options;
  TIndexCompression Compression = icNone;
  bool NoKeyStatistics = false;

  bool operator==(const TVORLEXIndexDefData&) const = default;
};

class TVORLEXIndexDef : public TNamedItem {
 public:
  TVORLEXIndexDef() = default;

  // "<Primary>" for the unnamed primary index.
  std::string DisplayName() const override;

  // The stored field list, whatever the options.
  const std::string& FieldExpression() const { return FFieldExpression; }
  void SetFieldExpression(std::string value);
  // The key fields separated by ";"; empty for an expression index. Setting
  // them makes the index a field index (drops ixExpression).
  std::string Fields() const;
  void SetFields(std::string value);
  // The key fields that sort descending; setting a non-empty list adds
  // ixDescending.
  const std::string& DescFields() const { return FDescFields; }
  void SetDescFields(std::string value);
  // Options with ixDescending and no descending fields make every key field
  // descending (DescFields := Fields).
  TIndexOptions Options() const { return FOptions; }
  void SetOptions(TIndexOptions value);
  TIndexCompression Compression() const { return FCompression; }
  void SetCompression(TIndexCompression value);
  bool NoKeyStatistics() const { return FNoKeyStatistics; }
  void SetNoKeyStatistics(bool value);

  TVORLEXIndexDefData Data() const;

  // From a plain definition: name, fields, descending fields and options;
  // compression icNone, key statistics kept (NoKeyStatistics false).
  void Assign(const TIndexDef& source);
  // Everything.
  void Assign(const TVORLEXIndexDef& source);

 private:
  std::string FFieldExpression;
  std::string FDescFields;
  TIndexOptions FOptions;
  TIndexCompression FCompression = icNone;
  bool FNoKeyStatistics = false;
};

class TVORLEXIndexDefs : public TTypedDefCollection<TVORLEXIndexDef> {
 public:
  using TTypedDefCollection::TTypedDefCollection;

  // Raises "Duplicate index name '%s'" when the name is taken (letter case
  // ignored). Sets the fields, the descending fields, then the options (with
  // ixDescending when the descending fields brought it), compression and the
  // statistics flag.
  TVORLEXIndexDef& Add(const std::string& name, const std::string& fields, TIndexOptions options,
                       const std::string& descFields = {}, TIndexCompression compression = icNone,
                       bool noKeyStatistics = false);
  TVORLEXIndexDef& AddIndexDef();

  // Raises "Index '%s' not found".
  TVORLEXIndexDef& Find(std::string_view name) const;

  // The index that serves a field list, after bringing the collection up to
  // date: first an index whose fields are exactly the list, else one whose
  // fields start with the list followed by ";" (letter case ignored in both).
  // Indexes with ixDescending or ixExpression never serve; with
  // caseInsensitive only indexes with ixCaseInsensitive do. Null when none.
  TVORLEXIndexDef* GetIndexForFields(std::string_view fields, bool caseInsensitive);
  // Case-sensitive; raises "No index for fields '%s'" when there is none.
  TVORLEXIndexDef& FindIndexForFields(std::string_view fields);

  // Re-reads the definitions from the owning dataset's table unless the
  // collection is up to date.
  void Update();
};

// ---- descriptors --------------------------------------------------------------------------------

// A new descriptor: name (cut to 60 characters), number, type, subtype,
// Length or Decimals from Size (Length 38 for GUIDs), Required, the four
// texts (each cut to 100 characters), case and compression; every other
// member zero for the engine to fill in.
TFieldDefinition EncodeFieldDefinition(const TVORLEXFieldDefData& data);
// The definition a stored descriptor describes; DataType ftUnknown when its
// type has no framework type.
TVORLEXFieldDefData DecodeFieldDefinition(const TFieldDefinition& definition);

// Finds the engine field number of a field name; raises when there is none.
using TFieldNumberLookup = std::function<uint16_t(std::string_view name)>;

// A new index descriptor: name (cut to 60), KeyDescending, KeyCaseInsensitive
// and KeyUnique from the options, the key fields (RecordID 65535, RecordHash
// 65534, other fields by their number; at most 128), the descending flag of
// every key position whose field is among the descending fields, compression
// and statistics flag. KeySize stays 0 for the engine to compute. Field
// numbers are those of fieldDefs (unknown names raise "Field '%s' not found").
TIndexDefinition EncodeIndexDefinition(const TVORLEXIndexDefData& data, const TVORLEXFieldDefs& fieldDefs);
TIndexDefinition EncodeIndexDefinition(const TVORLEXIndexDefData& data, const TFieldNumberLookup& lookup);
// The definition stored at an index position (0 is the primary index). Key
// fields are named after the definition in fieldDefs with that field number;
// numbers without a definition are left out.
TVORLEXIndexDefData DecodeIndexDefinition(const TIndexDefinition& definition, int position,
                                          const TVORLEXFieldDefs& fieldDefs);

// ---- reading definitions from a table -----------------------------------------------------------

// The stored descriptors of one table.
class TDefinitionSource {
 public:
  virtual ~TDefinitionSource() = default;
  virtual uint16_t FieldCount() const = 0;
  // Descriptor n, 1..FieldCount().
  virtual TFieldDefinition FieldDefinition(uint16_t n) const = 0;
  // Number of secondary indexes.
  virtual uint8_t IndexCount() const = 0;
  // Descriptor at a position 0..IndexCount() or 31.
  virtual TIndexDefinition IndexDefinition(uint8_t position) const = 0;
};

// Gives access to the descriptors for as long as the returned object lives
// (the table's open cursor, or a temporary one closed when it is freed).
using TDefinitionSourceFactory = std::function<std::unique_ptr<TDefinitionSource>()>;

// Appends a decoded definition to both field lists (Required false in the
// plain list for auto-increment fields).
void AddFieldDefinition(const TVORLEXFieldDefData& data, TFieldDefs& plainDefs, TVORLEXFieldDefs& fieldDefs);
// Appends a decoded index definition.
void AddIndexDefinition(const TVORLEXIndexDefData& data, TVORLEXIndexDefs& indexDefs);

// Replaces both field lists by the table's fields, leaving out hidden fields
// and fields of unknown type, and marks them up to date.
void ReadFieldDefs(const TDefinitionSource& source, TFieldDefs& plainDefs, TVORLEXFieldDefs& fieldDefs);
// Replaces the index list by the indexes at positions 0..IndexCount (the
// first is the primary index) and marks it up to date. Returns the field
// list of the full-text index at position 31.
std::string ReadIndexDefs(const TDefinitionSource& source, const TVORLEXFieldDefs& fieldDefs,
                          TVORLEXIndexDefs& indexDefs);

// What the table component's InitFieldDefs does: raises "Missing table name"
// for an empty name, otherwise reads the field lists through a source that
// lives for the duration.
void InitTableFieldDefs(std::string_view tableName, const TDefinitionSourceFactory& openSource,
                        TFieldDefs& plainDefs, TVORLEXFieldDefs& fieldDefs);
// What the table component's UpdateIndexDefs does: nothing when the index
// list is up to date; otherwise updates the field definitions first and
// reads the index list. textIndexFields receives the full-text field list.
void UpdateTableIndexDefs(const TDefinitionSourceFactory& openSource, TVORLEXFieldDefs& fieldDefs,
                          TVORLEXIndexDefs& indexDefs, std::string& textIndexFields);

// ---- preparing definitions for create and alter -------------------------------------------------

// Fills an empty definition list from the dataset's persistent data fields,
// else from its plain definition list.
void CheckForEmptyFieldDefs(const TDataSet& dataSet, TVORLEXFieldDefs& fieldDefs);

// The descriptors handed to the engine's create and alter operations.
struct TTableStructure {
  std::vector<TFieldDefinition> FieldDefinitions;
  // 0 the primary index (all zero for the automatic one), 1..NumberOfIndexes
  // the secondary indexes, 31 the full-text index.
  std::array<TIndexDefinition, INDEX_SLOT_COUNT> IndexDefinitions{};
  // Secondary indexes asked for. More than fit (30) are counted but not
  // stored, so that the engine refuses them.
  uint8_t NumberOfIndexes = 0;
};

// Prepares the definitions for creating or restructuring a table:
//  - every field definition with FieldNo 0 gets the next number after the
//    highest one, in list order (written back into the list);
//  - the primary index definition moves to the front (raises "Only one
//    primary index allowed per table" when more than one has ixPrimary);
//  - field and index definitions are encoded; without a primary definition
//    position 0 stays all zero (the engine's automatic primary index) and
//    the definitions take positions 1 on;
//  - position 31 holds "Sys Text" over textIndexFields (full compression,
//    no key statistics).
// Nothing in the lists changes when it raises.
TTableStructure PrepareTableStructure(TVORLEXFieldDefs& fieldDefs, TVORLEXIndexDefs& indexDefs,
                                      const std::string& textIndexFields);

}  // namespace vorlex
