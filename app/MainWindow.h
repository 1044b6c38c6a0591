// The update tool's main window in Qt Widgets: shows the main-window model
// and forwards the operator's input to it.
//
// A run does not return to the window loop until it ends, so every change
// the model reports is painted at once (repaint, not update). Input is held
// off for the length of a run: the converter's pass lets the window loop
// handle pending messages, and a press of "Inicio" then must not start a
// second run.
#pragma once

#include <QMainWindow>
#include <QString>

#include <string>
#include <vector>

#include "driver/UnitRovalenti4.h"

class QButtonGroup;
class QCheckBox;
class QDialog;
class QPlainTextEdit;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace vorlex {

// Windows-1252 (the model's texts) to and from Qt's strings.
QString ToQt(const std::string& text);
std::string FromQt(const QString& text);

class TRovalentiWindow : public QMainWindow, public TRovalentiView {
 public:
  explicit TRovalentiWindow(TUnitRovalenti4Form& form, QWidget* parent = nullptr);
  ~TRovalentiWindow() override;

  TUnitRovalenti4Form& Form() { return FForm; }

  void Refresh(TRefresh part) override;
  bool ShowBrowseDialog(TCopyDirectorios& dialog) override;
  void ShowBlockError(const std::string& message) override;
  void ProcessMessages() override;
  void CloseWindow() override;
  void ShowNotice(const std::string& text) override;
  void ShowReport(const std::string& text) override;

  // The application's error display: a message box with the error's text;
  // the window stays usable afterwards.
  void ShowError(const QString& text);

  // Object name of a directory field's edit (the control's name).
  static QString FieldName(TDirField field);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  struct TFieldRow {
    TDirField Field;
    QLabel* Label = nullptr;
    QLineEdit* Edit = nullptr;
    QToolButton* Browse = nullptr;
  };
  struct TOptionBox {
    TOptionGroup* Model = nullptr;
    QGroupBox* Box = nullptr;
    QButtonGroup* Buttons = nullptr;
    std::vector<QRadioButton*> Radios;
  };

  void Build();
  TOptionBox BuildOptions(TOptionGroup& model, const QString& name, void (TRovalentiWindow::*clicked)());
  void Sync();
  void SyncOptions(TOptionBox& box);
  void RunClicked();
  void ModeClicked();
  void Nothing() {}
  // Runs an operation of the model; its error is shown in a message box.
  template <class TAction>
  void Guarded(TAction&& action);

  TUnitRovalenti4Form& FForm;
  bool FShown = false;
  QWidget* FInputs = nullptr;
  std::vector<TFieldRow> FRows;
  TOptionBox FMode, FHistoria, FClientes;
  QLabel* FPaisLabel = nullptr;
  QComboBox* FPais = nullptr;
  QCheckBox* FSimulacion = nullptr;
  QCheckBox* FRespaldo = nullptr;
  QLabel* FAvisos = nullptr;
  // The dry run's report, in a window of its own beside the main one.
  QDialog* FInforme = nullptr;
  QPlainTextEdit* FInformeTexto = nullptr;
  QPushButton* FIniciar = nullptr;
  QPushButton* FCancelar = nullptr;
  QFrame* FPanelProgress = nullptr;
  QLabel* FLabelMessage = nullptr;
  QProgressBar* FMeter = nullptr;
  QFrame* FPanelBack = nullptr;
  QLabel* FLabelBack = nullptr;
  QPushButton* FAceptar = nullptr;
  QLabel* FStatus[2] = {nullptr, nullptr};
};

}  // namespace vorlex
