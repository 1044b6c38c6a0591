/*
 * Shows the Rovalenti model, TUnitRovalenti4Form, in a Qt main window: directory fields with
 * browse buttons, three option groups, simulation and snapshot check boxes, a country list, the
 * run buttons, a progress panel and a status bar. User input writes into the model and calls its
 * handlers, usually through Guarded, which shows any exception and resyncs afterwards. The window
 * also acts as the model's view: it repaints parts on request, pumps the event loop, shows the
 * browse dialog, error boxes and the simulation report. Sync copies the whole model into the
 * widgets after every change, and all text passes between the model's CP1252 and Qt through ToQt
 * and FromQt.
 */
#include "app/MainWindow.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/BrowseDialog.h"
#include "driver/VexorLibrary.h"
#include "engine/platform/osfile.h"

namespace vorlex {

// Model strings are CP1252; Qt takes UTF-8, so every string shown goes through this conversion and
// every string read back goes through FromQt.
QString ToQt(const std::string& text) { return QString::fromStdString(os::Cp1252ToUtf8(text)); }

std::string FromQt(const QString& text) { return os::Utf8ToCp1252(text.toStdString()); }

namespace {

// The order of the directory rows in the grid, top to bottom.
constexpr TDirField kFieldOrder[] = {
    TDirField::Instalacion, TDirField::Temporal,  TDirField::Datos,
    TDirField::Historia,    TDirField::Formas,    TDirField::Configuracion,
    TDirField::Formatos,    TDirField::Reportes,  TDirField::Personalizacion,
};

void SetTextIfChanged(QLabel* label, const QString& text) {
  if (label->text() != text) label->setText(text);
}

}  // namespace

QString TRovalentiWindow::FieldName(TDirField field) {
  switch (field) {
    case TDirField::Instalacion: return "Edit_DirectorioKW";
    case TDirField::Temporal: return "Edit_DirectorioLocal";
    case TDirField::Datos: return "Directorio_Datos";
    case TDirField::Historia: return "Directorio_Historia";
    case TDirField::Formas: return "Directorio_Formas";
    case TDirField::Configuracion: return "Directorio_Configuracion";
    case TDirField::Formatos: return "Directorio_Formatos";
    case TDirField::Reportes: return "Directorio_Reportes";
    case TDirField::Personalizacion: break;
  }
  // Personalizacion, and any value outside the cases above, gets this name.
  return "Edit_Personalizacion";
}

TRovalentiWindow::TRovalentiWindow(TUnitRovalenti4Form& form, QWidget* parent)
    : QMainWindow(parent), FForm(form) {
  Build();
  FForm.SetView(this);
  Sync();
}

TRovalentiWindow::~TRovalentiWindow() { FForm.SetView(nullptr); }

template <class TAction>
void TRovalentiWindow::Guarded(TAction&& action) {
  // The model is synced before the error box so the window shows the state the model was left in,
  // and once more after, whether the action failed or not.
  try {
    action();
  } catch (const std::exception& e) {
    Sync();
    ShowError(ToQt(e.what()));
  } catch (...) {
    Sync();
    ShowError("Error desconocido");
  }
  Sync();
}

TRovalentiWindow::TOptionBox TRovalentiWindow::BuildOptions(TOptionGroup& model, const QString& name,
                                                            void (TRovalentiWindow::*clicked)()) {
  TOptionBox box;
  box.Model = &model;
  box.Box = new QGroupBox(ToQt(model.Caption));
  box.Box->setObjectName(name);
  box.Buttons = new QButtonGroup(box.Box);
  auto* layout = new QVBoxLayout(box.Box);
  for (size_t i = 0; i < model.Items.size(); ++i) {
    auto* radio = new QRadioButton(ToQt(model.Items[i]));
    radio->setObjectName(name + "_" + QString::number(i));
    // Each radio button's id is its item index, so a click maps straight to the model's ItemIndex.
    box.Buttons->addButton(radio, static_cast<int>(i));
    layout->addWidget(radio);
    box.Radios.push_back(radio);
  }
  TOptionGroup* group = &model;
  connect(box.Buttons, &QButtonGroup::idClicked, this, [this, group, clicked](int id) {
    // The model's selection is set before the handler runs, so the handler sees the new choice.
    group->ItemIndex = id;
    Guarded([&] { (this->*clicked)(); });
  });
  return box;
}

void TRovalentiWindow::Build() {
  setWindowTitle(ToQt(FForm.Caption));
  auto* central = new QWidget;
  auto* main = new QVBoxLayout(central);

  FInputs = new QWidget;
  FInputs->setObjectName("Inputs");
  auto* inputs = new QVBoxLayout(FInputs);
  inputs->setContentsMargins(0, 0, 0, 0);
  auto* grid = new QGridLayout;
  int row = 0;
  for (TDirField field : kFieldOrder) {
    TFieldRow r{field};
    TEditField& model = FForm.Field(field);
    r.Label = new QLabel(ToQt(model.Caption()));
    r.Label->setObjectName("Label_" + FieldName(field));
    r.Edit = new QLineEdit;
    r.Edit->setObjectName(FieldName(field));
    r.Edit->setMinimumWidth(420);
    r.Label->setBuddy(r.Edit);
    r.Browse = new QToolButton;
    r.Browse->setText("...");
    r.Browse->setObjectName("Browse_" + FieldName(field));
    // The model may change the text it is given; when the stored text differs from what was typed,
    // the edit is rewritten and the cursor is put back where it was.
    connect(r.Edit, &QLineEdit::textEdited, this, [this, field, edit = r.Edit](const QString& text) {
      TEditField& f = FForm.Field(field);
      f.SetText(FromQt(text));
      QString shown = ToQt(f.Text());
      if (shown != text) {
        int cursor = edit->cursorPosition();
        edit->setText(shown);
        edit->setCursorPosition(cursor);
      }
    });
    connect(r.Browse, &QToolButton::clicked, this,
            [this, field] { Guarded([&] { FForm.B_InfoKW006Click(field); }); });
    grid->addWidget(r.Label, row, 0);
    grid->addWidget(r.Edit, row, 1);
    grid->addWidget(r.Browse, row, 2);
    FRows.push_back(r);
    ++row;
  }
  inputs->addLayout(grid);

  auto* options = new QHBoxLayout;
  FMode = BuildOptions(FForm.RadioGroup1, "RadioGroup1", &TRovalentiWindow::ModeClicked);
  FHistoria = BuildOptions(FForm.RadioHistoria, "RadioHistoria", &TRovalentiWindow::Nothing);
  FClientes = BuildOptions(FForm.CheckClientes, "CheckClientes", &TRovalentiWindow::Nothing);
  options->addWidget(FMode.Box);
  options->addWidget(FHistoria.Box);
  options->addWidget(FClientes.Box);
  inputs->addLayout(options);

  // The safety net: a dry run instead of the update, a snapshot before it.
  auto* safety = new QHBoxLayout;
  FSimulacion = new QCheckBox;
  FSimulacion->setObjectName("CheckSimulacion");
  // Checking the box also syncs, because the snapshot box is enabled only when no dry run is
  // chosen.
  connect(FSimulacion, &QCheckBox::toggled, this, [this](bool on) {
    FForm.CheckSimulacion.Checked = on;
    Sync();
  });
  FRespaldo = new QCheckBox;
  FRespaldo->setObjectName("CheckRespaldo");
  connect(FRespaldo, &QCheckBox::toggled, this, [this](bool on) { FForm.CheckRespaldo.Checked = on; });
  safety->addWidget(FSimulacion);
  safety->addWidget(FRespaldo);
  safety->addStretch(1);
  inputs->addLayout(safety);

  auto* actions = new QHBoxLayout;
  FPaisLabel = new QLabel(ToQt(FForm.DbPais.Caption));
  FPais = new QComboBox;
  FPais->setObjectName("DbPais");
  FPais->setMinimumWidth(160);
  FPaisLabel->setBuddy(FPais);
  // activated fires only on user choice, so Sync's own setCurrentIndex does not write into the
  // model.
  connect(FPais, &QComboBox::activated, this, [this](int index) { FForm.DbPais.ItemIndex = index; });
  FIniciar = new QPushButton;
  FIniciar->setObjectName("B_Iniciar");
  connect(FIniciar, &QPushButton::clicked, this, &TRovalentiWindow::RunClicked);
  FCancelar = new QPushButton;
  FCancelar->setObjectName("B_Cancelar002");
  connect(FCancelar, &QPushButton::clicked, this, [this] { FForm.B_Cancelar002Click(); });
  actions->addWidget(FPaisLabel);
  actions->addWidget(FPais);
  actions->addStretch(1);
  actions->addWidget(FIniciar);
  actions->addWidget(FCancelar);
  inputs->addLayout(actions);
  main->addWidget(FInputs);

  FPanelProgress = new QFrame;
  FPanelProgress->setObjectName("PanelProgress");
  FPanelProgress->setFrameShape(QFrame::StyledPanel);
  auto* progress = new QVBoxLayout(FPanelProgress);
  FLabelMessage = new QLabel;
  FLabelMessage->setObjectName("LabelMessage");
  FMeter = new QProgressBar;
  FMeter->setObjectName("Pb1");
  FMeter->setRange(0, 100);
  progress->addWidget(FLabelMessage);
  progress->addWidget(FMeter);
  main->addWidget(FPanelProgress);

  FPanelBack = new QFrame;
  FPanelBack->setObjectName("PanelBack");
  FPanelBack->setFrameShape(QFrame::StyledPanel);
  auto* back = new QHBoxLayout(FPanelBack);
  FLabelBack = new QLabel;
  FLabelBack->setObjectName("LabelBack");
  FAceptar = new QPushButton;
  FAceptar->setObjectName("BitBtn1");
  connect(FAceptar, &QPushButton::clicked, this, [this] { FForm.BitBtn1Click(); });
  back->addWidget(FLabelBack, 1);
  back->addWidget(FAceptar);
  main->addWidget(FPanelBack);
  FAvisos = new QLabel;
  FAvisos->setObjectName("LabelAvisos");
  FAvisos->setWordWrap(true);
  FAvisos->setTextInteractionFlags(Qt::TextSelectableByMouse);
  main->addWidget(FAvisos);
  main->addStretch(1);
  setCentralWidget(central);

  for (int i = 0; i < 2; ++i) {
    FStatus[i] = new QLabel;
    FStatus[i]->setObjectName("StatusBar1_" + QString::number(i));
    FStatus[i]->setMinimumWidth(FForm.StatusBar1[i].Width);
    // The first status label keeps its minimum width; the second takes the remaining space.
    statusBar()->addWidget(FStatus[i], i == 0 ? 0 : 1);
  }
  statusBar()->setSizeGripEnabled(false);
}

void TRovalentiWindow::SyncOptions(TOptionBox& box) {
  const TOptionGroup& model = *box.Model;
  box.Box->setTitle(ToQt(model.Caption));
  box.Box->setEnabled(model.Enabled);
  box.Box->setVisible(model.Visible);
  // No selection unchecks every button, which an exclusive group refuses.
  box.Buttons->setExclusive(false);
  // With ItemIndex -1, for example, every button is unchecked.
  for (size_t i = 0; i < box.Radios.size(); ++i)
    box.Radios[i]->setChecked(static_cast<int>(i) == model.ItemIndex);
  box.Buttons->setExclusive(true);
}

void TRovalentiWindow::Sync() {
  setWindowTitle(ToQt(FForm.Caption));
  for (TFieldRow& r : FRows) {
    QString text = ToQt(FForm.Field(r.Field).Text());
    if (r.Edit->text() != text) r.Edit->setText(text);
  }
  SyncOptions(FMode);
  SyncOptions(FHistoria);
  SyncOptions(FClientes);

  QStringList countries;
  for (const std::string& item : FForm.DbPais.Items) countries << ToQt(item);
  QStringList shown;
  for (int i = 0; i < FPais->count(); ++i) shown << FPais->itemText(i);
  // The combo box is refilled only when the model's items differ from those shown.
  if (shown != countries) {
    FPais->clear();
    FPais->addItems(countries);
  }
  FPais->setCurrentIndex(FForm.DbPais.ItemIndex);
  FPais->setEnabled(FForm.DbPais.Enabled);
  FPaisLabel->setEnabled(FForm.DbPais.Enabled);

  FSimulacion->setText(ToQt(FForm.CheckSimulacion.Caption));
  FSimulacion->setChecked(FForm.CheckSimulacion.Checked);
  FSimulacion->setEnabled(FForm.CheckSimulacion.Enabled);
  FRespaldo->setText(ToQt(FForm.CheckRespaldo.Caption));
  FRespaldo->setChecked(FForm.CheckRespaldo.Checked);
  // A dry run takes no snapshot.
  FRespaldo->setEnabled(FForm.CheckRespaldo.Enabled && !FForm.CheckSimulacion.Checked);
  QStringList avisos;
  for (const std::string& aviso : FForm.Avisos()) avisos << ToQt(aviso);
  // The notices are shown one per line; the label is hidden when there are none.
  SetTextIfChanged(FAvisos, avisos.join("\n"));
  FAvisos->setVisible(!avisos.isEmpty());

  FIniciar->setText(ToQt(FForm.B_Iniciar.Caption));
  FIniciar->setEnabled(FForm.B_Iniciar.Enabled);
  FCancelar->setText(ToQt(FForm.B_Cancelar002.Caption));
  FCancelar->setEnabled(FForm.B_Cancelar002.Enabled);

  FPanelProgress->setVisible(FForm.PanelProgress.Visible);
  SetTextIfChanged(FLabelMessage, ToQt(FForm.LabelMessage));
  FMeter->setValue(FForm.Pb1.Percent());
  FMeter->setFormat(ToQt(FForm.Pb1.Text()));

  FPanelBack->setVisible(FForm.PanelBack.Visible);
  SetTextIfChanged(FLabelBack, ToQt(FForm.PanelBack.Caption));
  FAceptar->setText(ToQt(FForm.BitBtn1.Caption));
  for (int i = 0; i < 2; ++i) SetTextIfChanged(FStatus[i], ToQt(FForm.StatusBar1[i].Text));
}

void TRovalentiWindow::Refresh(TRefresh part) {
  Sync();
  // Paint now: during a run the window loop does not run.
  switch (part) {
    // The whole window and the success panel repaint everything; the other parts repaint only
    // their own widget.
    case TRefresh::Window: repaint(); break;
    case TRefresh::ProgressPanel: FPanelProgress->repaint(); break;
    case TRefresh::Meter: FMeter->repaint(); break;
    case TRefresh::Message: FLabelMessage->repaint(); break;
    case TRefresh::StatusBar: statusBar()->repaint(); break;
    case TRefresh::SuccessPanel: repaint(); break;
    case TRefresh::Fields: FInputs->repaint(); break;
  }
}

bool TRovalentiWindow::ShowBrowseDialog(TCopyDirectorios& dialog) {
  TBrowseDialog window(dialog, this);
  // Runs the browse dialog modally; true only when it was accepted.
  return window.exec() == QDialog::Accepted;
}

void TRovalentiWindow::ShowBlockError(const std::string& message) {
  QMessageBox::critical(this, windowTitle(), ToQt(message), QMessageBox::Ok);
}

// Called by the model during a run, so the window gets input and painting between steps.
void TRovalentiWindow::ProcessMessages() { QCoreApplication::processEvents(); }

// The message is not used here: the text shown is the model's notice list, which Sync copies.
void TRovalentiWindow::ShowNotice(const std::string&) {
  Sync();
  FAvisos->repaint();
}

void TRovalentiWindow::ShowReport(const std::string& text) {
  // The report dialog is built on first use and reused; Close only hides it, so later reports
  // replace the text in the same dialog.
  if (!FInforme) {
    FInforme = new QDialog(this);
    FInforme->setObjectName("InformeSimulacion");
    FInforme->setWindowTitle(ToQt(Ansi("Simulación de la actualización")));
    auto* layout = new QVBoxLayout(FInforme);
    FInformeTexto = new QPlainTextEdit;
    FInformeTexto->setObjectName("InformeTexto");
    FInformeTexto->setReadOnly(true);
    FInformeTexto->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    FInformeTexto->setMinimumSize(720, 480);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(buttons, &QDialogButtonBox::rejected, FInforme, &QDialog::hide);
    layout->addWidget(FInformeTexto);
    layout->addWidget(buttons);
  }
  FInformeTexto->setPlainText(ToQt(text));
  FInforme->show();
  FInforme->raise();
}

void TRovalentiWindow::CloseWindow() { close(); }

void TRovalentiWindow::ShowError(const QString& text) {
  QMessageBox box(QMessageBox::Critical, windowTitle(), text, QMessageBox::Ok, this);
  box.setObjectName("ErrorBox");
  box.exec();
}

void TRovalentiWindow::RunClicked() {
  // Running stays true for the whole run, and ProcessMessages during it can deliver another click;
  // this check keeps the run from starting twice.
  if (FForm.Running()) return;
  // Inputs are disabled for the run and re-enabled after it, whether it ended normally or with an
  // error.
  FInputs->setEnabled(false);
  // A failed run also says how to go back: the snapshot to restore.
  auto show = [&](const QString& error) {
    Sync();
    const std::string aviso = FForm.AvisoFallo();
    // The failure notice, when the model has one, follows the error after a blank line.
    ShowError(aviso.empty() ? error : error + "\n\n" + ToQt(aviso));
  };
  try {
    FForm.B_IniciarClick();
  } catch (const std::exception& e) {
    show(ToQt(e.what()));
  } catch (...) {
    show("Error desconocido");
  }
  FInputs->setEnabled(true);
  Sync();
}

void TRovalentiWindow::ModeClicked() { FForm.RadioGroup1Click(); }

void TRovalentiWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // FormShow runs only on the first show, not each time the window is shown again.
  if (FShown) return;
  FShown = true;
  Guarded([&] { FForm.FormShow(); });
  raise();
  activateWindow();
}

void TRovalentiWindow::closeEvent(QCloseEvent* event) {
  // A run cannot be left half-way by closing the window.
  if (FForm.Running()) {
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

}  // namespace vorlex
