/*
 * Implements the named definition collections. Items report edits to their owning collection. The
 * collection calls OnUpdate at once, or, inside a BeginUpdate/EndUpdate bracket, notes the change
 * and calls OnUpdate once when the outermost bracket closes. Collections own their items and set
 * each item's back pointer on insertion, so an item's setters notify only after it has joined a
 * collection. Field definitions become dataset fields through CreateField.
 */
#include "access/defs.h"

#include <algorithm>

#include "access/dataset.h"
#include "access/dbconsts.h"
#include "access/fields.h"
#include "engine/format/fielddefs.h"

namespace vorlex {

// Each pass takes the text up to the next ";" or the end, trims it and steps past the separator; a
// trailing ";" leaves pos equal to the size, so no empty name is added for it.
std::vector<std::string> SplitFieldNames(std::string_view fields) {
  std::vector<std::string> names;
  size_t pos = 0;
  while (pos < fields.size()) {
    size_t end = fields.find(';', pos);
    if (end == std::string_view::npos) end = fields.size();
    std::string_view name = fields.substr(pos, end - pos);
    while (!name.empty() && static_cast<uint8_t>(name.front()) <= ' ') name.remove_prefix(1);
    while (!name.empty() && static_cast<uint8_t>(name.back()) <= ' ') name.remove_suffix(1);
    names.emplace_back(name);
    pos = end + 1;
  }
  return names;
}

// ---- TNamedItem ---------------------------------------------------------------------------------

void TNamedItem::SetName(std::string name) {
  FName = std::move(name);
  Changed();
}

// Searches by address rather than by name, since nothing keeps names unique; each call is linear
// in Count().
int TNamedItem::Index() const {
  if (!FCollection) return -1;
  for (int i = 0; i < FCollection->Count(); ++i) {
    if (&FCollection->ItemAt(i) == this) return i;
  }
  return -1;
}

// An item outside any collection changes silently; this is why the setters in Add, run before
// InsertDef, raise no OnUpdate.
void TNamedItem::Changed() {
  if (FCollection) FCollection->Changed();
}

// ---- TDefCollection -----------------------------------------------------------------------------

int TDefCollection::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (SameFieldName(FItems[i]->Name(), name)) return static_cast<int>(i);
  }
  return -1;
}

TNamedItem* TDefCollection::FindItem(std::string_view name) const {
  const int i = IndexOf(name);
  return i < 0 ? nullptr : FItems[static_cast<size_t>(i)].get();
}

// An EndUpdate without a matching BeginUpdate is ignored. Begin, Begin, edit, End leaves the count
// at 1 with no call; the second End brings it to 0 and calls OnUpdate once.
void TDefCollection::EndUpdate() {
  if (FUpdateCount > 0 && --FUpdateCount == 0 && FChangedInUpdate) {
    FChangedInUpdate = false;
    if (OnUpdate) OnUpdate();
  }
}

void TDefCollection::Changed() {
  if (FUpdateCount > 0) {
    FChangedInUpdate = true;
    return;
  }
  if (OnUpdate) OnUpdate();
}

// Any position outside 0..Count() appends: with three items, -1 or 7 becomes 3. The back pointer
// lets the item's later setters reach this collection.
TNamedItem& TDefCollection::InsertItem(std::unique_ptr<TNamedItem> item, int position) {
  if (position < 0 || position > Count()) position = Count();
  item->FCollection = this;
  auto it = FItems.insert(FItems.begin() + position, std::move(item));
  Changed();
  return **it;
}

// Both positions must lie in 0..Count()-1. Rotating the span carries one item: with a,b,c,d,
// Move(1, 3) gives a,c,d,b and Move(3, 1) gives a,d,b,c.
void TDefCollection::Move(int from, int to) {
  if (from == to) return;
  auto first = FItems.begin();
  if (from < to) {
    std::rotate(first + from, first + from + 1, first + to + 1);
  } else {
    std::rotate(first + to, first + from, first + from + 1);
  }
  Changed();
}

// The index must lie in 0..Count()-1; the item is freed, so references to it become invalid.
void TDefCollection::Delete(int index) {
  FItems.erase(FItems.begin() + index);
  Changed();
}

void TDefCollection::Clear() {
  FItems.clear();
  Changed();
}

// ---- TFieldDef ----------------------------------------------------------------------------------

void TFieldDef::SetFieldNo(int value) {
  FFieldNo = value;
  Changed();
}

void TFieldDef::SetDataType(TFieldType value) {
  FDataType = value;
  Changed();
}

void TFieldDef::SetSize(int value) {
  FSize = value;
  Changed();
}

void TFieldDef::SetPrecision(int value) {
  FPrecision = value;
  Changed();
}

void TFieldDef::SetAttributes(TFieldAttributes value) {
  FAttributes = value;
  Changed();
}

void TFieldDef::SetRequired(bool value) {
  // Adds or removes faRequired only, keeping the other attributes.
  SetAttributes(value ? FAttributes + faRequired : FAttributes - faRequired);
}

// Each call builds a new field owned by the dataset's field list, whose Add raises when the name
// is already taken.
TField& TFieldDef::CreateField(TDataSet& owner) const {
  if (!owner.HasFieldClass(FDataType)) DatabaseErrorFmt(SUnknownFieldType, {Name()});
  auto field = std::make_unique<TField>(Name(), FDataType, FSize);
  field->SetFieldNo(FFieldNo);
  field->SetRequired(Required());
  field->SetReadOnly(FAttributes.Contains(faReadonly));
  field->SetFixedChar(FAttributes.Contains(faFixed) || FDataType == ftFixedChar);
  return owner.Fields().Add(std::move(field));
}

// ---- TFieldDefs ---------------------------------------------------------------------------------

TFieldDef& TFieldDefs::Add(const std::string& name, TFieldType dataType, int size, bool required) {
  // The setters run before the definition joins the collection, so InsertDef alone calls Changed.
  // With two definitions present, the new one gets field number 3.
  auto def = std::make_unique<TFieldDef>();
  def->SetName(name);
  def->SetDataType(dataType);
  def->SetSize(size);
  def->SetRequired(required);
  def->SetFieldNo(Count() + 1);
  return InsertDef(std::move(def));
}

TFieldDef& TFieldDefs::AddFieldDef() { return InsertDef(std::make_unique<TFieldDef>()); }

TFieldDef& TFieldDefs::Find(std::string_view name) const {
  TFieldDef* def = FindDef(name);
  if (!def) DatabaseErrorFmt(SFieldNotFound, {name});
  return *def;
}

void TFieldDefs::Update() {
  if (DataSet()) DataSet()->InitFieldDefs();
}

// ---- TIndexDef / TIndexDefs ---------------------------------------------------------------------

void TIndexDef::SetFields(std::string value) {
  FFields = std::move(value);
  Changed();
}

void TIndexDef::SetDescFields(std::string value) {
  FDescFields = std::move(value);
  Changed();
}

void TIndexDef::SetOptions(TIndexOptions value) {
  FOptions = value;
  Changed();
}

TIndexDef& TIndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options) {
  auto def = std::make_unique<TIndexDef>();
  def->SetName(name);
  def->SetFields(fields);
  def->SetOptions(options);
  return InsertDef(std::move(def));
}

TIndexDef& TIndexDefs::AddIndexDef() { return InsertDef(std::make_unique<TIndexDef>()); }

TIndexDef& TIndexDefs::Find(std::string_view name) const {
  TIndexDef* def = FindDef(name);
  if (!def) DatabaseErrorFmt(SIndexNotFound, {name});
  return *def;
}

}  // namespace vorlex
