// The demo's report of what an update did to an installation, in the
// developers' words: an inventory (driver/Inventario.h) taken before the run
// compared with one taken after.
#pragma once

#include <string>

#include "driver/Inventario.h"

namespace vorlex::demo {

std::string ReportText(const TCambios& cambios);

}  // namespace vorlex::demo
