/*
 * Shows a Qt directory browser bound to a TCopyDirectorios model, which holds every value and
 * takes every decision. User actions in the widgets are passed to the model's handlers, and Sync
 * then copies the model's state back into the widgets. FSyncing is set while Sync runs, so that
 * widget signals fired by Sync's own changes are not sent back to the model. Paths are converted
 * both ways between the model's spelling (backslashes, trailing backslash) and absolute Qt paths
 * on disk.
 */
#include "app/BrowseDialog.h"

#include <algorithm>

#include <QComboBox>
#include <QDir>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QStorageInfo>
#include <QTreeView>

#include "app/MainWindow.h"
#include "driver/UnitRovalenti4.h"
#include "engine/platform/osfile.h"

namespace vorlex {

namespace {

constexpr int kDialogHeight = 420;

// A product-style directory (any case, backslashes) as an absolute path on
// disk.
QString DiskDir(const std::string& directory) {
  if (directory.empty()) return QDir::currentPath();
  // The product path is first resolved to an existing spelling on disk, then made absolute against
  // the current directory and cleaned.
  QString disk = QString::fromStdString(os::ResolvePath(directory));
  return QDir::cleanPath(QDir::current().absoluteFilePath(disk));
}

// A path on disk in the product's spelling, with a trailing backslash.
std::string ProductDir(const QString& disk) {
  std::string text = FromQt(QDir::toNativeSeparators(disk));
  // Native separators leave forward slashes on some platforms, so any that remain are replaced by
  // hand to give the product's backslash form.
  for (char& c : text)
    if (c == '/') c = '\\';
  return os::IncludeTrailingBackslash(text);
}

}  // namespace

TBrowseDialog::TBrowseDialog(TCopyDirectorios& model, QWidget* parent) : QDialog(parent), FModel(model) {
  setObjectName("TCopyDirectorios");
  setWindowTitle(ToQt(FModel.Caption));
  resize(FModel.Width, kDialogHeight);

  // The drives: the file system's root and every mounted file system.
  std::vector<std::string> drives = {"\\"};
  for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
    // Volumes that are not valid or not ready are skipped; a root already in the list is not added
    // a second time.
    if (!volume.isValid() || !volume.isReady()) continue;
    std::string root = ProductDir(volume.rootPath());
    if (std::find(drives.begin(), drives.end(), root) == drives.end()) drives.push_back(root);
  }
  FModel.DriveComboBox1.Drives = drives;
  // The drive shown is derived from the model's current directory, so the combo box starts on the
  // drive of that directory.
  FModel.DriveComboBox1.Drive = FModel.DriveOf(FModel.DirectoryListBox1.Directory);

  auto* layout = new QGridLayout(this);
  layout->addWidget(new QLabel(ToQt(FModel.Data.Caption)), 0, 0, 1, 2);
  FData = new QLineEdit;
  FData->setObjectName("Data");
  FData->setMinimumWidth(FModel.Data.Width);
  layout->addWidget(FData, 1, 0, 1, 2);

  layout->addWidget(new QLabel(ToQt(FModel.DirectoryListBox1.Caption)), 2, 0);
  layout->addWidget(new QLabel(ToQt(FModel.FileListBox1.Caption)), 2, 1);
  FDirs = new QFileSystemModel(this);
  FDirs->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
  FDirs->setRootPath(QDir::rootPath());
  FTree = new QTreeView;
  FTree->setObjectName("DirectoryListBox1");
  FTree->setModel(FDirs);
  // Only the name column of the directory tree stays visible.
  for (int column = 1; column < FDirs->columnCount(); ++column) FTree->hideColumn(column);
  FTree->setHeaderHidden(true);
  layout->addWidget(FTree, 3, 0);

