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

}  // namespace vorlex
