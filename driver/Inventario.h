// What an installation holds, table by table and file by file, and what
// changed between two such inventories. The dry run reports from it what an
// update would do; the demo generator reports what an update did.
//
// Paths in an inventory are disk paths relative to the directory it was
// taken of, '/'-separated, prefixed with the prefix given (so inventories of
// several directories can be put together); table paths have no extension.
// Names are UTF-8.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace vorlex {

struct TTablaInventario {
  std::string Path;
  int Version = 0;  // engine format of the data file; -1 when unreadable
  std::vector<std::string> Fields;
  // The type of each field ("ftString(30)"); empty for a table of an
  // earlier format, whose types are not those of the component.
  std::vector<std::string> FieldTypes;
  std::vector<std::string> Indexes;      // secondary indexes
  std::vector<std::string> IndexFields;  // the field list of each ("A;B")
  std::string PrimaryFields;             // the primary index's field list
  int64_t Records = 0;
  // The table's index file is missing: it is known by its data file alone
  // (no indexes, no field types; its records as its header counts them).
  bool SinIndice = false;
};

struct TArchivoInventario {
  std::string Path;
  uint64_t Size = 0;
  uint64_t Hash = 0;
  // The text of a form file (".SYS"), for the lines an update patches.
  std::string Text;
};

struct TInventario {
  std::vector<TTablaInventario> Tables;
  std::vector<TArchivoInventario> Files;
  // Items of type "B" of the item table "SFixed", and how many of them hold
  // a cost record of the older (624 bytes) and of the new (2307 bytes, with a
  // valid selector) layout.
  int CostItems = 0;
  int OlderCostRecords = 0;
  int NewCostRecords = 0;
};

// Adds the tables and files below dir (a disk path) to into. Left out: the
// update's sources (the template tree "Rovalenti22" and the country files
// "kwFolderServicePack" directly below dir), hidden entries (the engine's
// lock files, the run journal) and the folders of the safety net's
// snapshots. A data file with an index file beside it is a table (its
// backups and upgrade leftovers count as neither), and so is one without
// whose header is a table's (a table that lost its index file, which is
// read without making one); every other file is a plain file (the
// reconversion marker "kwConversion.Dat").
void TomarInventario(const std::string& dir, TInventario& into, const std::string& prefix = std::string());
TInventario TomarInventario(const std::string& dir);

// One item per line; names hold neither '|' nor ','. Form texts are not
// written.
void EscribirInventario(const TInventario& inventario, std::ostream& out);
TInventario LeerInventario(std::istream& in);

// ---- what changed ------------------------------------------------------------------------------

struct TCambioTabla {
  std::string Path;
  bool Added = false;    // the table appeared
  bool Removed = false;  // the table went
  int VersionBefore = -1, VersionAfter = -1;
  int64_t RecordsBefore = 0, RecordsAfter = 0;
  std::vector<std::string> FieldsAdded, FieldsChanged, FieldsRemoved;
  std::vector<std::string> IndexesAdded, IndexesChanged, IndexesRemoved;
  // A field kept its name but went to the end: rebuilt with another type
  // (seen also where the types are not known).
  bool FieldRebuilt = false;

  bool Restructured() const {
    return !FieldsAdded.empty() || !FieldsChanged.empty() || !FieldsRemoved.empty() || !IndexesAdded.empty() ||
           !IndexesChanged.empty() || !IndexesRemoved.empty() || FieldRebuilt;
  }
};

struct TCambioArchivo {
  enum TTipo { Added, Changed, Removed };
  std::string Path;
  TTipo Kind = Added;
  // Lines of a form file that went and came (in the file's order).
  std::vector<std::string> LinesRemoved, LinesAdded;
};

struct TCambios {
  // Tables with any change (format, records, fields, indexes), added or
  // removed, in path order.
  std::vector<TCambioTabla> Tables;
  // Tables left in an earlier format.
  std::vector<std::string> EarlierFormat;
  std::vector<TCambioArchivo> Files;
  int CostItems = 0;
  int CostRecordsBefore = 0;
  int CostRecordsConverted = 0;
};

TCambios Comparar(const TInventario& before, const TInventario& after);

}  // namespace vorlex
