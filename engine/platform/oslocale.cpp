// Locale services over ICU: the supported LCIDs, their collators and
// character maps, Windows-1252 case mapping and the system date format.
#include "engine/platform/oslocale.h"

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>

#include "engine/platform/osfile.h"

namespace vorlex::os {

// One supported LCID: the ICU collation it maps to, its names as the locale
// list shows them, and its Windows short date format. The first row of each
// language is that language's default when the system names a language
// without a matching country.
struct TLocaleRow {
  uint32_t LocaleID;
  const char* Collation;
  const char* LongName;
  const char* ShortName;
  const char* ShortDateFormat;
};

namespace {

constexpr uint32_t kSpanishInternational = 0x0C0A;

constexpr TLocaleRow kLocaleRows[] = {
    {0x0C0A, "es_ES", "Spanish (Spain, International Sort)", "ESN", "dd/MM/yyyy"},
    {0x040A, "es_ES@collation=traditional", "Spanish (Spain, Traditional Sort)", "ESP", "dd/MM/yyyy"},
    {0x080A, "es_MX", "Spanish (Mexico)", "ESM", "dd/MM/yyyy"},
    {0x100A, "es_GT", "Spanish (Guatemala)", "ESG", "dd/MM/yyyy"},
    {0x140A, "es_CR", "Spanish (Costa Rica)", "ESC", "dd/MM/yyyy"},
    {0x180A, "es_PA", "Spanish (Panama)", "ESA", "MM/dd/yyyy"},
    {0x1C0A, "es_DO", "Spanish (Dominican Republic)", "ESD", "dd/MM/yyyy"},
    {0x200A, "es_VE", "Spanish (Venezuela)", "ESV", "dd/MM/yyyy"},
    {0x240A, "es_CO", "Spanish (Colombia)", "ESO", "dd/MM/yyyy"},
    {0x280A, "es_PE", "Spanish (Peru)", "ESR", "dd/MM/yyyy"},
    {0x2C0A, "es_AR", "Spanish (Argentina)", "ESS", "dd/MM/yyyy"},
    {0x300A, "es_EC", "Spanish (Ecuador)", "ESF", "dd/MM/yyyy"},
    {0x340A, "es_CL", "Spanish (Chile)", "ESL", "dd-MM-yyyy"},
    {0x380A, "es_UY", "Spanish (Uruguay)", "ESY", "dd/MM/yyyy"},
    {0x3C0A, "es_PY", "Spanish (Paraguay)", "ESZ", "dd/MM/yyyy"},
    {0x400A, "es_BO", "Spanish (Bolivia)", "ESB", "dd/MM/yyyy"},
    {0x440A, "es_SV", "Spanish (El Salvador)", "ESE", "dd/MM/yyyy"},
    {0x480A, "es_HN", "Spanish (Honduras)", "ESH", "dd/MM/yyyy"},
    {0x4C0A, "es_NI", "Spanish (Nicaragua)", "ESI", "dd/MM/yyyy"},
    {0x500A, "es_PR", "Spanish (Puerto Rico)", "ESU", "dd/MM/yyyy"},
    {0x540A, "es_US", "Spanish (United States)", "EST", "M/d/yyyy"},
    {0x0403, "ca_ES", "Catalan (Spain)", "CAT", "dd/MM/yyyy"},
    {0x0456, "gl_ES", "Galician (Spain)", "GLC", "dd/MM/yyyy"},
    {0x042D, "eu_ES", "Basque (Spain)", "EUQ", "yyyy/MM/dd"},
    {0x0409, "en_US", "English (United States)", "ENU", "M/d/yyyy"},
    {0x0809, "en_GB", "English (United Kingdom)", "ENG", "dd/MM/yyyy"},
    {0x040C, "fr_FR", "French (France)", "FRA", "dd/MM/yyyy"},
    {0x0407, "de_DE", "German (Germany)", "DEU", "dd.MM.yyyy"},
    // The phone-book sort of German (ä as ae): language 0x407, sort 1.
    {0x10407, "de_DE@collation=phonebook", "German (German Phone Book)", "DEP", "dd.MM.yyyy"},
    {0x0410, "it_IT", "Italian (Italy)", "ITA", "dd/MM/yyyy"},
    {0x0816, "pt_PT", "Portuguese (Portugal)", "PTG", "dd/MM/yyyy"},
    {0x0416, "pt_BR", "Portuguese (Brazil)", "PTB", "dd/MM/yyyy"},
};

const TLocaleRow* FindRow(uint32_t localeID) {
  for (const TLocaleRow& row : kLocaleRows)
    if (row.LocaleID == localeID) return &row;
  return nullptr;
}

// ---- Windows-1252 text ------------------------------------------------------

struct TTextTables {
  std::array<UChar, 256> CodeUnit{};  // every Windows-1252 byte is one BMP code unit
  std::array<uint8_t, 256> Upper{};
  std::array<uint8_t, 256> Lower{};

