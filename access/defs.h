// Definition collections of the dataset framework: named items with
// case-insensitive lookup, begin/end-update brackets and an "updated" flag
// that says the collection reflects the table on disk; and the plain field
// and index definition lists every dataset keeps.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "access/fieldtypes.h"

namespace vorlex {

class TDataSet;
class TField;
class TDefCollection;

// Splits a list of field names at ";" and trims blanks and control
// characters around each name. "A; B" gives "A" and "B"; "A;" gives "A";
// "A;;B" gives "A", "" and "B"; "" gives nothing.
std::vector<std::string> SplitFieldNames(std::string_view fields);

// ---- named items and their collections ----------------------------------------------------------

class TNamedItem {
 public:
  virtual ~TNamedItem() = default;
  TNamedItem(const TNamedItem&) = delete;
  TNamedItem& operator=(const TNamedItem&) = delete;

  const std::string& Name() const { return FName; }
  void SetName(std::string name);
  // The name shown for the item.
  virtual std::string DisplayName() const { return FName; }
  // Position in the owning collection; -1 for an item outside any.
  int Index() const;
  TDefCollection* Collection() const { return FCollection; }

 protected:
  TNamedItem() = default;
  // Tells the collection that the item changed.
  void Changed();

 private:
  friend class TDefCollection;
  TDefCollection* FCollection = nullptr;
  std::string FName;
};

// A collection of named items owned by it. The updated flag says that the
// collection reflects the table on disk; reading the definitions sets it,
// and the owner clears it when the table may have changed (editing the
// collection does not). OnUpdate is called after every change; inside a
// BeginUpdate/EndUpdate bracket once at the end.
class TDefCollection {
 public:
  explicit TDefCollection(TDataSet* dataSet) : FDataSet(dataSet) {}
  virtual ~TDefCollection() = default;
  TDefCollection(const TDefCollection&) = delete;
  TDefCollection& operator=(const TDefCollection&) = delete;

  TDataSet* DataSet() const { return FDataSet; }
  int Count() const { return static_cast<int>(FItems.size()); }
  // -1 when no item has the name (letter case ignored).
  int IndexOf(std::string_view name) const;

  bool Updated() const { return FUpdated; }
  void SetUpdated(bool value) { FUpdated = value; }

  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();

  // Removes and frees the item at a position.
  void Delete(int index);
  // Moves the item at position from to position to; the others keep their order.
  void Move(int from, int to);
  void Clear();

  // Called when the collection or one of its items changed.
  void Changed();
  std::function<void()> OnUpdate;

 protected:
  TNamedItem& ItemAt(int index) const { return *FItems.at(static_cast<size_t>(index)); }
  TNamedItem* FindItem(std::string_view name) const;
  // Takes over an item at a position (-1 or Count() appends).
  TNamedItem& InsertItem(std::unique_ptr<TNamedItem> item, int position = -1);

 private:
  friend class TNamedItem;
  TDataSet* FDataSet;
  std::vector<std::unique_ptr<TNamedItem>> FItems;
  int FUpdateCount = 0;
  bool FChangedInUpdate = false;
  bool FUpdated = false;
};

// Typed access to a collection whose items are all of one class.
template <typename Item>
class TTypedDefCollection : public TDefCollection {
 public:
  using TDefCollection::TDefCollection;

  Item& operator[](int index) const { return static_cast<Item&>(ItemAt(index)); }
  Item& Items(int index) const { return (*this)[index]; }
  // Null when absent.
  Item* FindDef(std::string_view name) const { return static_cast<Item*>(FindItem(name)); }

 protected:
  Item& InsertDef(std::unique_ptr<Item> item, int position = -1) {
    return static_cast<Item&>(InsertItem(std::move(item), position));
  }
};

// ---- plain field definitions --------------------------------------------------------------------

class TFieldDef : public TNamedItem {
 public:
  TFieldDef() = default;

  int FieldNo() const { return FFieldNo; }
  void SetFieldNo(int value);
  TFieldType DataType() const { return FDataType; }
  void SetDataType(TFieldType value);
  int Size() const { return FSize; }
  void SetSize(int value);
  int Precision() const { return FPrecision; }
  void SetPrecision(int value);
  TFieldAttributes Attributes() const { return FAttributes; }
  void SetAttributes(TFieldAttributes value);
  bool Required() const { return FAttributes.Contains(faRequired); }
  void SetRequired(bool value);

  // The dataset's field object for the definition: size, name, field number,
  // required and read-only flags, and the fixed-length flag for faFixed or
  // ftFixedChar. Raises "Field '%s' is of an unknown type" when the dataset
  // has no field class for the type. The field is added to the dataset.
  TField& CreateField(TDataSet& owner) const;

 private:
  int FFieldNo = 0;
  TFieldType FDataType = ftUnknown;
  int FSize = 0;
  int FPrecision = 0;
  TFieldAttributes FAttributes;
};

class TFieldDefs : public TTypedDefCollection<TFieldDef> {
 public:
  using TTypedDefCollection::TTypedDefCollection;

  // Appends a definition; the field number is its position from 1.
  TFieldDef& Add(const std::string& name, TFieldType dataType, int size = 0, bool required = false);
  TFieldDef& AddFieldDef();
  // Raises "Field '%s' not found".
  TFieldDef& Find(std::string_view name) const;
  // Re-reads the definitions through the owning dataset.
  void Update();
};

// ---- plain index definitions --------------------------------------------------------------------

class TIndexDef : public TNamedItem {
 public:
  TIndexDef() = default;

  const std::string& Fields() const { return FFields; }
  void SetFields(std::string value);
  const std::string& DescFields() const { return FDescFields; }
  void SetDescFields(std::string value);
  TIndexOptions Options() const { return FOptions; }
  void SetOptions(TIndexOptions value);

 private:
  std::string FFields;
  std::string FDescFields;
  TIndexOptions FOptions;
};

class TIndexDefs : public TTypedDefCollection<TIndexDef> {
 public:
  using TTypedDefCollection::TTypedDefCollection;

  TIndexDef& Add(const std::string& name, const std::string& fields, TIndexOptions options);
  TIndexDef& AddIndexDef();
  // Raises "Index '%s' not found".
  TIndexDef& Find(std::string_view name) const;
};

}  // namespace vorlex
