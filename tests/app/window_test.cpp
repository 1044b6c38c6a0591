// The Qt window over the main-window model: captions and defaults, the mode
// switch, the error display, input held off during a run, the browse dialog.
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QPlainTextEdit>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "app/MainWindow.h"
#include "driver/driverfixture.h"

namespace vorlex::test {
namespace {

// Deals with every modal window that opens while it lives, from inside the
// window loop that window runs: message boxes are recorded and closed,
// other dialogs go to OnDialog (which must close them).
class TModalHandler {
 public:
  // The text of each message box, in the order the boxes opened.
  QStringList Messages;
  // The default closes any other dialog by rejecting it.
  std::function<void(QDialog&)> OnDialog = [](QDialog& d) { d.reject(); };

  // A zero-interval timer fires whenever the event loop is idle, including the nested loop a modal
  // window runs. So a click that opens a modal window returns once the handler has closed it. The
  // handler must exist before that click.
  TModalHandler() {
    FTimer.setInterval(0);
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      // QMessageBox is tested first because it is itself a QDialog.
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        Messages << box->text();
        // `done` ends the nested loop of the box.
        box->done(QMessageBox::Ok);
      } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        OnDialog(*dialog);
      }
    });
    FTimer.start();
  }

 private:
  // The timer lives and stops with the handler, so the handler only acts within its scope.
  QTimer FTimer;
};

// Members are destroyed in reverse order, so `window` goes before the form and installation it was
// built on. A test calls Open before any lookup.
class WindowTest : public ::testing::Test {
 protected:
  // Parameters are set before FormCreate, which reads them: {"x", "Int"} opens the international
  // mode.
  void Open(std::vector<std::string> parameters = {}) {
    form.Parameters = std::move(parameters);
    form.FormCreate();
    window = std::make_unique<TRovalentiWindow>(form);
    window->show();
  }
  template <class T>
  T* Find(const QString& name) {
    T* widget = window->findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name.toStdString();
    return widget;
  }
  // Reads the line edit that FieldName gives for the field.
  QString Text(TDirField field) { return Find<QLineEdit>(TRovalentiWindow::FieldName(field))->text(); }

  TInstallation inst;
  TRecordingForm form;
  std::unique_ptr<TRovalentiWindow> window;
};

TEST_F(WindowTest, CaptionsAndDefaults) {
  Open();
  EXPECT_EQ(window->windowTitle(), "Rovalenti  - kw Tesmaral");
  EXPECT_EQ(Find<QLabel>("Label_Directorio_Configuracion")->text(), "Directorio Configuración :");
  EXPECT_EQ(Find<QLabel>("Label_Directorio_Formatos")->text(), "Directorio Formatos de Impresión :");
  EXPECT_EQ(Text(TDirField::Instalacion), ToQt(inst.Field()));
  EXPECT_EQ(Text(TDirField::Datos), ToQt(inst.Field() + "EMPRE001\\DATA\\"));
  EXPECT_EQ(Text(TDirField::Personalizacion), "");
  EXPECT_EQ(Find<QGroupBox>("RadioGroup1")->title(), "Tipo de Actualización");
  EXPECT_TRUE(Find<QRadioButton>("RadioGroup1_0")->isChecked());
  EXPECT_EQ(Find<QRadioButton>("RadioGroup1_1")->text(), "Estación Cliente");
  EXPECT_TRUE(Find<QRadioButton>("RadioHistoria_0")->isChecked());
  // CheckClientes_1 is checked by default, and the country box stays disabled without INT.
  EXPECT_TRUE(Find<QRadioButton>("CheckClientes_1")->isChecked());
  EXPECT_TRUE(Find<QGroupBox>("CheckClientes")->isVisible());
  auto* pais = Find<QComboBox>("DbPais");
  EXPECT_FALSE(pais->isEnabled());
  EXPECT_EQ(pais->currentText(), "Todos");
  EXPECT_EQ(Find<QPushButton>("B_Iniciar")->text(), "Inicio");
  EXPECT_EQ(Find<QPushButton>("B_Cancelar002")->text(), "&Cancelar");
  EXPECT_FALSE(Find<QWidget>("PanelProgress")->isVisible());
  EXPECT_FALSE(Find<QWidget>("PanelBack")->isVisible());

  // Typing is shown, and kept, in upper case.
  auto* custom = Find<QLineEdit>("Edit_Personalizacion");
  // The key event is sent to the field directly. The lower-case "a" arrives as "A" both in the
  // widget and in the form.
  custom->setFocus();
  QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  QApplication::sendEvent(custom, &key);
  EXPECT_EQ(custom->text(), "A");
  EXPECT_EQ(form.Dir(TDirField::Personalizacion), "A");
}

