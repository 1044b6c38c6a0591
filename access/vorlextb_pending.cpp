// Maintenance entries of the table component that are not written yet.
// Each entry moves to its own file (vorlextb_<operation>.cpp) when it is
// written and its placeholder here is deleted.
#include "access/dbconsts.h"
#include "access/vorlextb.h"

namespace vorlex {

}  // namespace vorlex
