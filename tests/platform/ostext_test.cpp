/*
 * Checks the text and name helpers of the platform layer. The first three tests cover conversion
 * between Windows-1252 bytes and UTF-8 in both directions, including what becomes '?' when text
 * has no single-byte form. The next three cover file names: comparison that ignores letter case
 * across both ASCII and the extended letters, wildcard masks, and splitting paths into directory,
 * name and extension. The last test pairs errno values with the engine's error codes.
 */
#include <gtest/gtest.h>

#include "engine/platform/osfile.h"

namespace vorlex::os {
namespace {

TEST(Cp1252, EveryByteRoundTripsThroughUtf8) {
  // The loop starts at 1, so the NUL byte is not part of the round trip; every other byte,
  // including the undefined ones in the next test, must come back unchanged.
  for (int c = 1; c < 256; ++c) {
    std::string byte(1, static_cast<char>(c));
    std::string utf8 = Cp1252ToUtf8(byte);
    EXPECT_EQ(Utf8ToCp1252(utf8), byte) << "byte " << c;
  }
}

TEST(Cp1252, ConvertsToAndFromUtf8) {
  struct Case {
    const char* cp1252;
    const char* utf8;
  };
  // Every case is checked in both directions below, so each pair must be an exact inverse; the
  // undefined bytes still get a two-byte UTF-8 form, which is what lets the round trip above hold
  // for them.
  const Case cases[] = {
      {"SEmpresas.Dat", "SEmpresas.Dat"},
      {"A\xF1o", "A\xC3\xB1o"},                  // ñ
      {"\x80", "\xE2\x82\xAC"},                  // €
      {"\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},  // undefined bytes
      {"\x8A\x9F\x99", "\xC5\xA0\xC5\xB8\xE2\x84\xA2"},  // Š Ÿ ™
      {"\xA0\xFF", "\xC2\xA0\xC3\xBF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cp1252ToUtf8(c.cp1252), c.utf8) << c.cp1252;
    EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp1252) << c.cp1252;
  }
}

TEST(Cp1252, CharactersWithoutAFormAndMalformedUtf8BecomeQuestionMarks) {
  struct Case {
    std::string utf8;
    const char* expected;
  };
  // The count of '?' follows how much input is rejected: a valid four-byte character outside the
  // BMP gives one '?', while the overlong pair gives two and the surrogate's three bytes give
  // three, one for each byte that cannot start a valid sequence.
  const Case cases[] = {
      {"a\xC4\x80z", "a?z"},          // Ā has no Windows-1252 form
      {"\xC2\x80", "?"},              // U+0080: byte 0x80 is the euro sign
      {"\xF0\x9F\x98\x80!", "?!"},    // outside the BMP
      {"\xC3", "?"},                  // truncated
      {"\xC0\xAF", "??"},             // overlong '/' must not become a separator
      {"\xED\xA0\x80", "???"},        // surrogate
      {"\xFF", "?"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToCp1252(c.utf8), c.expected);
}

TEST(Names, CompareIgnoresWindows1252LetterCase) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Case folding pairs only real letters: 0xD7 and 0xF7 also differ by 0x20 but stay distinct, and
  // 0xDF is not expanded to "SS".
  const Case cases[] = {
      {"SEmpresas.Dat", "sempresas.DAT", true},
      {"\xC0\xC9\xD1\xDE", "\xE0\xE9\xF1\xFE", true},  // ÀÉÑÞ / àéñþ
      {"\x8A\x8C\x8E\x9F", "\x9A\x9C\x9E\xFF", true},  // ŠŒŽŸ / šœžÿ
      {"\xD7", "\xF7", false},                         // × and ÷ are not a letter pair
      {"\xDF", "SS", false},
      {"a", "ab", false},
  };
  for (const Case& c : cases) EXPECT_EQ(SameName(c.a, c.b), c.same) << c.a << " / " << c.b;
  // Ordering ignores case: "a" sorts before "B" although 'B' comes first in ASCII, and a shorter
  // prefix such as "ab" sorts before "AbC".
  EXPECT_LT(CompareNames("a", "B"), 0);
  EXPECT_GT(CompareNames("b", "A"), 0);
  EXPECT_LT(CompareNames("ab", "AbC"), 0);
}

TEST(Names, MasksMatchWildcardsIgnoringCase) {
  struct Case {
    const char* name;
    const char* mask;
    bool matches;
  };
  const Case cases[] = {
      {"SEmpresas.Dat", "*.dat", true},   {"SEmpresas.Dat", "*.idx", false},
      {"FMASTER01.SYS", "FMASTER??.SYS", true}, {"FMASTER1.SYS", "FMASTER??.SYS", false},
      {"noext", "*.*", true},             {"a.b.c", "*.c", true},
      {"abc", "a*b*c", true},             {"abXc", "a*b", false},
      {"\xD1" "ame", "\xF1*", true},      {"", "*", true},
      {"x", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchesMask(c.name, c.mask), c.matches) << c.name << " ~ " << c.mask;
}

TEST(Names, SplitProductPaths) {
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
    const char* ext;
  };
  // Both '\' and '/' end the directory and a drive colon ends it too; the extension comes from the
  // last dot of the name alone, so "a/b.c/d" has none and "name.tar.gz" gives ".gz".
  const Case cases[] = {
      {"Rovalenti22\\FileConfig\\SEmpresas.Dat", "Rovalenti22\\FileConfig\\", "SEmpresas.Dat", ".Dat"},
      {"a/b.c/d", "a/b.c/", "d", ""},
      {"C:x.dat", "C:", "x.dat", ".dat"},
      {"dir\\", "dir\\", "", ""},
      {"name.tar.gz", "", "name.tar.gz", ".gz"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractFilePath(c.path), c.dir) << c.path;
    EXPECT_EQ(ExtractFileName(c.path), c.name) << c.path;
    EXPECT_EQ(ExtractFileExt(c.path), c.ext) << c.path;
  }
  // A separator is added only when missing, and an empty path stays empty rather than becoming a
  // lone backslash.
  EXPECT_EQ(IncludeTrailingBackslash("a"), "a\\");
  EXPECT_EQ(IncludeTrailingBackslash("a\\"), "a\\");
  EXPECT_EQ(IncludeTrailingBackslash(""), "");
}

TEST(ErrorCodes, MapErrnoToEngineCodes) {
  // Several errno values share one engine code, for example EACCES, EPERM, EBUSY, EEXIST, EAGAIN,
  // EROFS and ETXTBSY all give 11013.
  const std::pair<int, uint16_t> cases[] = {
      {ENOENT, 11010}, {ENOTDIR, 11010}, {EMFILE, 11012}, {ENFILE, 11012}, {EACCES, 11013},
      {EPERM, 11013},  {EBUSY, 11013},   {EEXIST, 11013}, {EAGAIN, 11013}, {EROFS, 11013},
      {ETXTBSY, 11013}, {EBADF, 11014},  {ENOMEM, 11016}, {ENODEV, 11023}, {ENXIO, 11023},
      {EXDEV, 11025},  {ENOSPC, 11047},  {EIO, 11047},
  };
  for (auto [err, code] : cases) EXPECT_EQ(OSErrorToEngineCode(err), code) << err;
}

}  // namespace
}  // namespace vorlex::os
