// The dataset framework's database error, raised for misuse of a component;
// the engine defines it, as the base of its own error type.
#pragma once

#include "engine/errors/databaseerror.h"
