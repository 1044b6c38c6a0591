// Field values of the table component in engine record buffers: the stored
// form of each engine type read into the framework's value kinds and
// written back (BLOB fields excepted: they go through the cursor's BLOB
// buffers).
//
// Stored forms: strings zero-terminated (WIDECHAR strings UTF-16LE), dates
// as day numbers, times as milliseconds, timestamps as day number x
// 86400000 + milliseconds, Booleans as 16-bit 0/1, BCD values as 34-byte
// packed decimals, bytes as they are, and variable bytes as a 16-bit length
// followed by the bytes (so a VARBYTES(n) field holds up to n - 2 bytes).
#pragma once

#include <cstdint>

#include "access/fieldtypes.h"
#include "engine/format/fielddefs.h"

namespace vorlex {

class TDataCursor;

// The framework type a stored field is shown as (RecordID an integer,
// RecordHash bytes).
TFieldType FieldTypeOf(const TFieldDefinition& field);

// A value of any kind converted to the kind the field holds natively (as a
// field object of its type would), with the field's size and range rules.
TVariant ToFieldKind(const TFieldDefinition& field, const TVariant& value);

// Reads a field that is not a BLOB; false (and value null) when null.
bool GetRecordValue(const TDataCursor& cursor, const TFieldDefinition& field, const uint8_t* record,
                    TVariant& value);
// Writes a value of the field's native kind (null clears the field) into a
// record buffer of the cursor's size.
void PutRecordValue(TDataCursor& cursor, const TFieldDefinition& field, uint8_t* record,
                    const TVariant& value);

}  // namespace vorlex
