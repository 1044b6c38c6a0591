// Tables of a demo installation, written from a plain description: the
// fields, the primary key and the secondary indexes, and the records as
// values by field name. A table is written in the current engine format
// through the table component, or in one of the earlier formats (0 to 5)
// through the earlier-format writer, as the product's older versions left
// them on disk.
//
// Directories are given in the product's spelling (Windows-1252, either
// separator, any letter case), as the table component takes them.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "access/fieldtypes.h"

namespace vorlex::demo {

struct TFieldDesign {
  std::string Name;
  TFieldType Type = ftUnknown;
  int Size = 0;
};

struct TIndexDesign {
  std::string Name;
  std::string Fields;  // "A;B"
  TIndexOptions Options;
};

struct TTableDesign {
  std::string Name;
  std::vector<TFieldDesign> Fields;
  std::string PrimaryKey;  // "A;B"; empty for the engine's automatic one
  std::vector<TIndexDesign> Indexes;

  const TFieldDesign* Field(const std::string& name) const;
};

// One record: values by field name; a field without one is null. Memo
// fields take text, other BLOB fields bytes.
using TRow = std::map<std::string, TVariant>;

// The format version of the current engine.
int CurrentFormatVersion();

// Writes a table into an existing directory, replacing a table of that name.
// version is the engine format: the current one, or 0 to 5 for the earlier
// formats. Raises the engine's errors.
void WriteTable(const std::string& database, const TTableDesign& design, const std::vector<TRow>& rows,
                int version);

// The same, for a table given by columns, a primary key (none when empty)
// and secondary indexes as (name, fields), in the current format.
void CreateTable(const std::string& database, const std::string& name, const std::vector<TFieldDesign>& columns,
                 const std::string& primaryKey,
                 const std::vector<std::pair<std::string, std::string>>& secondary = {});
// Appends records to a current-format table.
void AppendRows(const std::string& database, const std::string& name, const std::vector<TRow>& rows);
// Every record in primary index order, with the non-null values of every
// field.
std::vector<TRow> ReadRows(const std::string& database, const std::string& name);

}  // namespace vorlex::demo
