// Small text helpers of the update tool.
//
// The tool keeps its texts the product's way: single-byte Windows-1252, the
// encoding of the table files and of the paths the file layer takes. The
// window and the command line convert at their own edge.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vorlex {

// A UTF-8 literal of this source in the tool's Windows-1252 ("Panamá").
std::string Ansi(std::string_view utf8);

// Windows-1252 upper case ("c:\empre001\configuración" -> "C:\EMPRE001\CONFIGURACIÓN").
std::string UpperCase(std::string_view text);

// Without leading and trailing blanks and control characters.
std::string Trim(std::string_view text);
// True when the text holds nothing but blanks and control characters.
bool IsBlank(std::string_view text);

// The path with its extension replaced by ext (ext includes the dot); a name
// without an extension gets ext appended.
std::string ChangeFileExt(std::string_view path, std::string_view ext);

// The number written with at least two digits ("%2.2d": 0 -> "00", 80 -> "80").
std::string TwoDigits(int number);

// ---- random values ----------------------------------------------------------------

// The largest Integer.
inline constexpr int32_t MaxInt = 2147483647;

// Draws uniform integers in 0 .. Maxim - 1 until one is greater than Base and
// returns it: the result lies in Base + 1 .. Maxim - 1. A range with no such
// value (Maxim - 1 <= Base) raises std::invalid_argument instead of drawing
// forever.
int32_t RandomAllow(int32_t Base, int32_t Maxim);

// A source of RandomAllow draws; the filler writers take one so that a caller
// can make their draws reproducible.
using TRandomAllow = std::function<int32_t(int32_t Base, int32_t Maxim)>;

// SourceLength single-byte characters, each with a code drawn by
// RandomAllow(1, 250), so 2 to 249.
std::string GenString(uint8_t SourceLength, const TRandomAllow& random = RandomAllow);

}  // namespace vorlex
