// The tables the item table rebuild works on (the item table, its working
// copy and its backups), reached through this interface only.
//
// MakeCostosTables gives the implementation over the engine's table
// component, which the window holds from its creation: a table of a
// directory is opened on one of the window's components, its fields and the
// BLOB streams of its current record are read and written, and the copy,
// empty and rename operations are the component's. A window without it
// (TUnitRovalenti4Form::CostosTables reset) stops a cost step that needs a
// table with a message rather than passing over its work.
//
// Table names are given as the steps name them, with or without the ".DAT"
// extension. Every operation raises on failure (engine errors as
// EVORLEXEngineError, others as std::exception).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "access/fieldtypes.h"

namespace vorlex {

class TVORLEXTable;

struct TCostosField {
  std::string Name;
  TFieldType DataType = ftUnknown;
};

// One table, opened on its first record.
class TCostosTable {
 public:
  virtual ~TCostosTable() = default;

  virtual void Open() = 0;
  // Drops a record being inserted or edited and closes the table; closing a
  // closed table does nothing.
  virtual void Close() = 0;

  virtual void First() = 0;
  virtual void Next() = 0;
  virtual bool Eof() = 0;
  virtual int64_t RecordCount() = 0;

  // The fields in table order.
  virtual std::vector<TCostosField> Fields() = 0;
  // Value of a non-BLOB field of the current record; null when empty.
  virtual TVariant GetValue(const std::string& FieldName) = 0;
  // Sets a field of the record being inserted or edited.
  virtual void SetValue(const std::string& FieldName, const TVariant& Value) = 0;

  // Up to MaxBytes bytes from the start of a BLOB field of the current
  // record (fewer when the BLOB is shorter).
  virtual TBytes ReadBlob(const std::string& FieldName, size_t MaxBytes) = 0;
  // Opens a BLOB field of the record being inserted or edited for reading
  // and writing, rewinds it, cuts it to nothing and writes Bytes; Post stores
  // it with the record.
  virtual void WriteBlob(const std::string& FieldName, const TBytes& Bytes) = 0;

  // Starts a new record (every field empty).
  virtual void Insert() = 0;
  // Starts editing the current record.
  virtual void Edit() = 0;
  virtual void Post() = 0;
};

// The tables of the installation's directories.
class TCostosTables {
 public:
  virtual ~TCostosTables() = default;

  // A table of a directory, not yet open.
  virtual std::unique_ptr<TCostosTable> Table(const std::string& DatabaseName,
                                              const std::string& TableName) = 0;
  // Copies a table with its indexes and BLOBs to NewName in the same
  // directory, replacing a table of that name.
  virtual void CopyTable(const std::string& DatabaseName, const std::string& TableName,
                         const std::string& NewName) = 0;
  // Deletes every record of a table, keeping its structure.
  virtual void EmptyTable(const std::string& DatabaseName, const std::string& TableName) = 0;
  // Renames a table with its index and BLOB files; fails when NewName exists.
  virtual void RenameTable(const std::string& DatabaseName, const std::string& TableName,
                           const std::string& NewName) = 0;
};

// The tables over the engine's table component. Each table Table() gives is
// opened on the first of Components that no other table of the object holds
// at the time (creating the component when its slot is empty), or on a
// component of its own when every one is held; the table lets its component
// go when it is destroyed. The whole-table operations work on a component of
// their own. Components are slots of the caller (the window's TDestino,
// TSource) and must outlive the object.
std::shared_ptr<TCostosTables> MakeCostosTables(std::vector<std::shared_ptr<TVORLEXTable>*> Components);

}  // namespace vorlex
