// A table opened for one step of the update: the dataset of the table
// component with its fields and current record, and the whole-BLOB write the
// dataset framework does not offer on its own.
//
// The steps that read or write the company tables (the settings of
// "SSistema", the field check of the payables table, the customisation
// record of the company registry) work through this interface only. The
// window opens a table with TUnitRovalenti4Form::AbrirTabla; the object closes
// the table when it goes away, also when the step fails.
#pragma once

#include "access/dataset.h"
#include "access/fields.h"
#include "access/fieldtypes.h"
#include "engine/platform/osfile.h"

#include <string>
#include <vector>

namespace vorlex {

class TVORLEXTable;

class TTablaDriver {
 public:
  virtual ~TTablaDriver() = default;

  // The open table: fields by name, the current record, Edit and Post.
  virtual TDataSet& DataSet() = 0;

  // Replaces the whole content of a BLOB field of the record being edited or
  // inserted: the field is opened for reading and writing, rewound, cut to
  // nothing and written with Bytes. Post stores it with the record.
  virtual void WriteBlob(TField& Field, const TBytes& Bytes) = 0;
};

// Binds a closed or open component to TableName of the directory
// DatabaseName (empty when TableName carries its own directory) for a new
// use: it is closed first, and what an earlier use left set (ReadOnly, which
// the engine turns on for a table it could only open for reading; Exclusive;
// the current index) is put back to the defaults.
void VincularComponente(TVORLEXTable& Component, const std::string& DatabaseName,
                        const std::string& TableName);

// The data files (".DAT") of a directory (with its trailing backslash) that
// have no index file beside them and whose header is a table's (not the
// reconversion marker's): tables that lost their index file.
std::vector<os::FindEntry> TablasSinIndice(const std::string& Directory);

// WriteBlob on the table component: the BLOB stream of the field, opened
// for reading and writing, rewound, cut to nothing and written with Bytes.
void EscribirBlob(TField& Field, const TBytes& Bytes);

}  // namespace vorlex
