// The engine-format converter's window in Qt Widgets: shows the converter
// model while its unattended pass runs and drives its start-up timer.
//
// The window is created hidden after the main window; its 500-millisecond
// timer runs through the same window loop and makes the model look for the
// installed application. The window appears only while the update run's
// step 6 converts the tables, and every change is painted at once, since
// the pass gives the window loop a turn only once per directory.
#pragma once

#include <QDialog>

#include "converter/UnitConvertVORLEX.h"

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace vorlex {

class TConvertVORLEXWindow : public QDialog, public TConvertVORLEXView {
 public:
  explicit TConvertVORLEXWindow(TUnitConvertVORLEXForm& form, QWidget* parent = nullptr);
  ~TConvertVORLEXWindow() override;

  TUnitConvertVORLEXForm& Form() { return FForm; }

  void Refresh(TConvertRefresh part) override;
  void ShowInformation(const std::string& message) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void Build();
  void Sync();
  void TimerFired();

  TUnitConvertVORLEXForm& FForm;
  QFrame* FPanel = nullptr;
  QTreeWidget* FLista = nullptr;
  QLabel* FLabels[3] = {nullptr, nullptr, nullptr};
  QProgressBar* FMeters[3] = {nullptr, nullptr, nullptr};
  QPushButton* FInicio = nullptr;
  QPushButton* FSalir = nullptr;
  QTimer* FTimer = nullptr;
};

}  // namespace vorlex