TEST_F(WindowTest, InternationalSwitchShowsTheCountries) {
  // The second parameter, "Int", enables the country box with three countries, Panamá first, and
  // hides CheckClientes.
  Open({"x", "Int"});
  auto* pais = Find<QComboBox>("DbPais");
  EXPECT_TRUE(pais->isEnabled());
  EXPECT_EQ(pais->count(), 3);
  EXPECT_EQ(pais->currentText(), "Panamá");
  EXPECT_TRUE(Find<QGroupBox>("CheckClientes")->isHidden());
}

TEST_F(WindowTest, ModeSwitch) {
  Open();
  // Client mode sets Temporal to the installation's TMP folder, empties Datos and Reportes, and
  // locks the history choice on item 1. Server mode fills Datos from the installation again.
  Find<QRadioButton>("RadioGroup1_1")->click();
  EXPECT_EQ(Text(TDirField::Temporal), ToQt(inst.Field() + "TMP\\"));
  EXPECT_EQ(Text(TDirField::Datos), "");
  EXPECT_EQ(Text(TDirField::Reportes), "");
  EXPECT_FALSE(Find<QGroupBox>("RadioHistoria")->isEnabled());
  EXPECT_TRUE(Find<QRadioButton>("RadioHistoria_1")->isChecked());

  Find<QRadioButton>("RadioGroup1_0")->click();
  EXPECT_EQ(Text(TDirField::Datos), ToQt(inst.Field() + "EMPRE001\\DATA\\"));
  EXPECT_TRUE(Find<QGroupBox>("RadioHistoria")->isEnabled());
}

TEST_F(WindowTest, ValidationErrorIsShownAndTheWindowStaysUsable) {
  // Removing the file makes validation fail. The message names the file in upper case.
  inst.Remove("viRerir.exe");
  Open();
  TModalHandler modal;
  Find<QPushButton>("B_Iniciar")->click();
  EXPECT_EQ(modal.Messages,
            QStringList{"El archivo : VIRERIR.EXE no se encuentra en el directorio especificado."});
  // Validation stops before any step, and the window stays usable.
  EXPECT_TRUE(form.Calls.empty());
  EXPECT_TRUE(Find<QPushButton>("B_Iniciar")->isEnabled());
  EXPECT_TRUE(Find<QWidget>("Inputs")->isEnabled());
  EXPECT_FALSE(Find<QWidget>("PanelBack")->isVisible());
}

TEST_F(WindowTest, RunHoldsInputOffShowsProgressAndEndsOnTheSuccessPanel) {
  Open();
  auto* iniciar = Find<QPushButton>("B_Iniciar");
  // This runs inside the run. InitPanel(150, 2, "") shows "100 %", and InitPanel(0, 0, "") hides
  // the panel again.
  form.DuringConverter = [&] {
    EXPECT_FALSE(Find<QWidget>("Inputs")->isEnabled());
    form.InitPanel(0, 1, "Convirtiendo");
    form.InitPanel(150, 2, "");
    EXPECT_TRUE(Find<QWidget>("PanelProgress")->isVisible());
    EXPECT_EQ(Find<QLabel>("LabelMessage")->text(), "Convirtiendo");
    EXPECT_EQ(Find<QProgressBar>("Pb1")->text(), "100 %");
    // The converter lets the window loop run; "Inicio" must not start again.
    window->ProcessMessages();
    // This click arrives while the run is still going. The count of one below shows it started
    // nothing.
    iniciar->click();
    form.InitPanel(0, 0, "");
    EXPECT_FALSE(Find<QWidget>("PanelProgress")->isVisible());
  };
  iniciar->click();
  EXPECT_EQ(std::count(form.Calls.begin(), form.Calls.end(), "UpdateTablesVORLEX"), 1);
  EXPECT_TRUE(Find<QWidget>("PanelBack")->isVisible());
  EXPECT_EQ(Find<QLabel>("LabelBack")->text(), "Proceso concluido con éxito.");
  // After a success, Inicio stays disabled and the status bar keeps the last text.
  EXPECT_FALSE(iniciar->isEnabled());
  EXPECT_EQ(Find<QLabel>("StatusBar1_0")->text(), "Copiando Archivo ... kwVista.Exe");
}

