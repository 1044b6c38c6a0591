// An in-memory dataset for the framework's tests: rows of values kept in the
// order of their first column (an integer key, unique), with a cursor that
// behaves like a table cursor (cracks before the first and after the last
// row) and counters of the hooks the framework called.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "access/dataset.h"
#include "access/dbconsts.h"

namespace vorlex::test {

// Each record buffer holds one kSlot-byte slot per column. The key buffer is kept apart from the
// record buffers, so typing a key in set-key state leaves the current record untouched.
class TMemTable : public TDataSet {
 public:
  // Each column becomes one field definition on open; Size and Required are passed on as given,
  // and ReadOnly adds faReadonly.
  struct TColumn {
    std::string Name;
    TFieldType Type;
    int Size = 0;
    bool Required = false;
    bool ReadOnly = false;
  };
  using TRow = std::vector<TVariant>;

  explicit TMemTable(std::vector<TColumn> columns) : FColumns(std::move(columns)) {}
  // Calling Close here runs while the derived object is still whole, so it reaches this class's
  // overrides, which a base destructor could no longer call.
  ~TMemTable() override { Close(); }

  // Rows in key order; tests may fill them while the table is closed.
  std::vector<TRow> Rows;
  // ReadOnlyTable is what CanModify reports; FailOpen makes InternalOpen throw before any state is
  // set.
  bool ReadOnlyTable = false;
  bool FailOpen = false;
  // The key typed in set-key state and kept by Post.
  TRow Key;

  // Hook calls.
  int Closes = 0;
  int Edits = 0;
  int Cancels = 0;
  int Refreshes = 0;
  int SetToRecords = 0;

  // The row is padded or cut to the column count and inserted after any row with an equal key,
  // which keeps Rows sorted. Column 0 must hold an int32_t, or std::get throws bad_variant_access.
  // A duplicate key is accepted here, though InternalPost refuses one.
  void AddRow(TRow row) {
    row.resize(FColumns.size());
    Rows.insert(std::upper_bound(Rows.begin(), Rows.end(), row, KeyLess), std::move(row));
  }
  // A linear search by key gives null when the key is absent; the pointer goes into Rows, so any
  // insert or erase makes it invalid.
  const TRow* RowByKey(int32_t key) const {
    for (const TRow& r : Rows) {
      if (std::get<int32_t>(r[0]) == key) return &r;
    }
    return nullptr;
  }

  // Enters set-key state over an empty key buffer.
  void SetKey() {
    // Browse mode is checked first. The key buffer is then sized to a full record, so every column
    // has a slot before GetActiveRecBuf routes field writes to it in dsSetKey state.
    CheckBrowseMode();
    FKeyBuffer.Data.assign(GetRecordSize(), 0);
    SetState(dsSetKey);
  }

  bool CanModify() const override { return !ReadOnlyTable; }

 protected:
  // Each column's slot holds a kind byte, then either the raw value or a length byte followed by
  // up to 62 bytes of text or data.
  static constexpr size_t kSlot = 64;

  // Definitions are built from the columns only while the list is empty, so a reopen keeps the
  // existing ones. The cursor starts on the crack before the first row.
  void InternalOpen() override {
    if (FailOpen) DatabaseError("Cannot open the table");
    if (FieldDefs().Count() == 0) {
      for (const TColumn& c : FColumns) {
        TFieldDef& def = FieldDefs().Add(c.Name, c.Type, c.Size, c.Required);
        if (c.ReadOnly) def.SetAttributes(def.Attributes() + faReadonly);
      }
    }
    FOpen = true;
    FPos = -1;
  }
  void InternalClose() override {
    FOpen = false;
    ++Closes;
  }
  bool IsCursorOpen() const override { return FOpen; }
  size_t GetRecordSize() const override { return FColumns.size() * kSlot; }

