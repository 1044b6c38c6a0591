// The table tool: inspects, exports and imports the tables of the product's
// data on Linux (see command.h for its subcommands and exit codes).
#include <iostream>
#include <string>
#include <vector>

#include "vorlex/command.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return vorlex::tool::RunTool(args, std::cin, std::cout, std::cerr);
}
