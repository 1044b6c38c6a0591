#include "converter/ConvertTables.h"

#include "access/vorlextb.h"
#include "engine/format/coding.h"
#include "engine/format/headers.h"
#include "engine/maintenance/oldformats.h"
#include "engine/platform/osfile.h"

namespace vorlex {

TFormatoDatos FormatoDeDatos(const std::string& DataFile, int* Version) {
  os::File file;
  if (os::File::OpenExisting(DataFile, os::Access::Read, os::Share::Shared, file) != 0) return TFormatoDatos::NoTabla;
  uint8_t header[OLD_DATA_HEADER_SIZE] = {};
  if (file.ReadAt(0, header, sizeof header) != static_cast<int64_t>(sizeof header)) return TFormatoDatos::NoTabla;
  const uint8_t version = header[hdr::kVersionNum];
  if (Version) *Version = version;
  if (version == VERSION_NUMBER)
    return file.Size() >= static_cast<int64_t>(HEADER_SIZE) ? TFormatoDatos::Actual : TFormatoDatos::NoTabla;
  if (version > LAST_OLD_VERSION) return TFormatoDatos::NoTabla;
  // An earlier table has fields, and records that hold at least their
  // header and a null indicator per field.
  const uint16_t fields = coding::GetU16(&header[olddata::kFieldCount]);
  const uint16_t recordLength = coding::GetU16(&header[olddata::kRecordLength]);
  if (fields == 0 || recordLength < OLD_RECORD_HEADER_SIZE + fields) return TFormatoDatos::NoTabla;
  return TFormatoDatos::Anterior;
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
    Vincular(FTable, *this);
    return FTable.Exists();
  }

  void UpgradeTable() override {
    Vincular(FTable, *this);
    // The engine reports progress only to a handler that is there.
    if (OnUpgradeProgress) {
      FTable.OnUpgradeProgress = [this](TVORLEXTable&, const std::string& step, uint16_t percentDone) {
        OnUpgradeProgress(this, step, percentDone);
      };
    } else {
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
    FTable.OnRepairProgress = [this](TVORLEXTable&, const std::string& step, uint16_t percentDone) {
      if (OnRepairProgress) OnRepairProgress(this, step, percentDone);
    };
  }

  void Open() override {
    FTable.Close();
    Vincular(FTable, *this);
    FTable.Open();
  }
  void Close() override { FTable.Close(); }
  bool Active() const override { return FTable.Active(); }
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