  // FPos runs from -1 (before the first row) to the row count (after the last). gmNext and gmPrior
  // step from there and stop on the matching crack at either end, and gmCurrent fails on a crack.
  // For example, with 3 rows and FPos 3, gmPrior moves to 2. RecordNumber is 1-based.
  TGetResult GetRecord(TRecordBuffer& buffer, TGetMode mode, bool) override {
    const int n = static_cast<int>(Rows.size());
    switch (mode) {
      case gmCurrent:
        if (FPos < 0 || FPos >= n) return grError;
        break;
      case gmNext:
        if (FPos + 1 >= n) {
          FPos = n;
          return grEOF;
        }
        ++FPos;
        break;
      case gmPrior: {
        // std::min makes a step back from the after-last crack land on the last row; from -1 the
        // result is negative and the cursor stays before the first row.
        const int p = std::min(FPos, n) - 1;
        if (p < 0) {
          FPos = -1;
          return grBOF;
        }
        FPos = p;
        break;
      }
    }
    Fill(buffer, Rows[static_cast<size_t>(FPos)]);
    buffer.RecordNumber = FPos + 1;
    return grOK;
  }
  // First and Last only place the cursor on a crack, so a later gmNext or gmPrior reaches the
  // first or last row.
  void InternalFirst() override { FPos = -1; }
  void InternalLast() override { FPos = static_cast<int>(Rows.size()); }
  // A bookmark is the 4-byte key that Fill writes. An unknown key leaves the cursor on the
  // after-last crack, and if keys repeat, the last match wins.
  void InternalGotoBookmark(const TBookmark& bookmark) override {
    int32_t key;
    std::memcpy(&key, bookmark.data(), 4);
    FPos = static_cast<int>(Rows.size());
    for (size_t i = 0; i < Rows.size(); ++i) {
      if (std::get<int32_t>(Rows[i][0]) == key) FPos = static_cast<int>(i);
    }
  }
  void InternalSetToRecord(const TRecordBuffer& buffer) override {
    ++SetToRecords;
    InternalGotoBookmark(buffer.Bookmark);
  }

  // FieldNo is 1-based and the slot index 0-based; the result tells the caller whether the field
  // holds a value.
  bool GetFieldData(const TField& field, const TRecordBuffer& buffer, TVariant& value) override {
    value = Decode(buffer, static_cast<size_t>(field.FieldNo() - 1));
    return !VarIsNull(value);
  }
  void SetFieldData(const TField& field, TRecordBuffer& buffer, const TVariant& value) override {
    Encode(buffer, static_cast<size_t>(field.FieldNo() - 1), value);
  }

  void InternalInitRecord(TRecordBuffer& buffer) override { buffer.Data.assign(GetRecordSize(), 0); }
  // The current row is reloaded into the active buffer, so FPos must be on a row; Rows.at throws
  // on a crack.
  void InternalEdit() override {
    ++Edits;
    Fill(ActiveBuffer(), Rows.at(static_cast<size_t>(FPos)));
  }
  // Post reads every slot back into a row, requires a key, and refuses a key that another row
  // already holds. In edit state the old row is found through the key in the buffer's bookmark; it
  // is removed and the new row is inserted in key order, so a changed key moves the record and the
  // cursor follows it. Every refusal is raised before Rows changes.
  void InternalPost() override {
    TRow row(FColumns.size());
    for (size_t i = 0; i < FColumns.size(); ++i) row[i] = Decode(ActiveBuffer(), i);
    if (VarIsNull(row[0])) DatabaseError("Key missing");
    const int32_t key = std::get<int32_t>(row[0]);
    auto at = Rows.end();
    if (State() == dsEdit) {
      int32_t oldKey;
      std::memcpy(&oldKey, ActiveBuffer().Bookmark.data(), 4);
      at = std::find_if(Rows.begin(), Rows.end(),
                        [&](const TRow& r) { return std::get<int32_t>(r[0]) == oldKey; });
      if (key != oldKey && RowByKey(key)) DatabaseError("Key violation");
    } else if (RowByKey(key)) {
      DatabaseError("Key violation");
    }
    if (at != Rows.end()) Rows.erase(at);
    auto it = Rows.insert(std::upper_bound(Rows.begin(), Rows.end(), row, KeyLess), row);
    FPos = static_cast<int>(it - Rows.begin());
  }
  void InternalCancel() override { ++Cancels; }
  void InternalDelete() override { Rows.erase(Rows.begin() + FPos); }
  void InternalRefresh() override { ++Refreshes; }
  // Copies the typed key out of the separate key buffer into Key, one value per column.
  void InternalPostKey() override {
    Key.assign(FColumns.size(), std::monostate{});
    for (size_t i = 0; i < FColumns.size(); ++i) Key[i] = Decode(FKeyBuffer, i);
  }
  // Only the first column, the key, counts as indexed.
  bool IsIndexField(const TField& field) const override { return field.FieldNo() == 1; }
  int64_t GetRecordCount() override { return static_cast<int64_t>(Rows.size()); }
  // In set-key state, field reads and writes go to the key buffer instead of the record.
  TRecordBuffer* GetActiveRecBuf() override {
    return State() == dsSetKey ? &FKeyBuffer : TDataSet::GetActiveRecBuf();
  }

