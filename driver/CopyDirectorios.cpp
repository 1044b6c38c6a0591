/*
 * Holds the browse dialog's handlers, which keep the edit, the tree, the file list and the drive
 * list on one directory. The constructor sets the captions and widths and offers the file system's
 * root as a drive. DriveOf picks the drive for a directory as the longest offered root that starts
 * it.
 */
#include "driver/CopyDirectorios.h"

#include "driver/UnitRovalenti4.h"
#include "driver/VexorLibrary.h"
#include "engine/platform/osfile.h"

namespace vorlex {

namespace {
constexpr int kDialogWidth = 597;
constexpr int kDataEditWidth = 553;
constexpr const char* kFileSystemRoot = "\\";

// A root contains a directory when it is a prefix of it, compared without
// regard to letter case and separator style.
bool StartsWithRoot(const std::string& directory, const std::string& root) {
  // Both paths end in a backslash, so "\data" does not contain "\database": "\data\" is not a
  // prefix of "\database\".
  std::string dir = os::IncludeTrailingBackslash(directory);
  std::string base = os::IncludeTrailingBackslash(root);
  if (base.size() > dir.size()) return false;
  for (size_t i = 0; i < base.size(); ++i) {
    char a = dir[i] == '/' ? '\\' : dir[i];
    char b = base[i] == '/' ? '\\' : base[i];
    if (!os::SameName(std::string_view(&a, 1), std::string_view(&b, 1))) return false;
  }
  return true;
}
}  // namespace

TCopyDirectorios::TCopyDirectorios() {
  Caption = Ansi("Selección de Directorios");
  Width = kDialogWidth;
  Data.Caption = "Nombre del directorio";
  Data.Width = kDataEditWidth;
  DirectoryListBox1.Caption = "Directorios";
  FileListBox1.Caption = "Archivo de datos";
  DriveComboBox1.Caption = "Unidad  :";
  DriveComboBox1.Drives = {kFileSystemRoot};
  B_Aceptar.Caption = "&Aceptar";
  B_Cancelar.Caption = "&Cancelar";
  B_MarcarTodas.Caption = "&Marcar Todas";
  B_Desmarcar.Caption = "&Desmarcar";
}

std::string TCopyDirectorios::DriveOf(const std::string& directory) const {
  std::string best = kFileSystemRoot;
  for (const std::string& root : DriveComboBox1.Drives)
    if (root.size() > best.size() && StartsWithRoot(directory, root)) best = root;
  return best;
}

void TCopyDirectorios::Init(const std::string& directory) {
  Data.Text = directory;
  // An empty or missing directory leaves the tree where it was, but the edit and Directorio still
  // take the text.
  if (!directory.empty() && os::DirectoryExists(directory)) DirectoryListBox1.Directory = directory;
  FileListBox1.Directory = DirectoryListBox1.Directory;
  DriveComboBox1.Drive = DriveOf(DirectoryListBox1.Directory);
  Directorio = Data.Text;
}

void TCopyDirectorios::DirectoryListBox1Change(const std::string& directory) {
  DirectoryListBox1.Directory = directory;
  FileListBox1.Directory = directory;
  DriveComboBox1.Drive = DriveOf(directory);
  Data.Text = directory;
}

void TCopyDirectorios::DirectoryListBox1DblClick() { Data.Text = DirectoryListBox1.Directory; }

void TCopyDirectorios::DriveComboBox1Change(const std::string& drive) {
  if (drive.empty() || !os::DirectoryExists(drive)) {
    // The drive list is reset before the throw, so it shows the tree's drive rather than the
    // rejected one.
    DriveComboBox1.Drive = DriveOf(DirectoryListBox1.Directory);
    throw ErrorHandles("Unidad no disponible");
  }
  DriveComboBox1.Drive = drive;
  // Going through the tree handler makes the file list and the edit follow the new drive as well.
  DirectoryListBox1Change(drive);
}

void TCopyDirectorios::B_AceptarClick() { Directorio = Data.Text; }

}  // namespace vorlex
