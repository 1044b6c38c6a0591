/*
 * Tests the locale layer: the locale list and its name and ID lookups, the 256-entry character
 * maps that order bytes by collation, locale-aware comparison and case mapping of single-byte
 * text, and how the system locale and short date format are chosen from LC_ALL, LC_TIME and LANG.
 * Cmp adapts std::string arguments to CompareLocaleStrings, whose results the tests expect to be
 * exactly -1, 0 or 1. ScopedEnv sets one variable per case and restores it afterwards, so cases
 * never see each other's environment. The last test builds one locale's map and collators from
 * several threads at once and checks that they all agree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/platform/oslocale.h"

namespace vorlex::os {
namespace {

constexpr uint32_t kSpanish = 0x0C0A;
constexpr uint32_t kSpanishTraditional = 0x040A;
constexpr uint32_t kGerman = 0x0407;
// Differs from kGerman only above the low 16 bits; the collation tests below show the two IDs
// sorting differently.
constexpr uint32_t kGermanPhoneBook = 0x10407;

// Passes pointer and size rather than C strings, so bytes above 0x7F reach the comparison
// unchanged and the length, not a terminator, bounds each side.
int Cmp(uint32_t locale, const std::string& a, const std::string& b, bool caseInsensitive = false) {
  return CompareLocaleStrings(locale, a.data(), a.size(), b.data(), b.size(), caseInsensitive);
}

TEST(LocaleList, StartsWithAnsiStandardThenSortedByLongName) {
  ASSERT_GT(LocaleCount(), 1u);
  EXPECT_EQ(LocaleAt(0).LocaleID(), LOCALE_ANSI_STD);
  EXPECT_EQ(LocaleAt(0).LongName(), "ANSI Standard");
  EXPECT_EQ(LocaleAt(0).ShortName(), "ANSI");
  // Starts at 2 because entry 0 is the ANSI entry, which sits first outside the ordering; strict
  // less-than also rules out two entries with the same long name.
  for (size_t i = 2; i < LocaleCount(); ++i)
    EXPECT_LT(LocaleAt(i - 1).LongName(), LocaleAt(i).LongName());
  auto names = GetLocaleNames();
  ASSERT_EQ(names.size(), LocaleCount());
  // Each pair is a long name with its ID, so the first pair also shows the ANSI locale's ID is 0.
  EXPECT_EQ(names[0], std::make_pair(std::string("ANSI Standard"), 0u));
}

TEST(LocaleList, KnownLocalesAndTheirNames) {
  struct Case {
    uint32_t id;
    const char* longName;
    const char* shortName;
  };
  const Case cases[] = {
      {kSpanish, "Spanish (Spain, International Sort)", "ESN"},
      {kSpanishTraditional, "Spanish (Spain, Traditional Sort)", "ESP"},
      {0x0403, "Catalan (Spain)", "CAT"},
      {0x0409, "English (United States)", "ENU"},
      {0x0809, "English (United Kingdom)", "ENG"},
      {kGermanPhoneBook, "German (German Phone Book)", "DEP"},
      {0x0416, "Portuguese (Brazil)", "PTB"},
      {0x080A, "Spanish (Mexico)", "ESM"},
  };
  // Each case checks the round trip ID to constant and back, showing the long name doubles as the
  // locale's constant.
  for (const Case& c : cases) {
    const TDataLocale* locale = FindLocale(c.id);
    ASSERT_NE(locale, nullptr) << std::hex << c.id;
    EXPECT_EQ(locale->LongName(), c.longName);
    EXPECT_EQ(locale->ShortName(), c.shortName);
    EXPECT_TRUE(IsValidLocaleID(c.id));
    std::string constant;
    ASSERT_TRUE(LocaleIDToConstant(c.id, constant));
    EXPECT_EQ(constant, c.longName);
    uint32_t id = 0;
    ASSERT_TRUE(LocaleConstantToID(c.longName, id));
    EXPECT_EQ(id, c.id);
  }
}

TEST(LocaleList, ValidityAndConstants) {
  EXPECT_TRUE(IsValidLocaleID(0));
  // 0x20C0A keeps kSpanish's low 16 bits under an unlisted upper part and is still refused, so
  // only listed IDs count as valid.
  for (uint32_t id : {0x1234u, 0x7C00u, 0x0Au, 0xFFFFFFFFu, 0x20C0Au})
    EXPECT_FALSE(IsValidLocaleID(id)) << id;
  EXPECT_EQ(FindLocale(0x1234), nullptr);
  // Locales beyond the product's own list come from ICU's Windows identifiers.
  const TDataLocale* russian = FindLocale(0x0419);
  ASSERT_NE(russian, nullptr);
  EXPECT_EQ(russian->LongName(), "Russian (Russia)");
  EXPECT_EQ(russian->ShortName(), "RUS");

  // Starts at 99 so the lookup of "ansi standard" is seen to write 0 rather than leave the value
  // alone.
  uint32_t id = 99;
  // Letter case in the constant is ignored.
  ASSERT_TRUE(LocaleConstantToID("spanish (SPAIN, international sort)", id));
  EXPECT_EQ(id, kSpanish);
  ASSERT_TRUE(LocaleConstantToID("ansi standard", id));
  EXPECT_EQ(id, 0u);
  EXPECT_FALSE(LocaleConstantToID("Klingon", id));
  // A failed lookup must leave the output string as it was.
  std::string constant = "unchanged";
  EXPECT_FALSE(LocaleIDToConstant(0x1234, constant));
  EXPECT_EQ(constant, "unchanged");
}

TEST(CharMap, AnsiIsTheIdentityAndUnknownLocalesGetIt) {
  for (uint32_t id : {0u, 0x1234u}) {
    const TCharMap& map = GetLocaleCharMap(id);
    // Every byte maps to itself, both for locale 0 and for the unknown ID 0x1234, which falls back
    // to the ANSI map.
    for (int c = 0; c < 256; ++c) ASSERT_EQ(map[c], c);
  }
}

TEST(CharMap, SpanishMapIsAPermutationInCollationOrder) {
  const TDataLocale& spanish = *FindLocale(kSpanish);
  const TCharMap& map = GetLocaleCharMap(kSpanish);
  // Address equality shows the function returns the locale's own map, not a copy.
  EXPECT_EQ(&map, &spanish.CharMap());
  std::vector<bool> seen(256);
  // map[i] is the byte at collation position i and CharPosition is its inverse; the seen flags
  // prove every byte appears exactly once, and bytes below 32 keep their own place.
  for (int i = 0; i < 256; ++i) {
    EXPECT_FALSE(seen[map[i]]) << i;
    seen[map[i]] = true;
    EXPECT_EQ(spanish.CharPosition(map[i]), i);
    if (i < 32) {
      EXPECT_EQ(map[i], i);
    }
  }
  // Adjacent characters never go down in collation order.
  for (int i = 33; i < 256; ++i) {
    const char a = static_cast<char>(map[i - 1]);
    const char b = static_cast<char>(map[i]);
    EXPECT_LE(spanish.Compare(&a, 1, &b, 1, false), 0) << i;
  }
  auto pos = [&](char c) { return spanish.CharPosition(static_cast<uint8_t>(c)); };
  EXPECT_LT(pos('n'), pos('\xF1'));  // ñ between n and o
  EXPECT_LT(pos('\xF1'), pos('o'));
  EXPECT_LT(pos(' '), pos('0'));
  EXPECT_LT(pos('9'), pos('a'));
  EXPECT_LT(pos('a'), pos('A'));  // lower case first
  EXPECT_LT(pos('A'), pos('b'));
  // The highest character collates at least as high as every letter.
  const char top = static_cast<char>(map[255]);
  // The set covers both cases of z, both cases of y with diaeresis (0xFF and 0x9F) and ñ, so the
  // last map entry collates no lower than any of them.
  for (char c : std::string("zZ\xFF\x9F\xF1")) EXPECT_GE(spanish.Compare(&top, 1, &c, 1, false), 0);
}

TEST(Collation, SpanishAgainstBytewise) {
  struct Case {
    const char* a;
    const char* b;
    int spanish;     // case-sensitive, accents ignored
    int spanishCI;   // case and accents ignored
    int ansi;        // byte order
  };
  const Case cases[] = {
      {"canci\xF3n", "cancion", 0, 0, 1},   // canción: accents ignored
      {"\xC1vila", "Avila", 0, 0, 1},       // Ávila
      {"\xC1vila", "nube", -1, -1, 1},      // Ávila sorts with the A's
      {"nube", "\xF1u", -1, -1, -1},        // ñ after n
      {"\xF1u", "oso", -1, -1, 1},          // ... and before o
      {"\xF1u", "nz", 1, 1, 1},
      {"a", "A", -1, 0, 1},                 // lower case first
      {"abc", "ABD", -1, -1, 1},            // letters decide before case
      {"abc", "abcd", -1, -1, -1},
      {"a b", "ab", -1, -1, -1},            // blanks and punctuation count
      {"a-b", "ab", -1, -1, -1},
      {"10", "9", -1, -1, -1},
      {"", "", 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cmp(kSpanish, c.a, c.b), c.spanish) << c.a << " / " << c.b;
    // Swapping the arguments must negate the result.
    EXPECT_EQ(Cmp(kSpanish, c.b, c.a), -c.spanish) << c.a << " / " << c.b;
    EXPECT_EQ(Cmp(kSpanish, c.a, c.b, true), c.spanishCI) << c.a << " / " << c.b;
    // The ANSI column is plain byte order: "\xC1vila" against "Avila" gives 1 because 0xC1 is
    // above 'A' (0x41).
    EXPECT_EQ(Cmp(LOCALE_ANSI_STD, c.a, c.b), c.ansi) << c.a << " / " << c.b;
  }
  // Locale 0 ignores case only when asked, through Windows-1252 upper case.
  EXPECT_EQ(Cmp(LOCALE_ANSI_STD, "\xF1" "a", "\xD1" "A", true), 0);
  // An unknown locale compares like locale 0.
  EXPECT_EQ(Cmp(0x1234, "\xF1u", "oso"), 1);
}

TEST(Collation, AlternativeSorts) {
  // Traditional Spanish treats ch as one letter after c.
  EXPECT_EQ(Cmp(kSpanish, "chico", "cuna"), -1);
  // Traditional sort puts ch after every other c word, so "chico" follows "cuna" but still
  // precedes "dado".
  EXPECT_EQ(Cmp(kSpanishTraditional, "chico", "cuna"), 1);
  EXPECT_EQ(Cmp(kSpanishTraditional, "chico", "dado"), -1);
  // The German phone book reads ü as ue.
  EXPECT_EQ(Cmp(kGermanPhoneBook, "M\xFCller", "Mueller"), 0);
  EXPECT_NE(Cmp(kGerman, "M\xFCller", "Mueller"), 0);
}

TEST(CaseMapping, AccentedLettersMapInPlace) {
  struct Case {
    const char* lower;
    const char* upper;
  };
  const Case cases[] = {
      {"\xF1" "and\xFA", "\xD1" "AND\xDA"},   // ñandú
      {"\xE0\xE9\xEF\xF4\xE7", "\xC0\xC9\xCF\xD4\xC7"},
      {"\x9A\x9C\x9E\xFF", "\x8A\x8C\x8E\x9F"},  // š œ ž ÿ
      {"abc 123 -.,", "ABC 123 -.,"},
  };
  // Both locales must give the same results, so case mapping here does not depend on the locale's
  // collation.
  for (uint32_t locale : {LOCALE_ANSI_STD, kSpanish}) {
    for (const Case& c : cases) {
      std::string s = c.lower;
      UpperString(locale, s);
      EXPECT_EQ(s, c.upper) << c.lower;
      // Lowering the upper-cased string must give back the original, so each pair maps both ways.
      LowerString(locale, s);
      EXPECT_EQ(s, c.lower) << c.lower;
    }
    // No single-character partner in Windows-1252: unchanged.
    std::string fixed = "\xDF\xB5\xD7\xF7\x80";  // ß µ × ÷ €
    std::string copy = fixed;
    UpperString(locale, copy);
    EXPECT_EQ(copy, fixed);
    LowerString(locale, copy);
    EXPECT_EQ(copy, fixed);
  }
  // Only the given characters change.
  char buffer[] = "abc";
  // Only the first two bytes are mapped; the third and the terminator stay.
  UpperString(kSpanish, buffer, 2);
  EXPECT_STREQ(buffer, "ABc");
  EXPECT_EQ(UpperWideChar(u'\u00F1'), u'\u00D1');
  // The wide-character version also maps letters outside the single-byte range, such as Greek
  // alpha.
  EXPECT_EQ(UpperWideChar(u'\u03B1'), u'\u0391');
}

// Sets one environment variable for the life of the object.
class ScopedEnv {
 public:
  // The old value is copied into a string before setenv runs, because setenv may invalidate the
  // pointer getenv returned; a null value unsets the variable.
  ScopedEnv(const char* name, const char* value) : FName(name) {
    if (const char* old = std::getenv(name)) FOld = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Puts back the saved value, or unsets the variable when there was none.
  ~ScopedEnv() {
    if (FOld) {
      setenv(FName, FOld->c_str(), 1);
    } else {
      unsetenv(FName);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the test passes literals.
  const char* FName;
  std::optional<std::string> FOld;
};

TEST(SystemLocale, DateFormatFollowsTheEnvironment) {
  struct Case {
    const char* lcAll;
    const char* lcTime;
    const char* lang;
    uint32_t id;
    char separator;
    const char* format;
  };
  // Rows five and six show the order of precedence: LC_ALL over LC_TIME over LANG. The fallback to
  // kSpanish covers nothing set, the C locale, an unknown country and a language without a listed
  // locale.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, kSpanish, '/', "dd/MM/yyyy"},  // home locale when nothing is set
      {nullptr, nullptr, "C.UTF-8", kSpanish, '/', "dd/MM/yyyy"},
      {nullptr, nullptr, "es_ES.UTF-8", kSpanish, '/', "dd/MM/yyyy"},
      {nullptr, nullptr, "en_US.UTF-8", 0x0409, '/', "M/d/yyyy"},
      {nullptr, "de_DE@euro", "en_US.UTF-8", kGerman, '.', "dd.MM.yyyy"},
      {"en_GB.UTF-8", "de_DE", "en_US", 0x0809, '/', "dd/MM/yyyy"},
      {nullptr, nullptr, "es_CL.UTF-8", 0x340A, '-', "dd-MM-yyyy"},
      {nullptr, nullptr, "es_XX", kSpanish, '/', "dd/MM/yyyy"},  // language without known country
      {nullptr, nullptr, "ja_JP.UTF-8", kSpanish, '/', "dd/MM/yyyy"},
  };
  for (const Case& c : cases) {
    // The three guards end with each iteration in reverse order, so every case starts from the
    // test's original environment, and a null entry unsets a variable inherited from the test's
    // own environment.
    ScopedEnv all("LC_ALL", c.lcAll), time("LC_TIME", c.lcTime), lang("LANG", c.lang);
    EXPECT_EQ(SystemLocaleID(), c.id) << (c.lang ? c.lang : "(unset)");
    EXPECT_EQ(SystemDateSeparator(), c.separator) << (c.lang ? c.lang : "(unset)");
    EXPECT_EQ(SystemShortDateFormat(), c.format) << (c.lang ? c.lang : "(unset)");
  }
}

TEST(Concurrency, FirstUseFromManyThreadsGivesOneMapAndStableResults) {
  // Italian is used by no other test, so its collators and map are built here.
  constexpr uint32_t kItalian = 0x0410;
  const std::vector<std::string> words = {"perch\xE9", "perche", "Perch\xE9", "zeta", "\xE0ncora", "ancora"};
  auto matrix = [&] {
    std::vector<int> out;
    for (const auto& a : words)
      for (const auto& b : words) out.push_back(Cmp(kItalian, a, b) + 3 * Cmp(kItalian, a, b, true));
    return out;
  };
  constexpr int kThreads = 4;
  std::vector<const TCharMap*> maps(kThreads);
  std::vector<std::vector<int>> results(kThreads);
  std::vector<bool> stable(kThreads, true);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value so each thread writes only its own slots; the shared vectors are
    // sized before any thread starts.
    threads.emplace_back([&, t] {
      maps[t] = &GetLocaleCharMap(kItalian);
      results[t] = matrix();
      // Fifty further rounds must match the thread's first matrix, catching results that change
      // while other threads are still building the locale.
      for (int round = 0; round < 50; ++round)
        if (matrix() != results[t]) stable[t] = false;
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(stable[t]);
    // The same map address in every thread shows the map was built once, not once per racing
    // thread.
    EXPECT_EQ(maps[t], maps[0]);
    EXPECT_EQ(results[t], results[0]);
  }
  // perché = perche (accents ignored), Perché after both (case), ancora = àncora.
  EXPECT_EQ(results[0][0 * words.size() + 1], 0);
  EXPECT_EQ(results[0][2 * words.size() + 1], 1);
  EXPECT_EQ(results[0][4 * words.size() + 5], 0);
}

}  // namespace
}  // namespace vorlex::os
