// Windows-1252 text, name comparison, wildcard masks and the splitting of
// product-style paths.
#include "engine/platform/osinternal.h"

#include <algorithm>
#include <array>

#include "engine/platform/osfile.h"

namespace vorlex::os {
namespace {

// Unicode code points of the bytes 0x80..0x9F. The five bytes Windows-1252
// leaves undefined map to the C1 control of the same value, so every byte
// has a form in UTF-8 and back.
constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98..9F
};

char32_t ByteToCodePoint(unsigned char c) {
  return c >= 0x80 && c <= 0x9F ? kHighControls[c - 0x80] : c;
}

// The Windows-1252 byte of a code point, or -1 when it has none.
int CodePointToByte(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  for (size_t i = 0; i < kHighControls.size(); ++i)
    if (kHighControls[i] == cp) return static_cast<int>(0x80 + i);
  return -1;
}

// Decodes one UTF-8 sequence at text[i]; advances i. Returns -1 for a
// malformed sequence (overlong, surrogate, out of range, truncated), after
// which i has moved past the offending lead byte only.
int64_t DecodeUtf8(std::string_view text, size_t& i) {
  unsigned char lead = static_cast<unsigned char>(text[i++]);
  if (lead < 0x80) return lead;
  int extra;
  char32_t cp, min;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  size_t j = i;
  for (int k = 0; k < extra; ++k, ++j) {
    if (j >= text.size() || (static_cast<unsigned char>(text[j]) & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (static_cast<unsigned char>(text[j]) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  i = j;
  return cp;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Length of a drive prefix ("C:") at the start of a path, 0 when none.
size_t DrivePrefix(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') {
    char c = path[0];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return 2;
  }
  return 0;
}

// Position just after the last separator or drive prefix.
size_t NameStart(std::string_view path) {
  size_t start = DrivePrefix(path);
  for (size_t i = start; i < path.size(); ++i)
    if (IsSeparator(path[i])) start = i + 1;
  return start;
}

}  // namespace

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string Cp1252ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) AppendUtf8(out, ByteToCodePoint(static_cast<unsigned char>(c)));
  return out;
}

bool Utf8ToCp1252Exact(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  bool exact = true;
  for (size_t i = 0; i < text.size();) {
    int64_t cp = DecodeUtf8(text, i);
    int byte = cp < 0 ? -1 : CodePointToByte(static_cast<char32_t>(cp));
    if (byte < 0) {
      exact = false;
      out += '?';
    } else {
      out += static_cast<char>(byte);
    }
  }
  return exact;
}

std::string Utf8ToCp1252(std::string_view text) {
  std::string out;
  Utf8ToCp1252Exact(text, out);
  return out;
}

unsigned char UpperCp1252(unsigned char c) {
  if (c >= 'a' && c <= 'z') return c - 0x20;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;  // à..þ except ÷
  switch (c) {
    case 0x9A: return 0x8A;  // š
    case 0x9C: return 0x8C;  // œ
    case 0x9E: return 0x8E;  // ž
    case 0xFF: return 0x9F;  // ÿ
    default: return c;
  }
}

int CompareNames(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int ca = UpperCp1252(static_cast<unsigned char>(a[i]));
    int cb = UpperCp1252(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CompareNames(a, b) == 0;
}

bool MatchesMask(std::string_view name, std::string_view mask) {
  // "*.*" is the product's way of saying every name, with or without a dot.
  if (mask == "*.*") return true;
  // Iterative wildcard match: on a mismatch, let the last '*' swallow one
  // more character.
  size_t n = 0, m = 0, starMask = std::string_view::npos, starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      starMask = m++;
      starName = n;
    } else if (m < mask.size() &&
               (mask[m] == '?' || UpperCp1252(static_cast<unsigned char>(mask[m])) ==
                                      UpperCp1252(static_cast<unsigned char>(name[n])))) {
      ++m, ++n;
    } else if (starMask != std::string_view::npos) {
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

std::string ExtractFilePath(std::string_view path) {
  return std::string(path.substr(0, NameStart(path)));
}

std::string ExtractFileName(std::string_view path) {
  return std::string(path.substr(NameStart(path)));
}

std::string ExtractFileExt(std::string_view path) {
  std::string_view name = path.substr(NameStart(path));
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot));
}

std::string IncludeTrailingBackslash(std::string_view path) {
  std::string out(path);
  if (!out.empty() && !IsSeparator(out.back())) out += '\\';
  return out;
}

std::vector<std::string> SplitPath(std::string_view path, bool& absolute, bool& trailing) {
  path.remove_prefix(DrivePrefix(path));
  absolute = !path.empty() && IsSeparator(path.front());
  trailing = !path.empty() && IsSeparator(path.back());
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && IsSeparator(path[i])) ++i;
    size_t j = i;
    while (j < path.size() && !IsSeparator(path[j])) ++j;
    if (j > i) parts.emplace_back(path.substr(i, j - i));
    i = j;
  }
  return parts;
}

std::string ToProductPath(std::string_view diskPath) {
  std::string out = Utf8ToCp1252(diskPath);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

}  // namespace vorlex::os
