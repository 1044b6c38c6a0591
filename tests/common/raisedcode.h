// The engine error an operation raised, for the tests that expect one.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/errors/errors.h"

namespace vorlex::test {

// The engine error code body raised; 0 when it raised nothing. Any other
// exception passes through (and fails the test).
inline uint16_t RaisedCode(const std::function<void()>& body) {
  try {
    body();
  } catch (const EVORLEXEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

}  // namespace vorlex::test
