// The tables of the item table rebuild over the engine's table component.
#include "driver/CostosTables.h"

#include <algorithm>

#include "access/vorlexdb.h"
#include "access/vorlextb.h"
#include "driver/TablaDriver.h"
#include "engine/platform/osfile.h"

namespace vorlex {

namespace {

// The components that tables of one TCostosTables hold at the moment.
using TEnUso = std::vector<const TVORLEXTable*>;

// The name without the data file's extension: the steps name tables either
// way, and the engine would take the extension of a new name as part of it.
std::string SinExtension(const std::string& name) {
  // Strips the data file's extension from the end of the name, matching it by os::SameName; if the
  // extension is ".DAT", "SFixedOrigen0001.DAT" becomes "SFixedOrigen0001" and "SFixedOrigen0001"
  // stays as it is.
  const std::string& extension = Engine().TableDataExtension();
  // The name must be longer than the extension, so a name that is only the extension is returned
  // whole rather than emptied.
  if (!extension.empty() && name.size() > extension.size() &&
      os::SameName(std::string_view(name).substr(name.size() - extension.size()), extension))
    return name.substr(0, name.size() - extension.size());
  return name;
}

class TComponenteCostosTable : public TCostosTable {
 public:
  TComponenteCostosTable(std::shared_ptr<TVORLEXTable> table, std::shared_ptr<TEnUso> enUso,
                         std::string databaseName, std::string tableName)
      : FTable(std::move(table)),
        FEnUso(std::move(enUso)),
        FDatabaseName(std::move(databaseName)),
        FTableName(std::move(tableName)) {
    // Marks the component as held, so Table() gives it to no other table until this table's
    // destructor takes it off the list.
    FEnUso->push_back(FTable.get());
  }
  // Drops a pending record, closes and lets the component go.
  ~TComponenteCostosTable() override {
    // Close can raise from the engine, and a destructor must not throw; the error is swallowed so
    // that the component is still taken off the in-use list.
    try {
      Close();
    } catch (...) {
    }
    // Only one entry is erased, matching the single push made by the constructor.
    auto it = std::find(FEnUso->begin(), FEnUso->end(), FTable.get());
    if (it != FEnUso->end()) FEnUso->erase(it);
  }
  TComponenteCostosTable(const TComponenteCostosTable&) = delete;
  TComponenteCostosTable& operator=(const TComponenteCostosTable&) = delete;

  void Open() override {
    // Reopening first closes what this table opened, then binds the component again, since another
    // table may have bound it to a different table meanwhile.
    Close();
    VincularComponente(*FTable, FDatabaseName, FTableName);
    FTable->Open();
    FOpened = true;
  }
  void Close() override {
    // Only what this table opened: the component may serve another user
    // once this one is done with it.
    if (!FOpened) return;
    FOpened = false;
    FTable->Close();
  }

  void First() override { FTable->First(); }
  void Next() override { FTable->Next(); }
  bool Eof() override { return FTable->Eof(); }
  int64_t RecordCount() override { return FTable->RecordCount(); }

  // CheckActive makes Fields on a closed table raise instead of returning an empty list.
  std::vector<TCostosField> Fields() override {
    FTable->CheckActive();
    std::vector<TCostosField> fields;
    for (const auto& field : FTable->Fields()) fields.push_back({field->FieldName(), field->DataType()});
    return fields;
  }
  TVariant GetValue(const std::string& FieldName) override { return FTable->FieldByName(FieldName).Value(); }
  void SetValue(const std::string& FieldName, const TVariant& Value) override {
    FTable->FieldByName(FieldName).SetValue(Value);
  }

  TBytes ReadBlob(const std::string& FieldName, size_t MaxBytes) override {
    TVORLEXBlobStream stream(FTable->FieldByName(FieldName), bmRead);
    // The request is capped at INT32_MAX and then at the stream's size; asking 2307 bytes of a
    // 624-byte BLOB gives a 624-byte buffer.
    const int64_t wanted = static_cast<int64_t>(std::min<size_t>(MaxBytes, INT32_MAX));
    const int64_t size = std::min<int64_t>(stream.Size(), wanted);
    TBytes bytes(static_cast<size_t>(std::max<int64_t>(size, 0)));
    size_t have = 0;
    while (have < bytes.size()) {
      const int64_t got = stream.Read(bytes.data() + have, static_cast<int64_t>(bytes.size() - have));
      // A read that returns nothing or fails ends the loop; the resize then trims the buffer to
      // the bytes actually read.
      if (got <= 0) break;
      have += static_cast<size_t>(got);
    }
    bytes.resize(have);
    return bytes;
  }
  void WriteBlob(const std::string& FieldName, const TBytes& Bytes) override {
    EscribirBlob(FTable->FieldByName(FieldName), Bytes);
  }

  void Insert() override { FTable->Insert(); }
  void Edit() override { FTable->Edit(); }
  void Post() override { FTable->Post(); }

 private:
  std::shared_ptr<TVORLEXTable> FTable;
  std::shared_ptr<TEnUso> FEnUso;
  std::string FDatabaseName;
  std::string FTableName;
  bool FOpened = false;
};

class TComponenteCostosTables : public TCostosTables {
 public:
  explicit TComponenteCostosTables(std::vector<std::shared_ptr<TVORLEXTable>*> components)
      : FComponentes(std::move(components)) {}

  std::unique_ptr<TCostosTable> Table(const std::string& DatabaseName,
                                      const std::string& TableName) override {
    std::shared_ptr<TVORLEXTable> component;
    // Slots are tried in order, and an empty slot gets a component before the check, so every slot
    // up to the one chosen ends up filled.
    for (std::shared_ptr<TVORLEXTable>* slot : FComponentes) {
      if (!*slot) *slot = std::make_shared<TVORLEXTable>();
      if (std::find(FEnUso->begin(), FEnUso->end(), slot->get()) == FEnUso->end()) {
        component = *slot;
        break;
      }
    }
    // When every slot is held, the table gets a component that no slot keeps; it is released when
    // the table drops it.
    if (!component) component = std::make_shared<TVORLEXTable>();
    return std::make_unique<TComponenteCostosTable>(std::move(component), FEnUso, DatabaseName, TableName);
  }

  void CopyTable(const std::string& DatabaseName, const std::string& TableName,
                 const std::string& NewName) override {
    // A local component is used so that tables already open on the slot components are left
    // undisturbed.
    TVORLEXTable table;
    VincularComponente(table, DatabaseName, TableName);
    // An empty database: the copy goes to the table's own directory.
    table.CopyTable(std::string(), SinExtension(NewName));
  }

  void EmptyTable(const std::string& DatabaseName, const std::string& TableName) override {
    TVORLEXTable table;
    VincularComponente(table, DatabaseName, TableName);
    table.EmptyTable();
  }

  void RenameTable(const std::string& DatabaseName, const std::string& TableName,
                   const std::string& NewName) override {
    TVORLEXTable table;
    VincularComponente(table, DatabaseName, TableName);
    table.RenameTable(SinExtension(NewName));
  }

 private:
  std::vector<std::shared_ptr<TVORLEXTable>*> FComponentes;
  // Each table keeps a shared pointer to this list, so the list stays valid for tables that
  // outlive this object.
  std::shared_ptr<TEnUso> FEnUso = std::make_shared<TEnUso>();
};

}  // namespace

std::shared_ptr<TCostosTables> MakeCostosTables(std::vector<std::shared_ptr<TVORLEXTable>*> Components) {
  return std::make_shared<TComponenteCostosTables>(std::move(Components));
}

}  // namespace vorlex
