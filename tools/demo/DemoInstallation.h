// A demo installation of the product, written from scratch as an operator
// finds it before an update: the installation directory with its programs,
// customisation file and company registry; the template tree "Rovalenti22\"
// of the new version beside it; and the company "EMPRE001\" as an older
// version left it, with Spanish business data that looks real.
//
// The company's tables come in several engine formats (versions 0, 3, 4 and
// 5, and current ones), some lack template fields and indexes, one template
// table is missing, "SSistema" predates the tax-discount settings, the items
// carry cost records of the old layout, the users' menu lists have the old
// menu's length (and others), the payables table predates the current
// document templates, and the reconversion marker is of 2017. The history
// directory holds closed periods, one of them lacking a table.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vorlex::demo {

struct TDemoOptions {
  // Items of the item table; the movement and history tables grow with it.
  int Items = 200;
  uint64_t Seed = 2024;
};

// What was written.
struct TDemoInstallation {
  std::string Directory;  // the installation directory on disk
  // Company and registry tables by engine format version (templates not
  // counted).
  std::map<int, int> TablesByVersion;
  int Items = 0;
  int CostRecords = 0;  // items with an old cost record
  int Users = 0;
  // Each user's menu-permission list as written (Windows-1252), by user
  // code.
  std::map<std::string, std::string> Menus;
  std::vector<std::string> Periods;  // period directories of the history
};

// Writes the installation into directory (a disk path; created when
// missing, and expected to be empty). Raises on any failure.
TDemoInstallation GenerateInstallation(const std::string& directory, const TDemoOptions& options);

// The menu of the older version: the 215 captions of a user's permission
// list, in order, without their flags; and the three entries the new version
// inserts, with the positions they take (counted from 0, each after the
// previous insertion).
const std::vector<std::string>& OlderMenu();
struct TMenuInsertion {
  int Position;
  std::string Caption;
};
const std::vector<TMenuInsertion>& NewMenuEntries();

// Company sub-directories below the installation, as the product names them.
inline constexpr const char* kCompany = "EMPRE001";
inline constexpr const char* kTemplates = "Rovalenti22";

}  // namespace vorlex::demo
