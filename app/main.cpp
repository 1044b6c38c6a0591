// rovalenti8: the update tool's window. Creates the main window over its
// model, applies the process parameters (the "INT" switch) when it is shown,
// and runs the window loop until the window closes.
#include <QApplication>

#include "app/MainWindow.h"
#include "driver/VexorLibrary.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);  // takes Qt's own options out of argv
  vorlex::TUnitRovalenti4Form form;
  for (int i = 1; i < argc; ++i) form.Parameters.push_back(vorlex::Ansi(argv[i]));
  form.FormCreate();
  vorlex::TRovalentiWindow window(form);
  window.show();
  return app.exec();
}