TEST_F(WindowTest, BrowseDialogCancelAndAccept) {
  Open();
  inst.MakeDir("Elegido");
  // A lower-case value without a trailing separator. Cancelling the dialog still leaves the field
  // normalized to "\\KW\\HIST\\".
  form.Directorio_Historia.SetText("\\kw\\hist");
  window->Refresh(TRefresh::Fields);
  TModalHandler modal;
  Find<QToolButton>("Browse_Directorio_Historia")->click();
  EXPECT_EQ(Text(TDirField::Historia), "\\KW\\HIST\\");

  // Qt's setText does not emit textEdited, so the signal is emitted by hand for the dialog to take
  // the new value.
  modal.OnDialog = [&](QDialog& dialog) {
    auto* data = dialog.findChild<QLineEdit*>("Data");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->text(), ToQt(inst.Field()));
    data->setText(ToQt(inst.Field() + "Elegido"));
    emit data->textEdited(data->text());
    dialog.findChild<QPushButton*>("B_Aceptar")->click();
  };
  Find<QToolButton>("Browse_Edit_DirectorioKW")->click();
  // Accepting a new installation also moves Datos under it.
  EXPECT_EQ(Text(TDirField::Instalacion), ToQt(inst.Field() + "ELEGIDO\\"));
  EXPECT_EQ(Text(TDirField::Datos), ToQt(inst.Field() + "ELEGIDO\\EMPRE001\\DATA\\"));
  EXPECT_TRUE(modal.Messages.isEmpty());
}


TEST_F(WindowTest, SafetyNetOptionsNoticesAndTheDryRunReport) {
  // Set before Open.
  form.DiarioDurable = false;
  Open();
  auto* simulacion = Find<QCheckBox>("CheckSimulacion");
  auto* respaldo = Find<QCheckBox>("CheckRespaldo");
  EXPECT_EQ(simulacion->text(), "Simular la actualización (no modifica los datos)");
  EXPECT_FALSE(simulacion->isChecked());
  EXPECT_EQ(respaldo->text(), "Respaldo de los datos antes de actualizar");
  EXPECT_TRUE(respaldo->isChecked());
  EXPECT_FALSE(Find<QLabel>("LabelAvisos")->isVisible());

  // A dry run: its report in a window of its own, the main window ready for
  // the real run.
  simulacion->click();
  EXPECT_TRUE(form.CheckSimulacion.Checked);
  EXPECT_FALSE(respaldo->isEnabled());
  Find<QPushButton>("B_Iniciar")->click();
  // No modal handler is alive here, so the report must open without a blocking loop for the click
  // to return.
  auto* informe = Find<QDialog>("InformeSimulacion");
  ASSERT_NE(informe, nullptr);
  EXPECT_TRUE(informe->isVisible());
  EXPECT_TRUE(Find<QPlainTextEdit>("InformeTexto")->toPlainText().startsWith("Simulación de la actualización"));
  EXPECT_TRUE(Find<QPushButton>("B_Iniciar")->isEnabled());
  EXPECT_FALSE(Find<QWidget>("PanelBack")->isVisible());

  // A real run that fails: the notices say where the snapshot went, and the
  // error says how to go back.
  simulacion->click();
  EXPECT_TRUE(respaldo->isEnabled());
  // In the failing real run, the one message box names the snapshot, and the notices label shows
  // where it was saved.
  form.FailAt = "RebuildEmpresas";
  TModalHandler modal;
  Find<QPushButton>("B_Iniciar")->click();
  ASSERT_EQ(modal.Messages.size(), 1);
  EXPECT_TRUE(modal.Messages[0].startsWith("Fallo en RebuildEmpresas\n\nLa actualización no terminó."));
  EXPECT_TRUE(modal.Messages[0].contains(QString::fromStdString(form.Respaldo())));
  EXPECT_TRUE(Find<QLabel>("LabelAvisos")->isVisible());
  EXPECT_TRUE(Find<QLabel>("LabelAvisos")->text().contains("Respaldo guardado en " + QString::fromStdString(form.Respaldo())));

  // Unchecked, no snapshot is taken; the run takes up the one that failed,
  // whose snapshot stays the one to go back to.
  const std::string first = form.Respaldo();
  // With the snapshot box unchecked, the run takes no snapshot. Respaldo() keeps the path from the
  // failed run, and exactly one "-respaldo-" entry exists.
  respaldo->click();
  EXPECT_FALSE(form.CheckRespaldo.Checked);
  form.FailAt.clear();
  Find<QPushButton>("B_Iniciar")->click();
  EXPECT_EQ(form.Respaldo(), first);
  int snapshots = 0;
  // Counts the entries in the installation folder whose name contains "-respaldo-".
  for (const auto& e : std::filesystem::directory_iterator(inst.Disk("")))
    snapshots += e.path().filename().string().find("-respaldo-") != std::string::npos;
  EXPECT_EQ(snapshots, 1);
  EXPECT_TRUE(Find<QLabel>("LabelAvisos")->text().startsWith("La actualización anterior"));
  EXPECT_TRUE(Find<QWidget>("PanelBack")->isVisible());
}
}  // namespace
}  // namespace vorlex::test
