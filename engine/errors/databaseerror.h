// The database error: the exception raised for misuse of a table component
// (an operation that needs a closed table, an unknown field name) and the
// base of the engine's own error type, so that one catch takes both.
#pragma once

#include <stdexcept>
#include <string>

namespace vorlex {

class EDatabaseError : public std::runtime_error {
 public:
  explicit EDatabaseError(const std::string& message) : std::runtime_error(message), FMessage(message) {}

  const std::string& Message() const { return FMessage; }

 protected:
  void SetMessage(const std::string& message) {
    FMessage = message;
    static_cast<std::runtime_error&>(*this) = std::runtime_error(message);
  }

 private:
  std::string FMessage;
};

}  // namespace vorlex
