/*
 * Adapts the engine's table component to the converter's two table interfaces. Each adapter owns
 * its own TVORLEXTable and, before each operation that opens or changes files, binds it to the
 * DatabaseName and TableName currently held in the base fields. The component's progress callbacks
 * are passed on to the converter's handlers, with the adapter itself as Sender. FormatoDeDatos
 * maps the engine's classification of a data file onto the converter's three-way enum.
 */
#include "converter/ConvertTables.h"

#include "access/vorlexfileformats.h"
#include "access/vorlextb.h"

namespace vorlex {

TFormatoDatos FormatoDeDatos(const std::string& DataFile, int* Version) {
  // Version is handed straight to the classifier. Any kind the switch does not return for,
  // NotATable included, ends as NoTabla.
  switch (ClassifyDataFile(DataFile, Version)) {
    case TDataFileKind::Earlier: return TFormatoDatos::Anterior;
    case TDataFileKind::Current: return TFormatoDatos::Actual;
    case TDataFileKind::NotATable: break;
  }
  return TFormatoDatos::NoTabla;
}

namespace {

// Binds the component to the directory and table the converter named; the
// component must be closed.
void Vincular(TVORLEXTable& table, const TConverterTable& names) {
  table.SetDatabaseName(names.DatabaseName);
  table.SetTableName(names.TableName);
}

class TVORLEXConvertTable : public TConvertTable {
 public:
  bool Exists() override {
    // Rebinding on every call is needed because the form changes the names between files; the
    // component would otherwise still point at the previous table.
    Vincular(FTable, *this);
    return FTable.Exists();
  }

  void UpgradeTable() override {
    Vincular(FTable, *this);
    // The engine reports progress only to a handler that is there.
    if (OnUpgradeProgress) {
      // The lambda captures the adapter, so the component's progress reaches the converter's
      // handler with the adapter, not the component, as Sender.
      FTable.OnUpgradeProgress = [this](TVORLEXTable&, const std::string& step, uint16_t percentDone) {
        OnUpgradeProgress(this, step, percentDone);
      };
    } else {
      // Cleared so that the component reports nothing when the converter has no handler.
      FTable.OnUpgradeProgress = nullptr;
    }
    FTable.UpgradeTable();
  }

  void RebuildIndex() override {
    Vincular(FTable, *this);
    if (OnUpgradeProgress) {
      FTable.OnRepairProgress = [this](TVORLEXTable&, const std::string& step, uint16_t percentDone) {
        OnUpgradeProgress(this, step, percentDone);
      };
    } else {
      FTable.OnRepairProgress = nullptr;
    }
    FTable.RepairTable(false);
  }

 private:
  TVORLEXTable FTable;
};

class TVORLEXMasterTable : public TMasterTable {
 public:
  TVORLEXMasterTable() {
    // Set once for the adapter's lifetime. The handler is tested at each report, so it may be
    // assigned or replaced after construction.
    FTable.OnRepairProgress = [this](TVORLEXTable&, const std::string& step, uint16_t percentDone) {
      if (OnRepairProgress) OnRepairProgress(this, step, percentDone);
    };
  }

  void Open() override {
    // Closing first lets Vincular run on a closed component, as it requires, even when Open is
    // called twice.
    FTable.Close();
    Vincular(FTable, *this);
    FTable.Open();
  }
  void Close() override { FTable.Close(); }
  bool Active() const override { return FTable.Active(); }
  // A closed table counts as past its end, so a read loop stops without touching an inactive
  // component.
  bool Eof() override { return !FTable.Active() || FTable.Eof(); }
  void Next() override { FTable.Next(); }
  std::string FieldText(const std::string& FieldName) override {
    return FTable.FieldByName(FieldName).AsString();
  }

 private:
  TVORLEXTable FTable;
};

}  // namespace

std::unique_ptr<TConvertTable> MakeConvertTable() { return std::make_unique<TVORLEXConvertTable>(); }

std::unique_ptr<TMasterTable> MakeMasterTable() { return std::make_unique<TVORLEXMasterTable>(); }

}  // namespace vorlex
