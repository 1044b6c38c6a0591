/*
 * Builds messages by substituting arguments into %s markers and raises them as EDatabaseError.
 */
#include "access/dbconsts.h"

namespace vorlex {

std::string FormatMessage(std::string_view text, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(text.size() + 32);
  auto next = args.begin();
  for (size_t i = 0; i < text.size(); ++i) {
    // FormatMessage("Field '%s' not found", {"Name"}) yields "Field 'Name' not found"; extra
    // arguments are ignored, and any other % is copied unchanged.
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's' && next != args.end()) {
      out.append(*next++);
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

void DatabaseError(std::string_view message) { throw EDatabaseError(std::string(message)); }

void DatabaseErrorFmt(std::string_view text, std::initializer_list<std::string_view> args) {
  throw EDatabaseError(FormatMessage(text, args));
}

}  // namespace vorlex
