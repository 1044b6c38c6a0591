// rovalenti-update: the update run from the command line (see UpdateCommand.h).
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "app/UpdateCommand.h"
#include "converter/UnitConvertVORLEX.h"
#include "engine/platform/osfile.h"

namespace {

// The converter runs without a window; its one message goes to the error
// output.
class TConsoleConvertView : public vorlex::TConvertVORLEXView {
 public:
  void ShowInformation(const std::string& message) override {
    std::cerr << vorlex::os::Cp1252ToUtf8(message) << std::endl;
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  vorlex::TUnitRovalenti4Form form;
  // The converter's pass of step 6 looks for the installed application in
  // the working directory the run ends up in (after -C).
  vorlex::TUnitConvertVORLEXForm converter;
  TConsoleConvertView convertView;
  converter.SetView(&convertView);
  form.UnitConvertVORLEXForm = &converter;
  return vorlex::RunUpdateCommand(args, form, std::cout, std::cerr, ::isatty(STDOUT_FILENO) == 1);
}
