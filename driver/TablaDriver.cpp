// Opening the tables the configuration and deployment steps work on, on the
// window's table components.
#include "driver/TablaDriver.h"

#include "access/vorlextb.h"
#include "driver/UnitRovalenti4.h"
#include "engine/platform/osfile.h"

namespace vorlex {

namespace {

// A table open on one of the window's components for the length of a step.
// The component is shared with the window, so it outlives the step even if
// the window lets it go first.
class TComponenteTablaDriver : public TTablaDriver {
 public:
  explicit TComponenteTablaDriver(std::shared_ptr<TVORLEXTable> table) : FTable(std::move(table)) {}
  // Closing drops an edit the step did not post: a step that failed halfway
  // leaves the record as it was.
  ~TComponenteTablaDriver() override {
    try {
      FTable->Close();
    } catch (...) {
    }
  }
  TComponenteTablaDriver(const TComponenteTablaDriver&) = delete;
  TComponenteTablaDriver& operator=(const TComponenteTablaDriver&) = delete;

  TDataSet& DataSet() override { return *FTable; }

  void WriteBlob(TField& Field, const TBytes& Bytes) override { EscribirBlob(Field, Bytes); }

 private:
  std::shared_ptr<TVORLEXTable> FTable;
};

}  // namespace

void VincularComponente(TVORLEXTable& Component, const std::string& DatabaseName,
                        const std::string& TableName) {
  Component.Close();
  Component.SetReadOnly(false);
  Component.SetExclusive(false);
  Component.SetIndexName(std::string());
  // A table name with its own directory sets the database as well.
  Component.SetDatabaseName(DatabaseName);
  Component.SetTableName(TableName);
}

void EscribirBlob(TField& Field, const TBytes& Bytes) {
  TVORLEXBlobStream stream(Field, bmReadWrite);
  stream.SetPosition(0);
  stream.Truncate();
  if (!Bytes.empty()) stream.Write(Bytes.data(), static_cast<int64_t>(Bytes.size()));
}

std::unique_ptr<TTablaDriver> TUnitRovalenti4Form::AbrirTabla(std::shared_ptr<TVORLEXTable>& Component,
                                                              const std::string& DatabaseName,
                                                              const std::string& TableName) {
  if (!Component) Component = std::make_shared<TVORLEXTable>();
  // The components serve one step after another: whatever an earlier step
  // left open goes, and nothing it chose carries over (a table the engine
  // opened read-only would otherwise make every later table of the
  // component refuse its edits).
  VincularComponente(*Component, DatabaseName, TableName);
  try {
    Component->Open();
  } catch (const std::exception& e) {
    // The engine names the table without its directory; the operator needs
    // to know which company's table it is.
    const std::string name =
        DatabaseName.empty() ? TableName : os::IncludeTrailingBackslash(DatabaseName) + TableName;
    throw ErrorHandles("No se puede abrir la tabla : " + name + " (" + e.what() + ")");
  }
  return std::make_unique<TComponenteTablaDriver>(Component);
}

}  // namespace vorlex
