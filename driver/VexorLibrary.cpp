#include "driver/VexorLibrary.h"

#include <cstdio>

#include "engine/platform/oslocale.h"
#include "engine/platform/osfile.h"

namespace vorlex {

std::string Ansi(std::string_view utf8) { return os::Utf8ToCp1252(utf8); }

std::string UpperCase(std::string_view text) {
  std::string out(text);
  os::UpperString(0, out);
  return out;
}

namespace {
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= ' '; }
}  // namespace

std::string Trim(std::string_view text) {
  size_t first = 0, last = text.size();
  while (first < last && IsTrimmed(text[first])) ++first;
  while (last > first && IsTrimmed(text[last - 1])) --last;
  return std::string(text.substr(first, last - first));
}

bool IsBlank(std::string_view text) { return Trim(text).empty(); }

std::string ChangeFileExt(std::string_view path, std::string_view ext) {
  std::string ext0 = os::ExtractFileExt(path);
  std::string out(path.substr(0, path.size() - ext0.size()));
  out += ext;
  return out;
}

std::string TwoDigits(int number) {
  char text[16];
  std::snprintf(text, sizeof text, "%2.2d", number);
  return text;
}

}  // namespace vorlex
