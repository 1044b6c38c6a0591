// Small helpers shared by the field, record and BLOB block tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/testfields.h"
#include "common/raisedcode.h"
#include "engine/errors/errors.h"
#include "engine/format/fielddefs.h"

namespace vorlex::test {

}  // namespace vorlex::test
