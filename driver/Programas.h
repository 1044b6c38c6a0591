// Starting the product's helper programs: a program named the product's way
// ("ConvertPlantillas.EXE") is looked for as the system would look for a
// command, in the working directory and then along the search path, with the
// letter case of its name ignored, and started without waiting for it.
#pragma once

#include <string>
#include <string_view>

namespace vorlex {

// Disk path of the executable file named Nombre (Windows-1252, any letter
// case): in the working directory first, then in every directory of PATH in
// order. In one directory a name spelled exactly as given wins over other
// spellings, then the lowest in byte order. Empty when there is none.
std::string BuscarPrograma(std::string_view Nombre);

// Starts the program found for Nombre with Parametro (Windows-1252, passed in
// the system's encoding) as its only argument, in the working directory, and
// returns without waiting; the program is not a child that must be waited
// for. False when no program was found or it could not be started.
bool EjecutarPrograma(std::string_view Nombre, std::string_view Parametro);

}  // namespace vorlex
