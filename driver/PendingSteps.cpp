// Run steps whose work belongs to other units of the driver (table
// reconciliation, registry and users, history, configuration and forms, cost
// records, file deployment) and to the converter window. Until a unit
// supplies a step, its body here does nothing, so the run goes through every
// step in order; a unit that implements a step defines it in its own source
// file and its empty body leaves this one.
#include "driver/UnitRovalenti4.h"

namespace vorlex {

void TUnitRovalenti4Form::RebuildEmpresas() {}
void TUnitRovalenti4Form::CompararEstructurasEmpresa() {}
void TUnitRovalenti4Form::CompararConfiguracion() {}
void TUnitRovalenti4Form::CopyNuevosArchivos(const std::string&, const std::string&, bool) {}
void TUnitRovalenti4Form::CompararEstructuras(const std::string&) {}
// No user needs the full rebuild of the menu lists.
bool TUnitRovalenti4Form::NewRebuildUsuarios() { return false; }
void TUnitRovalenti4Form::RebuildUsuarios() {}

}  // namespace vorlex
