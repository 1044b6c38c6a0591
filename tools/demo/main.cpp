// rovalenti-demo: writes a demo installation of the product, as an operator
// finds it before an update, and reports on an installation before and
// after an update run.
//
//   rovalenti-demo DIR [--items N] [--seed S]
//   rovalenti-demo --snapshot DIR FILE
//   rovalenti-demo --report DIR FILE
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "demo/DemoInstallation.h"
#include "demo/DemoSurvey.h"

namespace {

// Printed to standard output for --help, and to standard error with exit code 64 for any bad
// command line.
constexpr const char* kUsage =
    "Usage: rovalenti-demo DIR [--items N] [--seed S]\n"
    "         writes a demo installation into DIR (new or empty): the product's\n"
    "         programs, the template tree Rovalenti22 of the new version and the\n"
    "         company EMPRE001 as an older version left it; N items (default 200)\n"
    "         scale the item, movement and history tables\n"
    "       rovalenti-demo --snapshot DIR FILE\n"
    "         writes what an update will change (tables, formats, fields, files)\n"
    "       rovalenti-demo --report DIR FILE\n"
    "         compares DIR with a snapshot taken before the update and prints\n"
    "         what the update did\n";

// Parses base-10 text into out and accepts it only when the whole text was consumed and the value
// lies within low and high; "12x" and "" fail, and "0" fails for --items since its low is 1.
bool Number(const std::string& text, long long low, long long high, long long& out) {
  char* end = nullptr;
  out = std::strtoll(text.c_str(), &end, 10);
  return !text.empty() && *end == '\0' && out >= low && out <= high;
}

int Generate(const std::vector<std::string>& args) {
  vorlex::demo::TDemoOptions options;
  std::string dir;
  for (size_t i = 0; i < args.size(); ++i) {
    long long n = 0;
    // An option at the end with no value after it falls through to the usage branch below.
    if ((args[i] == "--items" || args[i] == "--seed") && i + 1 < args.size()) {
      const bool items = args[i] == "--items";
      // Items take 1 to 1000000 and seeds 0 up to the largest int64_t, so a negative seed is
      // refused; a repeated option keeps its last value.
      if (!Number(args[++i], items ? 1 : 0, items ? 1000000 : 0x7FFFFFFFFFFFFFFFLL, n)) {
        std::cerr << "rovalenti-demo: " << args[i - 1] << " takes a number, not '" << args[i] << "'\n";
        return 64;
      }
      if (items)
        options.Items = static_cast<int>(n);
      else
        options.Seed = static_cast<uint64_t>(n);
    } else if (dir.empty() && !args[i].empty() && args[i][0] != '-') {
      dir = args[i];
    } else {
      std::cerr << kUsage;
      return 64;
    }
  }
  if (dir.empty()) {
    std::cerr << kUsage;
    return 64;
  }
  const vorlex::demo::TDemoInstallation inst = vorlex::demo::GenerateInstallation(dir, options);
  int tables = 0;
  // The total is summed over format versions and printed ahead of the per-version breakdown.
  for (const auto& [version, count] : inst.TablesByVersion) tables += count;
  std::cout << "Demo installation written in " << inst.Directory << "\n"
            << "  company tables: " << tables << " (";
  bool first = true;
  for (const auto& [version, count] : inst.TablesByVersion) {
    std::cout << (first ? "" : ", ") << "format " << version << ": " << count;
    first = false;
  }
  std::cout << ")\n"
            << "  items: " << inst.Items << ", with an old cost record: " << inst.CostRecords << "\n"
            << "  users: " << inst.Users << ", closed periods: " << inst.Periods.size() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
      std::cout << kUsage;
      return 0;
    }
    if (!args.empty() && (args[0] == "--snapshot" || args[0] == "--report")) {
      // Both modes take exactly DIR and FILE after the mode word.
      if (args.size() != 3) {
        std::cerr << kUsage;
        return 64;
      }
      if (args[0] == "--snapshot") {
        std::ofstream out(args[2], std::ios::binary);
        vorlex::EscribirInventario(vorlex::TomarInventario(args[1]), out);
        // Closing before testing the stream makes a failure on the final flush show up as a write
        // error.
        out.close();
        if (!out) throw std::runtime_error("cannot write " + args[2]);
        return 0;
      }
      std::ifstream in(args[2], std::ios::binary);
      if (!in) throw std::runtime_error("cannot read " + args[2]);
      const vorlex::TInventario before = vorlex::LeerInventario(in);
      // The snapshot file is read first, then DIR is inventoried anew and the two are compared.
      std::cout << vorlex::demo::ReportText(vorlex::Comparar(before, vorlex::TomarInventario(args[1])));
      return 0;
    }
    return Generate(args);
  } catch (const std::exception& e) {
    std::cerr << "rovalenti-demo: " << e.what() << "\n";
    return 2;
  }
}
