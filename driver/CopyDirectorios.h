// The browse dialog "Selección de Directorios": the state of its controls and
// what each of them does, without any drawing. The window shows it modally
// and forwards the operator's actions to the handlers below.
#pragma once

#include <string>
#include <vector>

namespace vorlex {

class TCopyDirectorios {
 public:
  TCopyDirectorios();

  // Caption and width of the dialog.
  std::string Caption;
  int Width = 0;

  // Directory edit "Nombre del directorio".
  struct TDataEdit {
    std::string Caption;
    std::string Text;
    int Width = 0;
  } Data;

  // Directory tree "Directorios": the directory it shows.
  struct TDirectoryList {
    std::string Caption;
    std::string Directory;
  } DirectoryListBox1;

  // File list "Archivo de datos": archive and normal files of the tree's
  // directory, multi-select.
  struct TFileList {
    std::string Caption;
    std::string Directory;
    bool Enabled = true;
    bool MultiSelect = true;
  } FileListBox1;

  // Drive list "Unidad  :". Drives are the roots the dialog offers; the
  // window fills them from the mounted file systems, and the root of the
  // file system is always one of them.
  struct TDriveList {
    std::string Caption;
    std::vector<std::string> Drives;
    std::string Drive;
  } DriveComboBox1;

  struct TButton {
    std::string Caption;
    bool Visible = true;
  };
  TButton B_Aceptar;     // "&Aceptar", the default button
  TButton B_Cancelar;    // "&Cancelar", the cancel button
  TButton B_MarcarTodas; // "&Marcar Todas"
  TButton B_Desmarcar;   // "&Desmarcar"

  // The chosen directory: what the caller takes after the dialog closes.
  std::string Directorio;
  // When true, leaving the directory edit does not offer to create a missing
  // directory.
  bool NoControlDir = false;
  bool LockDirectorio = false;
  // Base directory for relative entries of the directory edit.
  std::string SourcePath;

  // Puts a directory into the edit; when it exists the tree, the file list and
  // the drive list follow it. The chosen directory becomes the edit's text.
  void Init(const std::string& directory);

  // The tree moved to another directory: the file list and the edit follow.
  void DirectoryListBox1Change(const std::string& directory);
  // A double click in the tree copies its directory into the edit.
  void DirectoryListBox1DblClick();
  // The operator picked another drive. The tree moves to it when it can be
  // read; otherwise the drive list goes back to the tree's drive and
  // ErrorHandles("Unidad no disponible") is raised (the dialog stays open).
  void DriveComboBox1Change(const std::string& drive);
  // "&Aceptar": the edit's text becomes the chosen directory.
  void B_AceptarClick();

  // The drive (one of the offered roots) that holds a directory: the longest
  // root that starts it; the file system's root when none does.
  std::string DriveOf(const std::string& directory) const;
};

}  // namespace vorlex
