// Whole-table operations that keep a table's structure: copy, optimize,
// empty, rename and delete.
//
// Each works on an engine cursor (TDataCursor) and checks its preconditions
// before touching anything:
//
//   operation      no transaction  cursor        exclusive  not read-only
//   CopyTable      yes             open          -          -
//   OptimizeTable  yes             not open      yes        yes
//   EmptyTable     yes             open          yes        yes
//   RenameTable    yes             not open      -          -
//   DeleteTable    yes             not open      -          -
//
// Copy and optimize carry every record over with its record identifier and
// record hash, without key checks and without assigning auto-increment
// values, and report their progress in steps of the session's progress
// percentage. Neither changes the source table. Both build the new table
// whole beside the table it replaces, under the hidden name of a
// replacement, and put it in place at the end under an intent
// (pendingops.h): a copy or optimize that fails leaves the target or the
// old table as it was and removes what it built.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vorlex {

class TDataCursor;

// Progress of a long operation: a percentage 0..100.
using TMaintenanceProgress = std::function<void(int32_t percentDone)>;

// Writes a copy of the cursor's table: every record the open cursor walks
// from its first record to its end, in its current index order and within its
// current range. The source table is read-locked for the duration.
//
// newDataDirectoryName: empty for the table's own directory, "Memory" for the
// in-memory store, else the path of the target directory (trailing
// backslashes ignored). A table of that name there is replaced; copying a
// table onto itself fails with 11013. Without copyIndexes the copy has only
// the automatic primary index on "RecordID". The target gets the source's
// header values, last auto-increment value and last record identifier.
// The cursor's position is kept.
void CopyTable(TDataCursor& cursor, std::string_view newDataDirectoryName, std::string_view newTableName,
               bool copyIndexes, const TMaintenanceProgress& progress = {});

// Rewrites the cursor's table (the cursor closed, set up exclusive) with its
// records in the order of the named index (empty: the primary index), stored
// contiguously, an empty free-record chain, compact BLOB blocks and freshly
// built indexes. The rewrite goes to a new table beside the table (the
// hidden name of a replacement) that replaces it at the end; the old files are kept with
// the backup extensions unless suppressBackups. Returns the number of records
// written plus one. The cursor is closed again afterwards.
int32_t OptimizeTable(TDataCursor& cursor, std::string_view optimizeIndexName, bool suppressBackups,
                      const TMaintenanceProgress& progress = {});

// Removes every record of the open exclusive cursor's table: the files are
// cut to their headers and their counters reset; fields, indexes and the
// other header values stay. The cursor is left before the first record.
void EmptyTable(TDataCursor& cursor);

// Renames the three files of the cursor's table (the cursor closed) to
// newTableName in the same directory; a missing file is skipped. The header
// must be readable (and the password known for an encrypted table); a table
// in use gives 11013. Returns the table's new name (a directory part of
// newTableName is ignored).
std::string RenameTable(TDataCursor& cursor, std::string_view newTableName);

// Deletes the data and index files of the cursor's table (the cursor closed)
// and its BLOB file when there is one. The header must be readable; a table
// in use gives 11013.
void DeleteTable(TDataCursor& cursor);

}  // namespace vorlex