 private:
  // Compares keys only; both rows must hold an int32_t in column 0.
  static bool KeyLess(const TRow& a, const TRow& b) {
    return std::get<int32_t>(a[0]) < std::get<int32_t>(b[0]);
  }

  // Every slot is rewritten, then the key is copied as the 4-byte bookmark that
  // InternalGotoBookmark and InternalPost read back.
  void Fill(TRecordBuffer& buffer, const TRow& row) const {
    buffer.Data.assign(GetRecordSize(), 0);
    for (size_t i = 0; i < row.size(); ++i) Encode(buffer, i, row[i]);
    const int32_t key = std::get<int32_t>(row[0]);
    buffer.Bookmark.resize(4);
    std::memcpy(buffer.Bookmark.data(), &key, 4);
  }

  // Slot layout: kind byte, then the value (numbers copied as they are in
  // memory; text and bytes with a length byte).
  static void Encode(TRecordBuffer& buffer, size_t column, const TVariant& value) {
    // The slot is cleared first so that no bytes of a longer earlier value remain. The kind byte
    // is the variant's alternative index, which Decode reads as a TValueKind, so the two orders
    // must match.
    uint8_t* p = buffer.Data.data() + column * kSlot;
    std::memset(p, 0, kSlot);
    p[0] = static_cast<uint8_t>(value.index());
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, TBytes>) {
            // Text and bytes longer than 62 bytes are cut to fit behind the kind and length bytes.
            const size_t n = std::min<size_t>(v.size(), kSlot - 2);
            p[1] = static_cast<uint8_t>(n);
            std::memcpy(p + 2, v.data(), n);
          } else if constexpr (!std::is_same_v<T, std::monostate>) {
            // Fixed-size values are copied raw and must fit in the 63 bytes after the kind byte.
            std::memcpy(p + 1, &v, sizeof v);
          }
        },
        value);
  }
  static TVariant Decode(const TRecordBuffer& buffer, size_t column) {
    const uint8_t* p = buffer.Data.data() + column * kSlot;
    // get copies sizeof(v) bytes from after the kind byte; its argument only picks the type to
    // read.
    auto get = [&](auto v) {
      std::memcpy(&v, p + 1, sizeof v);
      return TVariant(v);
    };
    switch (static_cast<TValueKind>(p[0])) {
      case TValueKind::Null:
        return std::monostate{};
      case TValueKind::Boolean:
        return get(false);
      case TValueKind::Integer:
        return get(int32_t{0});
      case TValueKind::LargeInt:
        return get(int64_t{0});
      case TValueKind::Float:
        return get(0.0);
      case TValueKind::Currency:
        return get(TCurrency{});
      case TValueKind::DateTime:
        return get(TDateTime{});
      case TValueKind::String:
        return std::string(reinterpret_cast<const char*>(p + 2), p[1]);
      case TValueKind::Bytes:
        return TBytes(p + 2, p + 2 + p[1]);
    }
    // A kind byte outside TValueKind reads as null.
    return std::monostate{};
  }

  std::vector<TColumn> FColumns;
  bool FOpen = false;
  int FPos = -1;
  TRecordBuffer FKeyBuffer;
};

}  // namespace vorlex::test
