/*
 * Text, path and random helpers: conversion to single-byte text and to upper case, trimming,
 * extension swap, two-digit numbers, and the random draw that GenString uses to build filler
 * texts.
 */
#include "driver/VexorLibrary.h"

#include <cstdio>
#include <random>
#include <stdexcept>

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
// Every byte up to space counts, so tabs and line ends are trimmed too; bytes of 0x80 and above
// are not.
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
  // Cuts as many characters from the end as the old extension has, then appends ext.
  std::string out(path.substr(0, path.size() - ext0.size()));
  out += ext;
  return out;
}

std::string TwoDigits(int number) {
  char text[16];
  // The precision pads to at least two digits: 7 gives "07", 123 stays "123".
  std::snprintf(text, sizeof text, "%2.2d", number);
  return text;
}

int32_t RandomAllow(int32_t Base, int32_t Maxim) {
  // Values run from 0 to Maxim - 1 and only those above Base are returned, so one must exist: Base
  // 1, Maxim 250 gives 2 to 249.
  if (Maxim <= 0 || Maxim - 1 <= Base) throw std::invalid_argument("RandomAllow: no value above the base");
  // One generator per thread, seeded from the system's entropy source.
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<int32_t> draw(0, Maxim - 1);
  for (;;) {
    int32_t value = draw(generator);
    if (value > Base) return value;
  }
}

std::string GenString(uint8_t SourceLength, const TRandomAllow& random) {
  constexpr int32_t kLowestCode = 1, kCodeLimit = 250;
  std::string text(SourceLength, '\0');
  // With the default draw each byte lies from 2 to 249, never zero.
  for (char& c : text) c = static_cast<char>(static_cast<uint8_t>(random(kLowestCode, kCodeLimit)));
  return text;
}

}  // namespace vorlex
