// Small helpers shared by the field, record and BLOB block tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/testfields.h"
#include "engine/errors/errors.h"
#include "engine/format/fielddefs.h"

namespace vorlex::test {

// The engine error code raised by body; 0 when it raises nothing.
inline uint16_t RaisedCode(const std::function<void()>& body) {
  try {
    body();
  } catch (const EVORLEXEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

}  // namespace vorlex::test
