// The tables of the product as the demo installation has them: each table's
// layout in the new version (the template shipped in "Rovalenti22\") and
// what the company's copy, written by an older version, lacks or has
// differently.
#pragma once

#include <string>
#include <vector>

#include "demo/DemoTables.h"

namespace vorlex::demo {

struct TCatalogTable {
  // The layout of the new version.
  TTableDesign Template;
  // Fields and indexes the older layout lacks (a field missing from the
  // older layout is missing from its place in the list).
  std::vector<std::string> MissingFields;
  std::vector<std::string> MissingIndexes;
  // Fields the older layout holds with another type.
  std::vector<TFieldDesign> OlderTypes;

  // The company's older layout.
  TTableDesign Older() const;
};

// Company registry of the installation directory ("SEmpresas"). Its older
// layout is the new one without the fields at the end, so that the new
// record begins with the old one.
const TCatalogTable& Empresas();

// Tables of the data directory, and of its sub-directory "ANULACIONES\".
const std::vector<TCatalogTable>& DataTables();
const std::vector<TCatalogTable>& AnulacionesTables();
// Configuration tables ("FILECONFIG\"): all of one layout.
const std::vector<std::string>& ConfigTableNames();
TTableDesign ConfigTable(const std::string& name);
// The tables a closed period keeps, as (template name, history table name),
// in the order the update handles them.
struct THistoryPair {
  std::string Template;
  std::string History;
};
const std::vector<THistoryPair>& HistoryPairs();

// The entry of a data table by name (letter case ignored); raises when the
// catalogue has none.
const TCatalogTable& DataTable(const std::string& name);

}  // namespace vorlex::demo
