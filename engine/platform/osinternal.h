// Helpers shared by the files of the operating-system layer; not part of its
// public interface.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorlex::os {

// UTF-8 to Windows-1252; false when some character had no form (it became
// '?') or the text was not valid UTF-8.
bool Utf8ToCp1252Exact(std::string_view text, std::string& out);

// Windows-1252 upper case of one byte.
unsigned char UpperCp1252(unsigned char c);

// Components of a product-style path (drive prefix dropped, empty components
// skipped), whether it starts and ends with a separator.
std::vector<std::string> SplitPath(std::string_view path, bool& absolute, bool& trailing);

// A path on disk (UTF-8, '/') in the product's spelling (Windows-1252, '\').
std::string ToProductPath(std::string_view diskPath);

}  // namespace vorlex::os
