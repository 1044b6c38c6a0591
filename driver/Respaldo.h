// The snapshot taken before a real run: a copy of every directory the run
// writes, which puts the installation back as it was before the update.
//
// The run writes into zones: the working directory's and the installation's
// own files, the installation's "Server" directory, the company directories
// of the fields (temporary, data, history, forms, configuration, print
// formats), the directories the converter upgrades, and its sources (the
// template tree and the country folders, where the engine keeps lock files
// and the copy routine clears attributes). A flat zone is a
// directory's files; a recursive zone, everything below it. The snapshot
// folder holds a copy of each zone and, written last, a manifest of what it
// holds; a folder without the manifest is not a snapshot.
//
// Restoring puts every file of the snapshot back as it was (content,
// permissions, modification time), removes the files and directories that
// appeared in the zones since, and forgets the journal of an unfinished run
// (Diario.h), whose work it undoes.
//
// Paths here are disk paths (UTF-8, '/'); errors are ErrorHandles with the
// tool's Spanish texts.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace vorlex {

class TUnitRovalenti4Form;

// The manifest's file name; a folder holding it is a snapshot.
inline constexpr const char* kManifiestoRespaldo = "rovalenti-respaldo.txt";

struct TZonaRespaldo {
  std::string Path;  // absolute, without a trailing separator
  bool Recursive = false;
  bool operator==(const TZonaRespaldo&) const = default;
};

// The zones a run with the form's fields writes, as the working directory
// is now; zones inside a recursive zone are left out.
std::vector<TZonaRespaldo> ZonasDeLaActualizacion(const TUnitRovalenti4Form& form);

struct TResumenRespaldo {
  std::string Dir;
  uint64_t Bytes = 0;
  int Files = 0;
};

// Copies the zones into dir, which must not exist or be empty and must lie
// outside every recursive zone. A snapshot that cannot be completed is
// removed again. The installation directory is recorded so that a restore
// can forget the journal of the run.
TResumenRespaldo TomarRespaldo(const std::vector<TZonaRespaldo>& zonas, const std::string& instalacion,
                               const std::string& dir);

struct TResumenRestauracion {
  int Restored = 0;  // files put back
  int Removed = 0;   // files and directories the run had created
};

TResumenRestauracion RestaurarRespaldo(const std::string& dir);

// Where a snapshot goes when the operator names no folder: beside the
// company directory (the data directory's parent), named after it with the
// date and time ("EMPRE001-respaldo-20250131-153000"); without a data
// directory, inside the installation directory ("respaldo-..."). A name
// already taken gets "-2", "-3", ...
std::string DirectorioRespaldoPorOmision(const TUnitRovalenti4Form& form, std::time_t now);

// "4,4 MB" and the like, for the operator.
std::string TamanoLegible(uint64_t bytes);

// The product-style path of a field or the working directory as a disk path:
// absolute, normalised, without a trailing separator.
std::string RutaEnDisco(const std::string& productPath);

}  // namespace vorlex
