// Field objects of the dataset framework.
//
// A TField stands for one column of a dataset: its name, type, size, flags
// and the value of that column in the dataset's current record. Values are
// read and written through the dataset, which decides which record buffer is
// meant in its current state (the current record, the old values while
// editing, the record being calculated or filtered, a key buffer). A value
// is held in the kind that is native to the field's type (text for strings
// and memos, bytes for binary and BLOB fields, 32-bit integers for the small
// integer types, ...) and converted on every read and write in another kind.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "access/fieldtypes.h"

namespace vorlex {

class TDataSet;

enum TFieldKind : uint8_t {
  fkData,        // a column of the table
  fkCalculated,  // computed by the dataset's OnCalcFields handler
};

class TField {
 public:
  // A field of the given type; Size means what the type's definition says
  // (length of strings and byte fields, decimals of BCD fields).
  TField(std::string fieldName, TFieldType dataType, int size = 0, TFieldKind kind = fkData);
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  TDataSet* DataSet() const { return FDataSet; }
  const std::string& FieldName() const { return FFieldName; }
  // The name used in messages.
  const std::string& DisplayName() const { return FFieldName; }
  TFieldType DataType() const { return FDataType; }
  int Size() const { return FSize; }
  TFieldKind FieldKind() const { return FFieldKind; }
  // The engine's field number (data fields of an open dataset); 0 otherwise.
  int FieldNo() const { return FFieldNo; }
  // Position in the dataset's field list.
  int Index() const { return FIndex; }
  bool IsBlob() const { return IsBlobFieldType(FDataType); }

  bool Required() const { return FRequired; }
  void SetRequired(bool value) { FRequired = value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  // Blanks at the end of the value belong to it (fixed-length strings).
  bool FixedChar() const { return FFixedChar; }
  void SetFixedChar(bool value) { FFixedChar = value; }
  void SetSize(int value) { FSize = value; }
  void SetFieldNo(int value) { FFieldNo = value; }

  // ---- value of the current record ----
  //
  // Reading a null value gives the kind's empty value (false, 0, "", no
  // bytes). A value that cannot be shown in the asked kind raises "Cannot
  // access field '%s' as type %s"; text that does not read as the field's
  // kind raises the matching "is not a valid ..." message; a number outside
  // the type's range raises the range message. Writing requires the dataset
  // to be in a state that takes values (see TDataSet::SetFieldValue).

  bool IsNull() const;
  void Clear();

  bool AsBoolean() const;
  int32_t AsInteger() const;
  int64_t AsLargeInt() const;
  double AsFloat() const;
  TCurrency AsCurrency() const;
  TDateTime AsDateTime() const;
  // Text of any kind: numbers in decimal, Booleans "True"/"False", dates
  // "yyyy-mm-dd", times "hh:nn:ss", bytes as they are.
  std::string AsString() const;
  TBytes AsBytes() const;
  // The value in the field's native kind; null when null.
  TVariant Value() const;
  // The value before the current edit began; null while inserting.
  TVariant OldValue() const;

  void SetAsBoolean(bool value);
  void SetAsInteger(int32_t value);
  void SetAsLargeInt(int64_t value);
  void SetAsFloat(double value);
  void SetAsCurrency(TCurrency value);
  void SetAsDateTime(TDateTime value);
  void SetAsString(std::string_view value);
  void SetAsBytes(const TBytes& value);
  // Null clears the field.
  void SetValue(const TVariant& value);

  // Converts a value of any kind into the field's native kind, with the
  // field's range and size rules (strings and byte values longer than Size
  // are cut; the empty text of a non-text field is null). Raises like the
  // setters.
  TVariant ToNative(const TVariant& value) const;
  // Converts the field's native value into the asked kind.
  TVariant ConvertTo(const TVariant& native, TValueKind kind) const;

  // Called with the new value (in the native kind) before it is stored;
  // raising refuses it.
  std::function<void(TField&, const TVariant&)> OnValidate;
  // Called after a value was stored.
  std::function<void(TField&)> OnChange;

 private:
  friend class TFields;
  friend class TDataSet;

  [[noreturn]] void AccessError(TValueKind kind) const;
  TVariant Get(TValueKind kind) const;

  TDataSet* FDataSet = nullptr;
  std::string FFieldName;
  TFieldType FDataType;
  int FSize;
  TFieldKind FFieldKind;
  int FFieldNo = 0;
  int FIndex = -1;
  bool FRequired = false;
  bool FReadOnly = false;
  bool FFixedChar = false;
};

// The ordered field list of a dataset; owns its fields.
class TFields {
 public:
  explicit TFields(TDataSet* dataSet) : FDataSet(dataSet) {}
  TFields(const TFields&) = delete;
  TFields& operator=(const TFields&) = delete;

  int Count() const { return static_cast<int>(FList.size()); }
  TField& operator[](int index) const { return *FList.at(static_cast<size_t>(index)); }
  // Null when no field has the name (letter case ignored).
  TField* FindField(std::string_view name) const;
  // Raises "Field '%s' not found".
  TField& FieldByName(std::string_view name) const;

  // Appends a field; raises "Duplicate field name '%s'" when the name is taken.
  TField& Add(std::unique_ptr<TField> field);
  void Clear();

  auto begin() const { return FList.begin(); }
  auto end() const { return FList.end(); }

 private:
  TDataSet* FDataSet;
  std::vector<std::unique_ptr<TField>> FList;
};

}  // namespace vorlex
