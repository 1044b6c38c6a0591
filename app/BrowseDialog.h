// The browse dialog "Selección de Directorios" in Qt Widgets, bound to its
// model TCopyDirectorios: a directory edit, a directory tree, the file list of
// the tree's directory, the drive list and the buttons.
#pragma once

#include <QDialog>

#include "driver/CopyDirectorios.h"

class QComboBox;
class QFileSystemModel;
class QLineEdit;
class QListView;
class QPushButton;
class QTreeView;

namespace vorlex {

class TBrowseDialog : public QDialog {
 public:
  TBrowseDialog(TCopyDirectorios& model, QWidget* parent);

 private:
  void Sync();
  void DriveChosen(int index);

  TCopyDirectorios& FModel;
  bool FSyncing = false;
  QLineEdit* FData = nullptr;
  QTreeView* FTree = nullptr;
  QFileSystemModel* FDirs = nullptr;
  QListView* FFiles = nullptr;
  QFileSystemModel* FFileModel = nullptr;
  QComboBox* FDrives = nullptr;
  QPushButton* FMarcar = nullptr;
  QPushButton* FDesmarcar = nullptr;
};

}  // namespace vorlex
