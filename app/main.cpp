// rovalenti8: the update tool's window. Creates the main window over its
// model, applies the process parameters (the "INT" switch) when it is shown,
// then creates the converter window hidden, and runs the window loop until
// the main window closes.
#include <QApplication>

#include "app/ConvertWindow.h"
#include "app/MainWindow.h"
#include "converter/UnitConvertVORLEX.h"
#include "driver/VexorLibrary.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);  // takes Qt's own options out of argv
  vorlex::TUnitRovalenti4Form form;
  for (int i = 1; i < argc; ++i) form.Parameters.push_back(vorlex::Ansi(argv[i]));
  form.FormCreate();
  vorlex::TRovalentiWindow window(form);
  window.show();
  // Created after the main window; its start-up timer looks for the
  // installed application once the window loop runs.
  vorlex::TUnitConvertVORLEXForm converter;
  vorlex::TConvertVORLEXWindow convertWindow(converter);
  form.UnitConvertVORLEXForm = &converter;
  return app.exec();
}
