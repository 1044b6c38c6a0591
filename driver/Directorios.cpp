// Installation directories: deriving the fields from the installation
// directory, the server and client-station modes, browsing, the validation
// before a run, and the international installation switch.
#include <memory>

#include "driver/CopyDirectorios.h"
#include "driver/UnitRovalenti4.h"
#include "driver/VexorLibrary.h"

namespace vorlex {

namespace {

// Marker files the validation looks for.
constexpr const char* kMarcaInstalacion = "VIRERIR.EXE";
constexpr const char* kMarcaFormas = "FMASTER80.SYS";
constexpr const char* kMarcaConfiguracion = "SClientesConfig.Dat";
constexpr const char* kMarcaPersonalizacion = "VIRERIR.KW";

// Country folders of an international installation, below the working
// directory.
constexpr const char* kCarpetaColombia = "kwFolderServicePack\\Colombia\\";
constexpr const char* kCarpetaPanama = "kwFolderServicePack\\Panama\\";

// Server-mode sub-paths below the installation directory.
constexpr const char* kSubTemporal = "EMPRE001\\TMP\\";
constexpr const char* kSubDatos = "EMPRE001\\DATA\\";
constexpr const char* kSubHistoria = "EMPRE001\\HISTORIA\\";
constexpr const char* kSubFormas = "EMPRE001\\USERSCONFIG\\";
constexpr const char* kSubConfiguracion = "EMPRE001\\FILECONFIG\\";
constexpr const char* kSubFormatos = "EMPRE001\\CONFIGR\\";
constexpr const char* kSubReportes = "EMPRE001\\REPORTS\\";
// Client-station temporary directory below the installation directory.
constexpr const char* kSubTemporalCliente = "TMP\\";

constexpr int kModoServidor = 0;
constexpr int kModoCliente = 1;

// A field's caption without its trailing " :", for messages.
std::string FieldName(const TEditField& field) {
  std::string name = field.Caption();
  while (!name.empty() && (name.back() == ':' || name.back() == ' ')) name.pop_back();
  return name;
}

}  // namespace

void TUnitRovalenti4Form::RebuildDirectorios(bool AllFiles) {
  const std::string base = os::IncludeTrailingBackslash(Edit_DirectorioKW.Text());
  if (!AllFiles) {
    Edit_DirectorioLocal.SetText(base + kSubTemporalCliente);
  } else {
    Edit_DirectorioLocal.SetText(base + kSubTemporal);
    Directorio_Datos.SetText(base + kSubDatos);
    Directorio_Historia.SetText(base + kSubHistoria);
    Directorio_Formas.SetText(base + kSubFormas);
    Directorio_Configuracion.SetText(base + kSubConfiguracion);
    Directorio_Formatos.SetText(base + kSubFormatos);
    Directorio_Reportes.SetText(base + kSubReportes);
  }
  Notify(TRefresh::Fields);
}

void TUnitRovalenti4Form::RadioGroup1Click() {
  if (RadioGroup1.ItemIndex == kModoServidor) {
    RebuildDirectorios(true);
    RadioHistoria.Enabled = true;
  } else if (RadioGroup1.ItemIndex == kModoCliente) {
    RebuildDirectorios(false);
    for (TDirField f : {TDirField::Datos, TDirField::Historia, TDirField::Formas, TDirField::Configuracion,
                        TDirField::Formatos, TDirField::Reportes})
      Field(f).SetText("");
    RadioHistoria.Enabled = false;
    RadioHistoria.ItemIndex = 1;
  }
  Notify(TRefresh::Fields);
}

void TUnitRovalenti4Form::B_InfoKW006Click(TDirField button) {
  TEditField& field = Field(button);
  try {
    auto dialog = std::make_unique<TCopyDirectorios>();
    dialog->NoControlDir = true;
    // Browsing may move the working directory; the template tree is found
    // through it, so it is put back in every case.
    ActualDir = os::GetCurrentDir();
    struct TRestore {
      const std::string& Dir;
      ~TRestore() {
        if (!Dir.empty()) os::SetCurrentDir(Dir);
      }
    } restore{ActualDir};

    dialog->B_MarcarTodas.Visible = false;
    dialog->B_Desmarcar.Visible = false;
    dialog->DirectoryListBox1.Directory = ActualDir;
    dialog->Init(os::IncludeTrailingBackslash(field.Text()));
    dialog->FileListBox1.Enabled = false;
    if (View().ShowBrowseDialog(*dialog)) dialog->B_AceptarClick();

    field.SetText(os::IncludeTrailingBackslash(dialog->Directorio));
    if (button == TDirField::Instalacion) RebuildDirectorios(RadioGroup1.ItemIndex == kModoServidor);
  } catch (...) {
    Notify(TRefresh::Fields);
    throw ErrorHandles("Unidad no disponible");
  }
  Notify(TRefresh::Fields);
}

void TUnitRovalenti4Form::InitDirectorios() {
  for (TDirField f : {TDirField::Instalacion, TDirField::Temporal, TDirField::Datos, TDirField::Historia,
                      TDirField::Formas, TDirField::Configuracion, TDirField::Formatos, TDirField::Reportes}) {
    TEditField& field = Field(f);
    if (!field.Text().empty()) field.SetText(os::IncludeTrailingBackslash(field.Text()));
  }
  Notify(TRefresh::Fields);
}

bool TUnitRovalenti4Form::ChequearFile(const std::string& SDir, const std::string& SNameFile, bool _Blank,
                                       uint8_t _Tipo) {
  if (SDir.empty()) return _Blank;
  switch (_Tipo) {
    case 0:
      if (os::DirectoryExists(SDir)) return true;
      // The last missing directory is the one reported.
      FMensaje = "El directorio : " + SDir + " no se encuentra en la ruta especificada.";
      return false;
    case 1:
      if (os::FileExists(os::IncludeTrailingBackslash(SDir) + SNameFile)) return true;
      // The first missing marker file is the one reported.
      if (FMensaje.empty())
        FMensaje = "El archivo : " + SNameFile + " no se encuentra en el directorio especificado.";
      return false;
    default:
      return false;
  }
}

std::vector<TDirField> TUnitRovalenti4Form::RequiredFields() const {
  if (RadioGroup1.ItemIndex == kModoCliente) return {TDirField::Instalacion, TDirField::Temporal};
  return {TDirField::Instalacion, TDirField::Temporal, TDirField::Historia, TDirField::Formas,
          TDirField::Configuracion, TDirField::Formatos, TDirField::Reportes};
}

bool TUnitRovalenti4Form::OkDirectorios() {
  using F = TDirField;
  FMensaje.clear();
  // An empty field that the checks below need is reported by name; left to
  // the checks it would either be let through or stop the run without a
  // word.
  for (F f : RequiredFields())
    if (Dir(f).empty())
      throw ErrorHandles("El campo " + FieldName(Field(f)) + " no puede quedar " + Ansi("vacío."));

  const bool custom = !IsBlank(Dir(F::Personalizacion));
  bool result;
  if (RadioGroup1.ItemIndex == kModoCliente) {
    result = ChequearFile(Dir(F::Instalacion), kMarcaInstalacion, false, 1);
    if (result) result = ChequearFile(Dir(F::Temporal), "", false, 0);
    if (custom && result) result = ChequearFile(Dir(F::Personalizacion), kMarcaPersonalizacion, false, 1);
  } else {
    // Each check sees whether the one before it passed, so a directory is
    // looked at only after the marker before it was found.
    result = ChequearFile(Dir(F::Instalacion), kMarcaInstalacion, false, 1);
    if (result) result = ChequearFile(Dir(F::Temporal), "", false, 0);
    if (result) result = ChequearFile(Dir(F::Historia), "", false, 0);
    result = ChequearFile(Dir(F::Formas), kMarcaFormas, false, 1);
    result = ChequearFile(Dir(F::Configuracion), kMarcaConfiguracion, false, 1);
    if (result) result = ChequearFile(Dir(F::Formatos), "", false, 0);
    if (result) result = ChequearFile(Dir(F::Reportes), "", false, 0);
    if (custom && result) result = ChequearFile(Dir(F::Personalizacion), kMarcaPersonalizacion, false, 1);
  }
  if (!FMensaje.empty()) {
    std::string message;
    message.swap(FMensaje);
    throw ErrorHandles(message);
  }
  return result;
}

void TUnitRovalenti4Form::VerificaInternacional() {
  for (const std::string& parameter : Parameters) {
    if (UpperCase(parameter) == "INT") {
      InstalaInt = true;
      break;
    }
  }
  DbPais.Enabled = InstalaInt;
  CheckClientes.Visible = !InstalaInt;
  if (InstalaInt) {
    DbPais.Items = {"Colombia", Ansi("Panamá"), "Otro"};
    DbPais.ItemIndex = 1;
  }
  Notify(TRefresh::Fields);
}

void TUnitRovalenti4Form::InstalacionInternacional() {
  if (!DbPais.Enabled) return;
  std::string folder;
  switch (DbPais.ItemIndex) {
    case 0: folder = kCarpetaColombia; break;
    case 1: folder = kCarpetaPanama; break;
    default: return;
  }
  const std::string target = os::IncludeTrailingBackslash(Dir(TDirField::Instalacion));
  for (const os::FindEntry& entry : os::FindFiles(folder + "*.*", false)) {
    ResultS = entry;
    CopyFileEmpresas(1, folder, entry.Name, target + entry.Name, false);
  }
}

}  // namespace vorlex
