// Why a value or a record was lost while a table was restructured: the
// cause handed to the data-lost callback of an alteration and to the table
// component's OnDataLost event.
#pragma once

#include <cstdint>

namespace vorlex {

enum TDataLossCause : uint8_t {
  dlUnknown,
  dlKeyViolation,
  dlValidityCheckFail,
  dlFieldDeletion,
  dlFieldConversion
};

// The record a data-loss report is about, handed to callers that want to
// name it beside the cause and the field or index name of the report (see
// TAlterOptions::LossDetail and TVORLEXTable::DataLossDetail).
struct TDataLossDetail {
  // The record's identifier; 0 when the loss is no single record's.
  int32_t RecordID = 0;
  // Its slot in the table being altered (from 1); 0 when none.
  int32_t RecordNumber = 0;
  // A dlFieldConversion of a value that was carried over, but not whole: a
  // text or bytes value cut to the field's new size, digits beyond its new
  // decimals rounded away, characters it cannot hold replaced (see
  // ConvertFieldValue). The record keeps the cut value when the alteration
  // goes on. False for a value that was not carried over at all.
  bool ValueCut = false;
};

}  // namespace vorlex
