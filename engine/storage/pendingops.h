// Changes of a table that take several steps, made so that a process killed
// at any step leaves either the old table or the new one, never a mixture
// that reads as a table.
//
// Companion files. Beside table T the engine keeps, only while they are
// needed, files whose names start with "." and T's name (hidden from table
// and file listings, and easy to find and remove when left behind):
//
//   ".T.vxnew"     a table name: the new table an operation builds whole
//                  before it replaces T (alter, optimize, upgrade, copy)
//   ".T.vxold"     a table name: T's files while they step aside for it
//   ".T.vxintent"  the intent file: which multi-file change is under way
//   ".T.vxwriting" the write marker: "1" while T's files are being written
//                  (see TDataTable), "0" or absent when they are whole
//
// The intent file is written and flushed to the disk before the first file
// of the change moves, and removed after the last. Whoever finds one later
// (the next writing open of T, TDataDirectory::OpenDataTable) finishes the
// change when its decisive step (the move of the data file) was made, and
// undoes it otherwise. A read-only open refuses the table instead
// (VORLEX_UNFINISHED): it never writes.
#pragma once

#include <string>
#include <string_view>
#include "engine/platform/osfile.h"

namespace vorlex {

class TDataDirectory;

// The companion names of a table (tableName without path or data
// extension).
std::string ReplacementTableName(std::string_view tableName);
std::string SetAsideTableName(std::string_view tableName);
// Full paths of the intent file and the write marker.
std::string IntentFilePath(const TDataDirectory& directory, std::string_view tableName);
std::string WriteMarkerPath(const TDataDirectory& directory, std::string_view tableName);
// A table name that is one of these companions (they keep no write marker
// of their own: an intent covers them, or nothing refers to them yet).
bool IsCompanionTableName(std::string_view tableName);

// What becomes of the old files of a replaced table.
enum class TOldFiles : uint8_t {
  Delete,   // removed
  Backup,   // kept with the backup extensions (".dbk", ".ibk", ".bbk")
  Upgrade,  // kept with the upgrade extensions (".dup", ".iup", ".bup")
};

// Puts the closed table ReplacementTableName(tableName), which must be whole
// and closed, in the place of tableName (which need not exist), under an
// intent. The new files are flushed to the disk first (unless the engine's
// FFlushFileMoves is off). A table file of an earlier backup or upgrade of
// the same name is replaced. Errors name errorTableName.
void ReplaceTable(TDataDirectory& directory, std::string_view tableName, TOldFiles oldFiles,
                  std::string_view errorTableName);

// Moves a closed table's files to newTableName in the same directory under
// an intent (data file last). 11013 when a file of the new name exists.
void MoveTableFiles(TDataDirectory& directory, std::string_view tableName, std::string_view newTableName,
                    std::string_view errorTableName);

// The index file of tableName is about to be changed in place, indexCopy
// being a whole copy of it: until EndIndexChange, an interrupted change is
// undone by copying indexCopy back (the data file must not be written
// meanwhile), and the copy is removed then when dropCopy.
void BeginIndexChange(TDataDirectory& directory, std::string_view tableName, std::string_view indexCopy,
                      bool dropCopy);
void EndIndexChange(TDataDirectory& directory, std::string_view tableName);

// Whether tableName has an intent file; operation (when not null) gets the
// name of the interrupted operation as messages give it.
bool HasIntent(const TDataDirectory& directory, std::string_view tableName, std::string* operation = nullptr);
// Opens tableName's write marker for a writer, creating it when missing.
int OpenWriteMarker(const TDataDirectory& directory, std::string_view tableName, os::File& file);
// Whether tableName's write marker says that its files were being written.
// Every process that writes the table holds its marker open, and sets it
// only under the table's write lock (or with the table open exclusively).
// Without the table locked, a set marker that some process still holds open
// belongs to a write going on now, not to a writer that stopped: with
// whileUnlocked, only a marker nobody holds open counts as set.
bool WriteMarkerSet(const TDataDirectory& directory, std::string_view tableName, bool whileUnlocked = false);
// Removes a write marker that says "0" (nothing when another process holds
// it open).
void RemoveCleanWriteMarker(const TDataDirectory& directory, std::string_view tableName);

// Finishes or undoes what an intent of tableName describes and removes the
// intent; nothing when there is none. True when there was one.
bool SettleIntent(TDataDirectory& directory, std::string_view tableName, std::string_view errorTableName);

// Removes a replacement table an interrupted operation was still building
// (it has no intent, so nothing refers to it).
void RemoveLeftovers(TDataDirectory& directory, std::string_view tableName);

}  // namespace vorlex
