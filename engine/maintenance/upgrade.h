// Upgrading a table of an earlier engine format to the current one.
//
// Tables written by earlier generations of the engine (format versions 0 to
// 5) cannot be opened. UpgradeTable rewrites the three files of one such
// table into the current format in place and then repairs the result:
//
//   1. the data file: a current data header, the field descriptors converted
//      from the old 265-byte or 768-byte ones (reserved field names renamed,
//      default/minimum/maximum texts of versions below 5 brought from the
//      table's locale formats to the standard ones, offsets laid out anew)
//      and every record slot converted (BLOB references from byte offsets to
//      block numbers, BLOB signatures given below version 4, BCD values from
//      the old 8-byte fixed point to the current form, record hashes);
//   2. the index file, when there is one: the index descriptors from the old
//      header, and for version 5 the pages of the full-text index (the pages
//      of the other indexes are rebuilt by the repair);
//   3. the BLOB file, when the table has BLOB fields: every block with its
//      links turned into block numbers, in the new block size (a value is
//      spread anew over its blocks when they grow, and below version 4 the
//      first block of each chain gets the signature given to its record);
//   4. a repair that rebuilds the indexes and counters and adopts the BLOB
//      chains whose signatures were given anew.
//
// No record is ever put at risk. The new files are written as a new table
// beside the old one, under the hidden name of a replacement (pendingops.h),
// and the repair runs on that table, while the old files stay untouched;
// only when the new table is whole does it take the table's name (under an
// intent, the data file last), and the old files step aside under the
// upgrade extensions (".dup", ".iup", ".bup" by default; an in-memory table
// keeps none). A failure before that point, the repair's included, leaves
// the old table exactly as it was (the new files are removed) and the
// upgrade can simply run again; a failure while the files change places
// puts the old ones back, and a process stopped there is completed by the
// next writing open or upgrade of the table.
//
// Encrypted tables of the earlier formats were scrambled with constants this
// engine does not have: they are refused with 10498 before anything is
// written.
#pragma once

#include "engine/maintenance/repair.h"

namespace vorlex {

class TDataCursor;

// Progress step names; each is followed by the table name.
inline constexpr const char* STEP_UPGRADE_FIELDS = "Upgrading field definitions for ";
inline constexpr const char* STEP_UPGRADE_RECORDS = "Upgrading records for ";
inline constexpr const char* STEP_UPGRADE_INDEXES = "Upgrading index definitions for ";
inline constexpr const char* STEP_UPGRADE_BLOBS = "Upgrading BLOB blocks for ";

// Upgrades the cursor's table. The cursor must be set up for exclusive,
// writable use and not be open, and its directory must not be in a
// transaction (10229, 10031, 10253, 11013). A table already at the current
// version, or at a later one, is left alone with one log line saying why;
// that is not an error.
//
// The log gets one line per event (the started line, each stage's lines,
// the repair's lines, the completed line), the progress callback each
// stage's step name with its percentage, as RepairTable reports them.
// sendProgress and sendLog tell whether the caller has handlers; they only
// matter to remote sessions, locally the callbacks given are always called.
//
// Engine errors: 10498 for an encrypted old table; the reader's 8961, 8963
// and 9217 for old files whose counts or links cannot be followed; 9477 and
// 9498 for a table whose records or BLOB fields do not fit the current
// format; the operating system's errors of the files. The old table is as it
// was after any of them.
void UpgradeTable(TDataCursor& cursor, bool sendProgress, bool sendLog, const TRepairCallbacks& callbacks = {});

}  // namespace vorlex
