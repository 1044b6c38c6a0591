// Run step 6: every table of the installation into the current engine format.
#include <functional>
#include <utility>

#include "converter/UnitConvertVORLEX.h"
#include "driver/UnitRovalenti4.h"
#include "driver/VexorLibrary.h"

namespace vorlex {

// The converter gets the installation directory and runs its unattended
// pass; the pass gives this window's loop a turn once per directory.
void TUnitRovalenti4Form::UpdateTablesVORLEX() {
  if (!UnitConvertVORLEXForm)
    throw ErrorHandles(Ansi("El convertidor de datos no está disponible; las tablas no se pueden actualizar."));
  // The tables the pass finds without their index file are reported.
  struct TEvento {
    TUnitConvertVORLEXForm& Convertidor;
    std::function<void(const TTablaSinIndice&)> Anterior;
    ~TEvento() { Convertidor.OnTablaSinIndice = std::move(Anterior); }
  } evento{*UnitConvertVORLEXForm, UnitConvertVORLEXForm->OnTablaSinIndice};
  UnitConvertVORLEXForm->OnTablaSinIndice = [this](const TTablaSinIndice& tabla) {
    AvisarIndiceNuevo(tabla.DatabaseName, tabla.TableName, tabla.Version);
  };
  UnitConvertVORLEXForm->UpdateTables(os::IncludeTrailingBackslash(Dir(TDirField::Instalacion)),
                                      [this] { View().ProcessMessages(); });
}

}  // namespace vorlex
