// rovalenti-update: the update run from the command line (see UpdateCommand.h).
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "app/UpdateCommand.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  vorlex::TUnitRovalenti4Form form;
  return vorlex::RunUpdateCommand(args, form, std::cout, std::cerr, ::isatty(STDOUT_FILENO) == 1);
}
