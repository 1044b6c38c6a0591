// Locale services: the list of collation locales a table can name, locale
// names, locale-aware comparison and case mapping of Windows-1252 text, and
// the system's short date format.
//
// Tables name their collation by a Windows locale identifier (LCID). Locale 0
// ("ANSI Standard") is plain bytewise order; every other supported LCID maps
// to an ICU collation through a fixed table (Spanish with its international
// and traditional sorts, Catalan, Galician, Basque, English, French, German
// with its phone-book sort, Italian, Portuguese and the Latin-American
// Spanish variants). Any other LCID is not installed here.
//
// Collation under a non-zero locale ignores accents and other non-spacing
// marks but keeps letter case (lower case first, as Windows does); a
// case-insensitive comparison ignores both. Punctuation and blanks are
// significant and sort before digits and letters (a "string sort"). Letters
// a language treats as separate keep their place: Spanish ñ sorts between n
// and o, and the traditional Spanish sort treats ch and ll as single letters.
//
// Everything here is safe to call from several threads: the locale list is
// built once, and each locale's collators and character map are built once
// on first use and never change afterwards.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct UCollator;

namespace vorlex::os {

// The bytewise "ANSI Standard" locale.
inline constexpr uint32_t LOCALE_ANSI_STD = 0;

// Characters 0..255 in collation order: positions 0..31 hold the control
// characters 0..31 unchanged, positions 32..255 the characters 32..255 sorted
// by the locale (characters that collate equal keep byte order among
// themselves). Identity for locale 0. map[255] is the highest-collating
// character.
using TCharMap = std::array<uint8_t, 256>;

struct TLocaleRow;

// One entry of the locale list. Built by the list only.
class TDataLocale {
 public:
  TDataLocale(uint32_t localeID, std::string longName, std::string shortName, const TLocaleRow* row);
  ~TDataLocale();
  TDataLocale(const TDataLocale&) = delete;
  TDataLocale& operator=(const TDataLocale&) = delete;

  uint32_t LocaleID() const { return FLocaleID; }
  // The locale constant by which table definitions name the locale
  // ("Spanish (Spain, International Sort)"), and its abbreviation ("ESN").
  const std::string& LongName() const { return FLongName; }
  const std::string& ShortName() const { return FShortName; }
  // ICU locale of the collation; empty for locale 0.
  std::string CollationName() const;

  // The character map, built on first use.
  const TCharMap& CharMap() const;
  // Position of a character in the character map (CharMap()[CharPosition(c)] == c).
  uint8_t CharPosition(uint8_t c) const;

  // -1, 0 or +1: order of a relative to b (na and nb bytes, Windows-1252).
  // Locale 0 compares bytes (upper-cased when case-insensitive), a shorter
  // string before a longer one that starts with it.
  int Compare(const char* a, size_t na, const char* b, size_t nb, bool caseInsensitive) const;
  // Two single characters collate equal (accents ignored, case kept).
  bool SameChar(uint8_t a, uint8_t b) const;

  // Windows short date format ("dd/MM/yyyy") and date separator of the
  // locale; locale 0 has those of the default system locale.
  std::string ShortDateFormat() const;
  char DateSeparator() const;

 private:
  const UCollator* Collator(bool caseInsensitive) const;
  void BuildCharMap() const;

  uint32_t FLocaleID;
  std::string FLongName;
  std::string FShortName;
  const TLocaleRow* FRow;  // null for locale 0

  mutable std::once_flag FCollatorOnce[2];
  mutable UCollator* FCollators[2] = {nullptr, nullptr};
  mutable std::once_flag FMapOnce;
  mutable TCharMap FCharMap{};
  mutable TCharMap FCharPosition{};
};

// ---- the locale list ---------------------------------------------------------

// Builds the list (idempotent; every function below builds it when needed).
// Entry 0 is "ANSI Standard" / "ANSI" with ID 0; the others follow sorted by
// long name.
void PopulateLocales();
size_t LocaleCount();
const TDataLocale& LocaleAt(size_t index);
// First entry with that ID, or null.
const TDataLocale* FindLocale(uint32_t localeID);
// 0, or an LCID this system supports.
bool IsValidLocaleID(uint32_t localeID);
// Character map of the first entry with that ID, or of "ANSI Standard".
const TCharMap& GetLocaleCharMap(uint32_t localeID);
// Locale constant (long name, any letter case) to ID; false when unknown.
bool LocaleConstantToID(std::string_view constant, uint32_t& localeID);
// ID to the long name of the first matching entry; false when unknown.
bool LocaleIDToConstant(uint32_t localeID, std::string& constant);
// Every entry's long name with its ID, in list order.
std::vector<std::pair<std::string, uint32_t>> GetLocaleNames();

// ---- text --------------------------------------------------------------------

// Compares two Windows-1252 strings of the given lengths under a locale (see
// TDataLocale::Compare). An ID that is not valid compares like locale 0.
int CompareLocaleStrings(uint32_t localeID, const char* a, size_t na, const char* b, size_t nb,
                         bool caseInsensitive);

// Upper- or lower-cases n Windows-1252 characters in place. Each character
// maps to its single-character case partner when Windows-1252 has one (à to
// À, ÿ to Ÿ, š to Š); characters without one (ß, µ) stay. The mapping is the
// same under every supported locale, locale 0 included.
void UpperString(uint32_t localeID, char* text, size_t n);
void LowerString(uint32_t localeID, char* text, size_t n);
void UpperString(uint32_t localeID, std::string& text);
void LowerString(uint32_t localeID, std::string& text);
uint8_t UpperChar(uint8_t c);
uint8_t LowerChar(uint8_t c);
// Upper case of one UTF-16 code unit (simple case mapping; surrogates stay).
char16_t UpperWideChar(char16_t c);

// ---- system locale -------------------------------------------------------------

// The system's locale: the first of LC_ALL, LC_TIME and LANG that names a
// supported language ("es_ES.UTF-8"); Spanish (Spain, International Sort),
// the product's home locale, when none does (unset, "C", "POSIX").
uint32_t SystemLocaleID();
// Date separator and short date format of the system locale ('/' and
// "dd/MM/yyyy" for Spanish).
char SystemDateSeparator();
std::string SystemShortDateFormat();

}  // namespace vorlex::os
