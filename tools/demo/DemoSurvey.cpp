/*
 * Turns a TCambios result into a plain-text report, one indented line per heading with the
 * matching tables listed beneath. Table changes are tallied into tables upgraded per earlier
 * format version, restructured tables with their added fields, indexes or rebuilt field, and added
 * tables. Removed tables are left out. File changes are counted per directory as deployed or
 * removed.
 */
#include "demo/DemoSurvey.h"

#include <map>
#include <sstream>

#include "access/vorlexfileformats.h"

namespace vorlex::demo {

std::string ReportText(const TCambios& r) {
  std::ostringstream out;
  // Directory part before the last '/', e.g. "EMPRE001/x.dat" gives "EMPRE001"; a path without '/'
  // counts as "(installation)".
  auto dirOf = [](const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("(installation)") : path.substr(0, slash);
  };
  // Total plus per-directory counts in map (sorted) order, e.g. {"(installation)": 2, "EMPRE001":
  // 3} gives "5 ((installation): 2, EMPRE001: 3)"; an empty map gives "0".
  auto byDir = [](const std::map<std::string, int>& m) {
    int total = 0;
    std::string parts;
    for (const auto& [dir, n] : m) {
      total += n;
      parts += (parts.empty() ? "" : ", ") + dir + ": " + std::to_string(n);
    }
    return std::to_string(total) + (parts.empty() ? "" : " (" + parts + ")");
  };
  std::map<int, int> upgradedFrom;
  std::vector<std::string> restructured, added;
  for (const TCambioTabla& t : r.Tables) {
    // Added tables are only listed, never counted as upgraded or restructured.
    if (t.Added) {
      added.push_back(t.Path);
      continue;
    }
    if (t.Removed) continue;
    // Counts only a move from an earlier format to the current one, keyed by the old version.
    if (IsEarlierFormatVersion(t.VersionBefore) && t.VersionAfter == CurrentFormatVersion())
      ++upgradedFrom[t.VersionBefore];
    const size_t fields = t.FieldsAdded.size(), indexes = t.IndexesAdded.size();
    if (fields || indexes || t.FieldRebuilt) {
      std::string what;
      if (fields) what += "+" + std::to_string(fields) + (fields == 1 ? " field" : " fields");
      if (indexes)
        what += std::string(what.empty() ? "" : ", ") + "+" + std::to_string(indexes) +
                (indexes == 1 ? " index" : " indexes");
      if (t.FieldRebuilt) what += std::string(what.empty() ? "" : ", ") + "a field rebuilt";
      restructured.push_back(t.Path + " (" + what + ")");
    }
  }
  std::map<std::string, int> deployed, removed;
  // Every file kind other than Removed counts as installed or updated.
  for (const TCambioArchivo& f : r.Files) ++(f.Kind == TCambioArchivo::Removed ? removed : deployed)[dirOf(f.Path)];

  int upgraded = 0;
  std::string versions;
  for (const auto& [v, n] : upgradedFrom) {
    upgraded += n;
    versions += (versions.empty() ? "" : ", ") + std::string("format ") + std::to_string(v) + ": " + std::to_string(n);
  }
  out << "  tables upgraded from an earlier engine format: " << upgraded
      << (versions.empty() ? "" : " (" + versions + ")") << "\n";
  if (!r.EarlierFormat.empty()) {
    out << "  tables still in an earlier format: " << r.EarlierFormat.size() << "\n";
    for (const std::string& t : r.EarlierFormat) out << "    " << t << "\n";
  }
  out << "  tables restructured to the new version's layout: " << restructured.size() << "\n";
  for (const std::string& t : restructured) out << "    " << t << "\n";
  out << "  tables added: " << added.size() << "\n";
  for (const std::string& t : added) out << "    " << t << "\n";
  out << "  cost records converted to the new layout: " << r.CostRecordsConverted << " of " << r.CostItems
      << " items of type B (" << r.CostRecordsBefore << " old records before the run)\n";
  out << "  files installed or updated: " << byDir(deployed) << "\n";
  out << "  files removed: " << byDir(removed) << "\n";
  return out.str();
}

}  // namespace vorlex::demo
