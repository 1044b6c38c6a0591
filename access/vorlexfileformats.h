// Table files looked at from above the engine without opening them as
// tables: which engine format a data file is in, the outline of a table the
// engine must not open (one of an earlier format, or a current one whose
// index file is missing, which an open would make anew), and the writer of
// earlier-format tables that tests and demonstrations use to make the
// tables the upgrade starts from.
//
// The converter, the driver and the tools reach the earlier formats only
// through here.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The writer's values are given in the engine's value codings (days,
// milliseconds, timestamps; values.h).
#include "engine/format/values.h"
#include "engine/maintenance/oldformats.h"

namespace vorlex {

// The format version of the current engine.
int CurrentFormatVersion();
// A format version 0 to 5: a table the upgrade rewrites.
bool IsEarlierFormatVersion(int version);
inline constexpr int kLastEarlierFormatVersion = LAST_OLD_VERSION;

enum class TDataFileKind : uint8_t { NotATable, Earlier, Current };

// What a data file holds, by its header: a table of an earlier engine
// format, one of the current format, or none (a file that cannot be read, is
// shorter than the header it would need, or whose header bytes are no
// table's). version receives the format byte when the header could be read.
TDataFileKind ClassifyDataFile(const std::string& dataFile, int* version = nullptr);

// The format byte of a data file; -1 when the file cannot be read or is too
// short to hold it.
int ReadFormatVersion(const std::string& dataFile);

// What an inventory needs of a table: field names and secondary index
// names (engine texts) and the number of records.
struct TTableFileOutline {
  std::vector<std::string> FieldNames;
  std::vector<std::string> IndexNames;
  int64_t Records = 0;
};

// The outline of the earlier-format table name in directory, read with
// shared access; the index names come from its index file when it has one.
// When every field of valueFields exists, onRecord receives, for each live
// record, the stored bytes of those fields in that order. Raises the
// reader's engine errors.
TTableFileOutline OutlineEarlierTable(
    const std::string& directory, const std::string& name, const std::vector<std::string>& valueFields = {},
    const std::function<void(std::span<const std::string> values)>& onRecord = nullptr);

// The outline of a current-format table from its data file alone (no index
// names): as much as the file holds; nothing of a file whose header cannot
// be read.
TTableFileOutline OutlineCurrentDataFile(const std::string& dataFile);

// Builds the earlier-format table (data, index and BLOB file images) and
// writes it as tableName in directory, replacing any files of that name.
// Raises std::invalid_argument for a schema or value the version cannot
// hold.
void WriteEarlierFormatTable(std::string_view directory, const std::string& tableName, const TOldTableSchema& schema,
                             std::span<const TOldRecord> records, const TOldTableOptions& options);

}  // namespace vorlex