  TTextTables() {
    // The code points come from the layer's own Windows-1252 conversion, so
    // both agree on every byte (the five undefined ones included).
    for (int c = 0; c < 256; ++c) {
      std::string utf8 = Cp1252ToUtf8(std::string(1, static_cast<char>(c)));
      int32_t i = 0;
      UChar32 cp = 0;
      U8_NEXT(utf8.data(), i, static_cast<int32_t>(utf8.size()), cp);
      CodeUnit[c] = static_cast<UChar>(cp);
    }
    for (int c = 0; c < 256; ++c) {
      Upper[c] = ByteOf(u_toupper(CodeUnit[c]), static_cast<uint8_t>(c));
      Lower[c] = ByteOf(u_tolower(CodeUnit[c]), static_cast<uint8_t>(c));
    }
  }

  // The byte of a code point, or fallback when Windows-1252 has none.
  uint8_t ByteOf(UChar32 cp, uint8_t fallback) const {
    for (int c = 0; c < 256; ++c)
      if (CodeUnit[c] == cp) return static_cast<uint8_t>(c);
    return fallback;
  }
};

const TTextTables& TextTables() {
  static const TTextTables tables;
  return tables;
}

// Byte comparison of two strings; a proper prefix sorts first.
int CompareAnsi(const char* a, size_t na, const char* b, size_t nb, bool caseInsensitive) {
  const size_t n = std::min(na, nb);
  if (caseInsensitive) {
    const auto& upper = TextTables().Upper;
    for (size_t i = 0; i < n; ++i) {
      uint8_t ca = upper[static_cast<uint8_t>(a[i])];
      uint8_t cb = upper[static_cast<uint8_t>(b[i])];
      if (ca != cb) return ca < cb ? -1 : 1;
    }
  } else if (n > 0) {
    int r = std::memcmp(a, b, n);
    if (r != 0) return r < 0 ? -1 : 1;
  }
  return na == nb ? 0 : (na < nb ? -1 : 1);
}

// Windows-1252 to UTF-16 into a buffer of at least n units.
void ToUtf16(const char* text, size_t n, UChar* out) {
  const auto& units = TextTables().CodeUnit;
  for (size_t i = 0; i < n; ++i) out[i] = units[static_cast<uint8_t>(text[i])];
}

int CompareWithCollator(const UCollator* collator, const char* a, size_t na, const char* b, size_t nb) {
  // Key strings are at most a few hundred characters: convert on the stack
  // and only fall back to the heap for longer text.
  constexpr size_t kStackUnits = 1024;
  UChar stackA[kStackUnits];
  UChar stackB[kStackUnits];
  std::unique_ptr<UChar[]> heapA, heapB;
  UChar* ua = stackA;
  UChar* ub = stackB;
  if (na > kStackUnits) {
    heapA = std::make_unique<UChar[]>(na);
    ua = heapA.get();
  }
  if (nb > kStackUnits) {
    heapB = std::make_unique<UChar[]>(nb);
    ub = heapB.get();
  }
  ToUtf16(a, na, ua);
  ToUtf16(b, nb, ub);
  UCollationResult r = ucol_strcoll(collator, ua, static_cast<int32_t>(na), ub, static_cast<int32_t>(nb));
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

// ---- the list ---------------------------------------------------------------

// Rows for the other locales ICU knows by a Windows identifier: English
// display name, the ISO three-letter language code as the short name, and
// the usual day-month-year date format. Kept for the life of the process.
struct TExtraRows {
  std::deque<std::string> Texts;
  std::deque<TLocaleRow> Rows;

  const char* Keep(std::string text) { return Texts.emplace_back(std::move(text)).c_str(); }

  TExtraRows() {
    const int32_t count = uloc_countAvailable();
    for (int32_t i = 0; i < count; ++i) {
      const char* name = uloc_getAvailable(i);
      const uint32_t id = uloc_getLCID(name);
      // Neutral languages (no country part) carry no sort of their own.
      if (id == 0 || (id & 0xFC00) == 0 || FindRow(id) != nullptr) continue;
      bool known = false;
      for (const TLocaleRow& row : Rows) known = known || row.LocaleID == id;
      if (known) continue;
      UErrorCode status = U_ZERO_ERROR;
      UChar display[256];
      int32_t n = uloc_getDisplayName(name, "en", display, 256, &status);
      if (U_FAILURE(status) || n <= 0) continue;
      std::string longName;
      for (int32_t k = 0; k < n && k < 255; ++k) longName += display[k] < 0x80 ? static_cast<char>(display[k]) : '?';
      std::string shortName = uloc_getISO3Language(name);
      for (char& c : shortName) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (shortName.empty()) continue;
      Rows.push_back({id, Keep(name), Keep(longName), Keep(shortName), "dd/MM/yyyy"});
    }
  }
};

const TExtraRows& ExtraRows() {
  static const TExtraRows rows;
  return rows;
}

class TLocaleList {
 public:
  TLocaleList() {
    std::vector<const TLocaleRow*> rows;
    for (const TLocaleRow& row : kLocaleRows) rows.push_back(&row);
    for (const TLocaleRow& row : ExtraRows().Rows) rows.push_back(&row);
    std::stable_sort(rows.begin(), rows.end(), [](const TLocaleRow* a, const TLocaleRow* b) {
      return std::strcmp(a->LongName, b->LongName) < 0;
    });
    FEntries.emplace_back(LOCALE_ANSI_STD, "ANSI Standard", "ANSI", nullptr);
    for (const TLocaleRow* row : rows)
      FEntries.emplace_back(row->LocaleID, row->LongName, row->ShortName, row);
  }

  // A deque keeps the entries in place; they are neither copied nor moved.
  std::deque<TDataLocale> FEntries;
};

const TLocaleList& List() {
  static const TLocaleList list;
  return list;
}

const TLocaleRow* SystemRow() {
  for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') continue;
    // "es_ES.UTF-8@euro": language and country before any '.' or '@'.
    std::string name(value);
    name = name.substr(0, name.find_first_of(".@"));
    const std::string language = name.substr(0, name.find('_'));
    const TLocaleRow* byLanguage = nullptr;
    for (const TLocaleRow& row : kLocaleRows) {
      if (std::strchr(row.Collation, '@') != nullptr) continue;  // alternative sorts are never the default
      std::string_view collation(row.Collation);
      if (collation == name) return &row;
      if (byLanguage == nullptr && collation.substr(0, collation.find('_')) == language) byLanguage = &row;
    }
    if (byLanguage != nullptr) return byLanguage;
  }
  return FindRow(kSpanishInternational);
}

}  // namespace

// ---- TDataLocale --------------------------------------------------------------

TDataLocale::TDataLocale(uint32_t localeID, std::string longName, std::string shortName,
                         const TLocaleRow* row)
    : FLocaleID(localeID), FLongName(std::move(longName)), FShortName(std::move(shortName)), FRow(row) {}

TDataLocale::~TDataLocale() {
  for (UCollator* collator : FCollators)
    if (collator != nullptr) ucol_close(collator);
}

std::string TDataLocale::CollationName() const { return FRow != nullptr ? FRow->Collation : ""; }

const UCollator* TDataLocale::Collator(bool caseInsensitive) const {
  if (FRow == nullptr) return nullptr;
  const int slot = caseInsensitive ? 1 : 0;
  std::call_once(FCollatorOnce[slot], [&] {
    UErrorCode status = U_ZERO_ERROR;
    UCollator* collator = ucol_open(FRow->Collation, &status);
    if (U_FAILURE(status)) {
      // Without collation data for the language, the root order is still
      // far closer to the locale than byte order.
      status = U_ZERO_ERROR;
      collator = ucol_open("", &status);
      if (U_FAILURE(status)) return;  // byte order as a last resort
    }
    // Primary strength ignores accents (and case); the case level brings
    // letter case back for case-sensitive comparisons.
    ucol_setStrength(collator, UCOL_PRIMARY);
    ucol_setAttribute(collator, UCOL_CASE_LEVEL, caseInsensitive ? UCOL_OFF : UCOL_ON, &status);
    ucol_setAttribute(collator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    if (U_FAILURE(status)) {
      ucol_close(collator);
      return;
    }
    FCollators[slot] = collator;
  });
  return FCollators[slot];
}

int TDataLocale::Compare(const char* a, size_t na, const char* b, size_t nb, bool caseInsensitive) const {
  const UCollator* collator = Collator(caseInsensitive);
  if (collator == nullptr) return CompareAnsi(a, na, b, nb, caseInsensitive);
  return CompareWithCollator(collator, a, na, b, nb);
}

bool TDataLocale::SameChar(uint8_t a, uint8_t b) const {
  if (a == b) return true;
  const char ca = static_cast<char>(a);
  const char cb = static_cast<char>(b);
  return Compare(&ca, 1, &cb, 1, false) == 0;
}

void TDataLocale::BuildCharMap() const {
  std::call_once(FMapOnce, [&] {
    TCharMap map;
    for (int c = 0; c < 256; ++c) map[c] = static_cast<uint8_t>(c);
    if (FRow != nullptr) {
      std::stable_sort(map.begin() + 32, map.end(), [&](uint8_t a, uint8_t b) {
        const char ca = static_cast<char>(a);
        const char cb = static_cast<char>(b);
        return Compare(&ca, 1, &cb, 1, false) < 0;
      });
    }
    for (int i = 0; i < 256; ++i) FCharPosition[map[i]] = static_cast<uint8_t>(i);
    FCharMap = map;
  });
}

const TCharMap& TDataLocale::CharMap() const {
  BuildCharMap();
  return FCharMap;
}

uint8_t TDataLocale::CharPosition(uint8_t c) const {
  BuildCharMap();
  return FCharPosition[c];
}

std::string TDataLocale::ShortDateFormat() const {
  return FRow != nullptr ? FRow->ShortDateFormat : SystemRow()->ShortDateFormat;
}

char TDataLocale::DateSeparator() const {
  // The separator is the first character of the format that is no field letter.
  for (char c : ShortDateFormat())
    if (c != 'd' && c != 'M' && c != 'y') return c;
  return '/';
}

// ---- list functions --------------------------------------------------------------

void PopulateLocales() { List(); }

size_t LocaleCount() { return List().FEntries.size(); }

const TDataLocale& LocaleAt(size_t index) { return List().FEntries.at(index); }

const TDataLocale* FindLocale(uint32_t localeID) {
  for (const TDataLocale& entry : List().FEntries)
    if (entry.LocaleID() == localeID) return &entry;
  return nullptr;
}

bool IsValidLocaleID(uint32_t localeID) { return FindLocale(localeID) != nullptr; }

const TCharMap& GetLocaleCharMap(uint32_t localeID) {
  const TDataLocale* entry = FindLocale(localeID);
  return (entry != nullptr ? *entry : List().FEntries.front()).CharMap();
}

bool LocaleConstantToID(std::string_view constant, uint32_t& localeID) {
  for (const TDataLocale& entry : List().FEntries) {
    if (SameName(entry.LongName(), constant)) {
      localeID = entry.LocaleID();
      return true;
    }
  }
  return false;
}

bool LocaleIDToConstant(uint32_t localeID, std::string& constant) {
  const TDataLocale* entry = FindLocale(localeID);
  if (entry == nullptr) return false;
  constant = entry->LongName();
  return true;
}

std::vector<std::pair<std::string, uint32_t>> GetLocaleNames() {
  std::vector<std::pair<std::string, uint32_t>> names;
  for (const TDataLocale& entry : List().FEntries) names.emplace_back(entry.LongName(), entry.LocaleID());
  return names;
}

// ---- text ------------------------------------------------------------------------

int CompareLocaleStrings(uint32_t localeID, const char* a, size_t na, const char* b, size_t nb,
                         bool caseInsensitive) {
  const TDataLocale* entry = localeID == LOCALE_ANSI_STD ? nullptr : FindLocale(localeID);
  if (entry == nullptr) return CompareAnsi(a, na, b, nb, caseInsensitive);
  return entry->Compare(a, na, b, nb, caseInsensitive);
}

uint8_t UpperChar(uint8_t c) { return TextTables().Upper[c]; }
uint8_t LowerChar(uint8_t c) { return TextTables().Lower[c]; }

char16_t UpperWideChar(char16_t c) {
  if (U16_IS_SURROGATE(c)) return c;
  UChar32 upper = u_toupper(c);
  return upper <= 0xFFFF ? static_cast<char16_t>(upper) : c;
}

void UpperString(uint32_t, char* text, size_t n) {
  const auto& upper = TextTables().Upper;
  for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>(upper[static_cast<uint8_t>(text[i])]);
}

void LowerString(uint32_t, char* text, size_t n) {
  const auto& lower = TextTables().Lower;
  for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>(lower[static_cast<uint8_t>(text[i])]);
}

void UpperString(uint32_t localeID, std::string& text) { UpperString(localeID, text.data(), text.size()); }
void LowerString(uint32_t localeID, std::string& text) { LowerString(localeID, text.data(), text.size()); }

// ---- system locale -----------------------------------------------------------------

uint32_t SystemLocaleID() { return SystemRow()->LocaleID; }

std::string SystemShortDateFormat() { return SystemRow()->ShortDateFormat; }

char SystemDateSeparator() { return FindLocale(SystemLocaleID())->DateSeparator(); }

}  // namespace vorlex::os
