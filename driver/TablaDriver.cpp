// Opening the tables the configuration and deployment steps work on.
#include "driver/TablaDriver.h"

#include "driver/UnitRovalenti4.h"
#include "driver/VexorLibrary.h"

namespace vorlex {

// The table component that opens VORLEX tables on a directory is not part of
// the tool yet. Until it is, a step that needs a table stops the run with
// this message instead of passing over its work as if it were done. Plugging
// the component in means: set DatabaseName and TableName of Component (created
// on first use), open it, and return an object whose DataSet() is that
// component and whose WriteBlob goes through the component's BLOB stream
// (read-write, position 0, truncate, write); closing the component when the
// object is destroyed.
std::unique_ptr<TTablaDriver> TUnitRovalenti4Form::AbrirTabla(std::shared_ptr<TVORLEXTable>& /*Component*/,
                                                              const std::string& DatabaseName,
                                                              const std::string& TableName) {
  std::string name =
      DatabaseName.empty() ? TableName : os::IncludeTrailingBackslash(DatabaseName) + TableName;
  throw ErrorHandles("No se puede abrir la tabla : " + name +
                     Ansi(" (el componente de tablas no está disponible)."));
}

}  // namespace vorlex
