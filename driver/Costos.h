// The item table's cost records and the monetary reconversion: the record
// and BLOB copies of the item table rebuild (TUnitRovalenti4Form::UpdateFixed),
// the backup names it uses, the reconversion marker's date
// (TUnitRovalenti4Form::ChequearReconversion); the company statistics reset
// (TUnitRovalenti4Form::ReiniciarEstadisticasEmpresa) is defined with them.
#pragma once

#include <string>
#include <string_view>

#include "access/fieldtypes.h"
#include "driver/CostosTables.h"
#include "driver/VexorLibrary.h"

namespace vorlex {

// Converts the cost record of the current record of TableSource (the first
// 624 bytes of its "FX_COSTOS", in the old layout; missing bytes read as
// zero) into the current layout, hides its values (WriteFixedCostos) and
// writes the 2307 bytes into "FX_COSTOS" of the record TableDestiny is
// inserting or editing, replacing what the field held.
void MoveRegistroCostos(TCostosTable& TableSource, TCostosTable& TableDestiny,
                        const TRandomAllow& random = RandomAllow);

// Copies the first SizeBlob bytes of a BLOB field of the current record of
// TableSource into the field of the same name of the record TableDestiny is
// inserting or editing, replacing what it held.
void MoveBlobField(TCostosTable& TableSource, TCostosTable& TableDestiny, const std::string& SourceFieldName,
                   int SizeBlob);

// The first SourceFileName + four-digit number (from 0001) + ".DAT" that does
// not exist in SourcePath ("SFixedOrigen0001.DAT").
std::string GetUniqueFile(const std::string& SourcePath, const std::string& SourceFileName);

// The text with every character other than a digit replaced by the system's
// date separator.
std::string ReplaceSeparador(const std::string& SourceSt);

// Reads a date written in the order of a short date format ("dd/MM/yyyy":
// day, month, year; the first of the letters d, M, y or e decides, month
// first when none is there) as two or three numbers of up to four digits
// separated by the date separator, with blanks around the numbers and one
// trailing separator allowed. Two numbers are a day and a month of
// currentYear; a year of one or two digits falls in the hundred years that
// end 50 years after currentYear. False when the text is not such a date or
// the date does not exist.
bool TryStrToDate(std::string_view S, std::string_view ShortDateFormat, char DateSeparator, int CurrentYear,
                  TDateTime& Value);
// The same with the system's short date format and separator and this year.
bool TryStrToDate(std::string_view S, TDateTime& Value);

}  // namespace vorlex
