/*
 * Shows the engine-format converter's model, TUnitConvertVORLEXForm, in a Qt dialog. The window
 * registers itself as the model's view, so the model can ask it to Refresh or to show a message;
 * each request is answered by Sync, which copies the model's captions, visibility, selection and
 * meter positions into the widgets. The model's start-up timer is a QTimer that, when it fires,
 * calls the model once and then syncs. Closing or escaping is refused while the model reports a
 * running pass; otherwise it goes through the model's exit handler.
 */
#include "app/ConvertWindow.h"

#include <algorithm>

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/MainWindow.h"

namespace vorlex {

TConvertVORLEXWindow::TConvertVORLEXWindow(TUnitConvertVORLEXForm& form, QWidget* parent)
    : QDialog(parent), FForm(form) {
  setObjectName("UnitConvertVORLEXForm");
  Build();
  // The view is registered before the first Sync, so model calls made from here on reach the
  // window; the destructor removes it again, so the model never calls a destroyed window.
  FForm.SetView(this);
  Sync();
  // The timer is started only here; Sync can stop it but never restarts it.
  if (FForm.TimerLoad.Enabled) FTimer->start();
}

TConvertVORLEXWindow::~TConvertVORLEXWindow() { FForm.SetView(nullptr); }

void TConvertVORLEXWindow::Build() {
  auto* main = new QVBoxLayout(this);

  // The operator cannot change the application: its panel is disabled.
  FPanel = new QFrame;
  FPanel->setObjectName("PanelAplicaciones");
  FPanel->setFrameShape(QFrame::StyledPanel);
  auto* panel = new QVBoxLayout(FPanel);
  FLista = new QTreeWidget;
  FLista->setObjectName("ListaAplicaciones");
  FLista->setRootIsDecorated(false);
  FLista->setColumnCount(2);
  // The list takes its column headers and rows from the model; each row shows the first two
  // strings of its item.
  FLista->setHeaderLabels({ToQt(FForm.ListaAplicaciones.Columns[0]), ToQt(FForm.ListaAplicaciones.Columns[1])});
  for (const auto& item : FForm.ListaAplicaciones.Items)
    FLista->addTopLevelItem(new QTreeWidgetItem(QStringList{ToQt(item[0]), ToQt(item[1])}));
  FLista->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  panel->addWidget(new QLabel(ToQt(FForm.ListaAplicaciones.Caption)));
  panel->addWidget(FLista);
  main->addWidget(FPanel);

  const char* labelNames[3] = {"Label1", "Label2", "Label3"};
  const char* meterNames[3] = {"kwMeter1", "kwMeter2", "kwMeter3"};
  for (int i = 0; i < 3; ++i) {
    FLabels[i] = new QLabel;
    FLabels[i]->setObjectName(labelNames[i]);
    FLabels[i]->setMinimumWidth(460);
    main->addWidget(FLabels[i]);
  }
  for (int i = 0; i < 3; ++i) {
    FMeters[i] = new QProgressBar;
    FMeters[i]->setObjectName(meterNames[i]);
    FMeters[i]->setRange(0, 100);
    main->addWidget(FMeters[i]);
  }

  auto* buttons = new QHBoxLayout;
  FInicio = new QPushButton;
  FInicio->setObjectName("B_Inicio");
  FSalir = new QPushButton;
  FSalir->setObjectName("B_Salir");
  connect(FSalir, &QPushButton::clicked, this, [this] { FForm.B_SalirClick(); });
  buttons->addStretch(1);
  buttons->addWidget(FInicio);
  buttons->addWidget(FSalir);
  main->addLayout(buttons);

  FTimer = new QTimer(this);
  FTimer->setObjectName("TimerLoad");
  FTimer->setInterval(FForm.TimerLoad.Interval);
  connect(FTimer, &QTimer::timeout, this, &TConvertVORLEXWindow::TimerFired);
}

void TConvertVORLEXWindow::Sync() {
  setWindowTitle(ToQt(FForm.Caption));
  FPanel->setEnabled(FForm.PanelAplicacionesEnabled);
  const int index = FForm.ListaAplicaciones.ItemIndex;
  // A negative ItemIndex means no selection, so the current selection is cleared and nothing is
  // selected.
  QTreeWidgetItem* selected = index >= 0 ? FLista->topLevelItem(index) : nullptr;
  if (FLista->currentItem() != selected) {
    FLista->clearSelection();
    if (selected) {
      FLista->setCurrentItem(selected);
      selected->setSelected(true);
    }
  }

  const TConvertLabel* labels[3] = {&FForm.Label1, &FForm.Label2, &FForm.Label3};
  for (int i = 0; i < 3; ++i) {
    QString text = ToQt(labels[i]->Caption);
    if (FLabels[i]->text() != text) FLabels[i]->setText(text);
    FLabels[i]->setVisible(labels[i]->Visible);
  }
  const TConvertMeter* meters[3] = {&FForm.kwMeter1, &FForm.kwMeter2, &FForm.kwMeter3};
  for (int i = 0; i < 3; ++i) {
    // Positions are clamped to the bar's range of 0 to 100, so a model value of 130 shows as 100
    // and -5 as 0.
    FMeters[i]->setValue(std::clamp(meters[i]->Position, 0, 100));
    FMeters[i]->setVisible(meters[i]->Visible);
  }

  FInicio->setText(ToQt(FForm.B_Inicio.Caption));
  FInicio->setEnabled(FForm.B_Inicio.Enabled);
  FInicio->setVisible(FForm.B_Inicio.Visible);
  FSalir->setText(ToQt(FForm.B_Salir.Caption));
  FSalir->setEnabled(FForm.B_Salir.Enabled);
  FSalir->setVisible(FForm.B_Salir.Visible);
  if (!FForm.TimerLoad.Enabled) FTimer->stop();

  // Visibility follows the model: the window is shown and raised when the model turns visible, and
  // hidden when it turns invisible.
  if (FForm.Visible && !isVisible()) {
    show();
    raise();
  } else if (!FForm.Visible && isVisible()) {
    hide();
  }
}

void TConvertVORLEXWindow::Refresh(TConvertRefresh /*part*/) {
  Sync();
  // Paint now: the pass does not return to the window loop between tables.
  if (isVisible()) repaint();
}

void TConvertVORLEXWindow::ShowInformation(const std::string& message) {
  QMessageBox box(QMessageBox::Information, windowTitle(), ToQt(message), QMessageBox::Ok, this);
  box.setObjectName("InformationBox");
  box.exec();
}

void TConvertVORLEXWindow::TimerFired() {
  // Stopped before the model runs, so the handler runs once even when it takes longer than the
  // interval.
  FTimer->stop();
  FForm.TimerLoadTimer();
  Sync();
}

void TConvertVORLEXWindow::closeEvent(QCloseEvent* event) {
  // The pass shows the window; it is put away when the pass ends.
  if (FForm.Running()) {
    event->ignore();
    return;
  }
  // The model's exit handler runs before the dialog closes, so closing the window has the same
  // effect as the exit button.
  FForm.B_SalirClick();
  QDialog::closeEvent(event);
}

void TConvertVORLEXWindow::reject() {
  // Escape: the same as closing the window.
  if (FForm.Running()) return;
  // As in closeEvent, nothing happens while the pass runs.
  FForm.B_SalirClick();
  QDialog::reject();
}

}  // namespace vorlex
