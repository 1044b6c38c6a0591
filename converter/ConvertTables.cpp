#include "converter/ConvertTables.h"

#include "access/EDatabaseError.h"
#include "engine/errors.h"
#include "engine/headers.h"
#include "engine/platform/osfile.h"
#include "engine/vorlexerr.h"

namespace vorlex {

namespace {

// The data file of a table: its directory plus its name, ".DAT" when the name
// carries no extension.
std::string DataFileName(const TConverterTable& table) {
  std::string name = os::IncludeTrailingBackslash(table.DatabaseName) + table.TableName;
  if (os::ExtractFileExt(table.TableName).empty()) name += ".DAT";
  return name;
}

class TVersionCheckTable : public TConvertTable {
 public:
  bool Exists() override { return !TableName.empty() && os::FileExists(DataFileName(*this)); }

  void UpgradeTable() override {
    const TErrorInfo info{.TableName = TableName, .DatabaseName = DatabaseName};
    os::File file;
    if (int err = os::File::OpenExisting(DataFileName(*this), os::Access::Read, os::Share::Shared, file)) {
      EngineErrors().SetOSErrorNumber(err);
      RaiseError(os::OSErrorToEngineCode(err), info);
    }
    uint8_t version = 0;
    int64_t got = file.ReadAt(hdr::kVersionNum, &version, 1);
    if (got < 0) {
      EngineErrors().SetOSErrorNumber(static_cast<int32_t>(-got));
      RaiseError(os::OSErrorToEngineCode(static_cast<int>(-got)), info);
    }
    if (got != 1) RaiseError(VORLEX_READERR, info);
    // A table of the current format, or of a later one, is not touched.
    if (version >= VERSION_NUMBER) return;
    RaiseError(VORLEX_OLDVERSION, info);
  }
};

class TUnavailableMasterTable : public TMasterTable {
 public:
  void Open() override {
    throw EDatabaseError("No se puede abrir la tabla : " + os::IncludeTrailingBackslash(DatabaseName) + TableName +
                         " (el componente de tablas no est\xE1 disponible).");
  }
  void Close() override {}
  bool Active() const override { return false; }
  bool Eof() override { return true; }
  void Next() override {}
  std::string FieldText(const std::string& FieldName) override {
    throw EDatabaseError("Field '" + FieldName + "' not found");
  }
};

}  // namespace

std::unique_ptr<TConvertTable> MakeConvertTable() { return std::make_unique<TVersionCheckTable>(); }

std::unique_ptr<TMasterTable> MakeMasterTable() { return std::make_unique<TUnavailableMasterTable>(); }

}  // namespace vorlex
