// Why a value or a record was lost while a table was restructured: the
// cause handed to the data-lost callback of an alteration and to the table
// component's OnDataLost event.
#pragma once

#include <cstdint>

namespace vorlex {

// The table component declares the same enumeration; both spellings must
// stay token for token the same until the component takes it from here.
enum TDataLossCause : uint8_t {
  dlUnknown,
  dlKeyViolation,
  dlValidityCheckFail,
  dlFieldDeletion,
  dlFieldConversion
};

}  // namespace vorlex