  FFileModel = new QFileSystemModel(this);
  FFileModel->setFilter(QDir::Files);
  FFiles = new QListView;
  FFiles->setObjectName("FileListBox1");
  FFiles->setModel(FFileModel);
  FFiles->setSelectionMode(FModel.FileListBox1.MultiSelect ? QAbstractItemView::ExtendedSelection
                                                            : QAbstractItemView::SingleSelection);
  layout->addWidget(FFiles, 3, 1);

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(new QLabel(ToQt(FModel.DriveComboBox1.Caption)));
  FDrives = new QComboBox;
  FDrives->setObjectName("DriveComboBox1");
  // The combo box items are added in the same order as the model's Drives, so a combo index is
  // also an index into that list, which DriveChosen relies on.
  for (const std::string& drive : drives) FDrives->addItem(ToQt(drive));
  bottom->addWidget(FDrives, 1);
  FMarcar = new QPushButton(ToQt(FModel.B_MarcarTodas.Caption));
  FDesmarcar = new QPushButton(ToQt(FModel.B_Desmarcar.Caption));
  auto* aceptar = new QPushButton(ToQt(FModel.B_Aceptar.Caption));
  aceptar->setObjectName("B_Aceptar");
  aceptar->setDefault(true);
  auto* cancelar = new QPushButton(ToQt(FModel.B_Cancelar.Caption));
  cancelar->setObjectName("B_Cancelar");
  for (QPushButton* b : {FMarcar, FDesmarcar, aceptar, cancelar}) bottom->addWidget(b);
  layout->addLayout(bottom, 4, 0, 1, 2);

  // textEdited fires only on user input, so Sync's own setText does not write back into the model.
  connect(FData, &QLineEdit::textEdited, this,
          [this](const QString& text) { FModel.Data.Text = FromQt(text); });
  connect(FTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            // Sync moves the tree's current index itself; without the FSyncing check, that move
            // would re-enter the model as if the user had chosen the directory.
            if (FSyncing || !current.isValid()) return;
            FModel.DirectoryListBox1Change(ProductDir(FDirs->filePath(current)));
            Sync();
          });
  connect(FTree, &QTreeView::doubleClicked, this, [this] {
    FModel.DirectoryListBox1DblClick();
    Sync();
  });
  connect(FDrives, &QComboBox::activated, this, &TBrowseDialog::DriveChosen);
  connect(FMarcar, &QPushButton::clicked, FFiles, &QListView::selectAll);
  connect(FDesmarcar, &QPushButton::clicked, FFiles, &QListView::clearSelection);
  connect(aceptar, &QPushButton::clicked, this, [this] {
    // The model takes the result before the dialog closes, so the caller of exec sees the updated
    // model.
    FModel.B_AceptarClick();
    accept();
  });
  connect(cancelar, &QPushButton::clicked, this, &QDialog::reject);
  Sync();
}

void TBrowseDialog::DriveChosen(int index) {
  // A negative index, which arrives when there is no item, or any index outside the model's list,
  // is ignored.
  if (index < 0 || index >= static_cast<int>(FModel.DriveComboBox1.Drives.size())) return;
  try {
    FModel.DriveComboBox1Change(FModel.DriveComboBox1.Drives[index]);
  } catch (const ErrorHandles& e) {
    // The model refused the drive; syncing before the message box puts the combo box back on the
    // tree's drive while the message is shown.
    Sync();  // the drive list is back on the tree's drive
    QMessageBox::warning(this, windowTitle(), ToQt(e.what()));
  }
  Sync();
}

void TBrowseDialog::Sync() {
  FSyncing = true;
  QString text = ToQt(FModel.Data.Text);
  if (FData->text() != text) FData->setText(text);
  QString tree = DiskDir(FModel.DirectoryListBox1.Directory);
  // The index is invalid when the path is not known to the file system model, in which case the
  // tree keeps its current position.
  QModelIndex index = FDirs->index(tree);
  if (index.isValid() && FTree->currentIndex() != index) {
    FTree->setCurrentIndex(index);
    FTree->scrollTo(index);
  }
  QString files = DiskDir(FModel.FileListBox1.Directory);
  // Setting the root path makes the file model load that directory, and the list's root index then
  // shows its files.
  FFileModel->setRootPath(files);
  FFiles->setRootIndex(FFileModel->index(files));
  FFiles->setEnabled(FModel.FileListBox1.Enabled);
  const auto& drives = FModel.DriveComboBox1.Drives;
  auto drive = std::find(drives.begin(), drives.end(), FModel.DriveComboBox1.Drive);
  // A drive that is not in the list leaves the combo box where it is.
  if (drive != drives.end()) FDrives->setCurrentIndex(static_cast<int>(drive - drives.begin()));
  FMarcar->setVisible(FModel.B_MarcarTodas.Visible);
  FDesmarcar->setVisible(FModel.B_Desmarcar.Visible);
  FSyncing = false;
}

}  // namespace vorlex
