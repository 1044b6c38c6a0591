// The engine error an operation raised, for the tests that expect one.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/cursor/datacursor.h"
#include "engine/errors/errors.h"

namespace vorlex::test {

// The engine error code body raised; 0 when it raised nothing, -1 when a
// callback stopped it with the silent abort (EAbort). Any other exception
// passes through (and fails the test).
inline int RaisedCode(const std::function<void()>& body) {
  try {
    body();
  } catch (const EVORLEXEngineError& e) {
    return e.ErrorCode();
  } catch (const EAbort&) {
    return -1;
  }
  return 0;
}

}  // namespace vorlex::test
