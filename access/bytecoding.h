// Little-endian fields of the product's own binary records (the layouts it
// keeps inside BLOB fields and in marker files): the same coding the engine
// uses for its files, for the driver and the tools to read and write them.
#pragma once

#include "engine/format/coding.h"

namespace vorlex::bytes {

using coding::GetBool;
using coding::GetF64;
using coding::GetI16;
using coding::GetI32;
using coding::GetI64;
using coding::GetShortString;
using coding::GetU16;
using coding::GetU32;
using coding::GetU64;
using coding::GetU8;
using coding::PutBool;
using coding::PutF64;
using coding::PutI16;
using coding::PutI32;
using coding::PutI64;
using coding::PutShortString;
using coding::PutU16;
using coding::PutU32;
using coding::PutU64;
using coding::PutU8;

}  // namespace vorlex::bytes
