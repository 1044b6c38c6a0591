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

namespace vorlex {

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

}  // namespace vorlex
