/*
 * Runs an unattended upgrade of one installation's tables to the current engine format. At
 * start-up the form picks the first application whose executable is present. A pass builds that
 * application's list of directories. It then walks each directory, collecting .IDX files and .DAT
 * files that lack an .IDX, and hands each one to TConvet. Payroll and accounting first convert
 * their fixed directories, then read their company table through SMaster to add each company's
 * directories. kwMeter1 tracks directories, kwMeter2 tracks the files of one directory, and
 * kwMeter3 tracks one table's upgrade. FRunning and the scope guards reset the lists, labels and
 * window however the pass ends.
 */
#include "converter/UnitConvertVORLEX.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "engine/platform/osfile.h"

namespace vorlex {

namespace {

// Runs an action when the scope ends, however it ends.
template <class TAction>
class TFinally {
 public:
  explicit TFinally(TAction action) : FAction(std::move(action)) {}
  ~TFinally() { FAction(); }
  TFinally(const TFinally&) = delete;
  TFinally& operator=(const TFinally&) = delete;

 private:
  TAction FAction;
};

// The name with its extension replaced ("a\b.IDX" -> "a\b.DAT").
std::string ChangeExt(const std::string& name, const char* ext) {
  // Cuts off the extension ExtractFileExt reports and appends ext. For example, "a\b.IDX" has 7
  // characters minus 4 for ".IDX", which leaves "a\b", giving "a\b.DAT".
  return name.substr(0, name.size() - os::ExtractFileExt(name).size()) + ext;
}

// Integer percentage of part in whole, truncated.
int Percent(size_t part, size_t whole) { return whole == 0 ? 0 : static_cast<int>(part * 100 / whole); }

// Directories every installation of the administrative applications has,
// after the base directory.
constexpr const char* kAdministrativo[] = {
    "EMPRE001\\FILECONFIG\\",
    "EMPRE001\\DATA\\",
    "EMPRE001\\DATA\\RMA\\",
    "EMPRE001\\DATA\\ANULACIONES\\",
    "EMPRE001\\DATA\\SUCURSALES\\",
    "EMPRE001\\DATA\\SUCURSALES\\ENVIOS\\",
    "EMPRE001\\DATA\\SUCURSALES\\PROCESADOS\\",
    "EMPRE001\\DATA\\SUCURSALES\\RECIBOS\\",
    "EMPRE001\\DATA\\SUCURSALES\\REGISTRO\\",
    "EMPRE001\\TMP\\",
    "ROZOVO\\",
    "KWLOCAL\\",
    "EMPRE001\\HISTORIA\\*",
};

// The other applications' directories, after the base directory; the
// payroll and accounting applications add the directories of the companies
// their company tables list.
constexpr const char* kDirectoriosPuntoDeVenta[] = {"ROZOVO\\", "KWLOCAL\\"};
// These entries are relative and are never joined to DirectorioBase, so they are looked up from
// the current directory.
constexpr const char* kDirectoriosManager[] = {"ROZOVO\\", "KWMASTER\\ROZOVO\\", "KWCAJAHIST\\", "KWDIFERIDOS\\", "KWLOCAL\\"};
constexpr const char* kDirectoriosNomina[] = {"DATAHISTORIA\\", "DATASISTEMA\\", "DATASISTEMA\\DATA\\", "DATASISTEMA\\FILECONFIG\\"};
constexpr const char* kDirectoriosContabilidad[] = {"DATASISTEMA\\", "DATAORIGINAL\\"};

// The upgrade leaves the replaced files under these extensions.
constexpr const char* kUpgradeExtensions[] = {".DUP", ".IUP", ".BUP"};

}  // namespace

// ItemIndex is a position in this array, and LoadListaFiles compares it with kTesmaral and its
// sibling constants, so this order must match them.
const std::array<TAplicacion, 6> TUnitConvertVORLEXForm::Aplicaciones = {{
    {"kw Tesmaral", "viRerir.exe"},
    {"kw B\xE1sico", "ruDediva.exe"},
    {"kw Punto de Venta", "roZovo.exe"},
    {"kw Manager", "voDuvodur.exe"},
    {"kw N\xF3mina", "zaRovizi.exe"},
    {"kw Contabilidad", "ziZizududuruzo.exe"},
}};

// A null argument gets the engine-backed table, which lets tests pass fakes.
TUnitConvertVORLEXForm::TUnitConvertVORLEXForm(std::unique_ptr<TConvertTable> convet,
                                               std::unique_ptr<TMasterTable> master)
    : Caption(kCaption),
      TConvet(convet ? std::move(convet) : MakeConvertTable()),
      SMaster(master ? std::move(master) : MakeMasterTable()) {
  ListaAplicaciones.Caption = "Aplicaciones";
  ListaAplicaciones.Columns = {"Aplicaci\xF3n", "Programa"};
  for (const TAplicacion& a : Aplicaciones) ListaAplicaciones.Items.push_back({a.Item, a.Executable});
  B_Inicio = {"Iniciar", false, true};
  B_Salir = {"&Salir", true, true};
  TConvet->OnUpgradeProgress = [this](TConverterTable* sender, const std::string& step, uint16_t percent) {
    TConvetUpgradeProgress(sender, step, percent);
  };
  // The master table shares the same handler, so repair progress while the company table opens
  // also moves kwMeter3.
  SMaster->OnRepairProgress = TConvet->OnUpgradeProgress;
}

TUnitConvertVORLEXForm::~TUnitConvertVORLEXForm() = default;

// ---- start-up -------------------------------------------------------------------

void TUnitConvertVORLEXForm::TimerLoadTimer() {
  // Disabled first so detection runs once; LoadFromForm reads Enabled to tell whether it has run
  // yet.
  TimerLoad.Enabled = false;
  const bool found = GetTipoAplicacion();
  B_Inicio.Enabled = found;
  Notify(TConvertRefresh::Controls);
  if (!found) FView->ShowInformation(kSinDatos);
}

bool TUnitConvertVORLEXForm::GetTipoAplicacion() {
  for (size_t i = 0; i < Aplicaciones.size(); ++i) {
    // The ItemIndex < 0 test keeps the first match. If the third and fifth executables exist,
    // ItemIndex becomes 2. An index already chosen before this call is kept.
    if (ListaAplicaciones.ItemIndex < 0 && os::FileExists(Aplicaciones[i].Executable))
      ListaAplicaciones.ItemIndex = static_cast<int>(i);
  }
  return ListaAplicaciones.ItemIndex >= 0;
}

// ---- the unattended pass ------------------------------------------------------------

void TUnitConvertVORLEXForm::LoadFromForm() {
  // A turn of the window loop inside the pass cannot start another one.
  if (FRunning) return;
  // Pressed before the start-up timer fired: the detection has not run yet,
  // and without it nothing would be converted.
  if (TimerLoad.Enabled) TimerLoadTimer();

  FRunning = true;
  B_Inicio.Visible = false;
  B_Salir.Visible = false;
  ListaDirectorios.clear();
  LocalLista.clear();
  LocalSinIndice.clear();
  // Declared after the buttons are hidden, so every exit from here, normal or by exception,
  // empties the lists and hides the window again.
  TFinally done([this] {
    ListaDirectorios.clear();
    LocalLista.clear();
    LocalSinIndice.clear();
    // After an error the window goes away too: it is only shown during a
    // pass, and with its buttons hidden the operator could not close it.
    ShowMeters(false);
    ClearLabels();
    Visible = false;
    FRunning = false;
    Notify(TConvertRefresh::Window);
  });
  Visible = true;
  Notify(TConvertRefresh::Controls);
  Notify(TConvertRefresh::Window);

  // For payroll and accounting, LoadListaFiles already converts the fixed directories;
  // PerformUpgrade(true) then converts the company directories and hides the meters at the end.
  LoadListaFiles();
  PerformUpgrade(true);
}

void TUnitConvertVORLEXForm::UpdateTables(const std::string& Installation,
                                          const std::function<void()>& processMessages) {
  DirectorioBase = Installation;
  // The caller's pump is used only for this pass. The previous one comes back even when the pass
  // throws, while DirectorioBase stays set.
  std::function<void()> saved = std::exchange(OnProcessMessages, processMessages);
  TFinally restore([&] { OnProcessMessages = std::move(saved); });
  LoadFromForm();
}

// Merges the five lists in order, keeping only the first occurrence of each entry, so "ROZOVO\"
// from three lists appears once.
std::vector<std::string> TUnitConvertVORLEXForm::DirectoriosFijos() {
  std::vector<std::string> all;
  for (const auto& list : {std::vector<const char*>(std::begin(kAdministrativo), std::end(kAdministrativo)),
                           std::vector<const char*>(std::begin(kDirectoriosPuntoDeVenta), std::end(kDirectoriosPuntoDeVenta)),
                           std::vector<const char*>(std::begin(kDirectoriosManager), std::end(kDirectoriosManager)),
                           std::vector<const char*>(std::begin(kDirectoriosNomina), std::end(kDirectoriosNomina)),
                           std::vector<const char*>(std::begin(kDirectoriosContabilidad), std::end(kDirectoriosContabilidad))}) {
    for (const char* dir : list)
      if (std::find(all.begin(), all.end(), dir) == all.end()) all.push_back(dir);
  }
  return all;
}

void TUnitConvertVORLEXForm::LoadListaFiles() {
  // With no application detected, ItemIndex is below zero, nothing is loaded and the pass walks an
  // empty list.
  switch (ListaAplicaciones.ItemIndex) {
    case kTesmaral:
    case kBasico: LoadListaAdministrativo(); break;
    case kPuntoDeVenta: LoadListaPuntoDeVenta(); break;
    case kManager: LoadListaManager(); break;
    case kNomina: LoadListaNomina(); break;
    case kContabilidad: LoadListaContabilidad(); break;
    default: break;
  }
}

void TUnitConvertVORLEXForm::LoadListaAdministrativo() {
  if (!DirectorioBase.empty()) {
    // Pushed as given. Later code appends file patterns directly, so the base must already end in
    // a backslash.
    ListaDirectorios.push_back(DirectorioBase);
    // The installed customisation file goes; the update run puts its saved
    // copy back at the end.
    if (ListaAplicaciones.ItemIndex == kTesmaral) os::DeleteFile(DirectorioBase + "viRerir.kw");
  }
  for (const char* dir : kAdministrativo) ListaDirectorios.push_back(dir);
}

void TUnitConvertVORLEXForm::LoadListaPuntoDeVenta() {
  if (!DirectorioBase.empty()) ListaDirectorios.push_back(DirectorioBase);
  for (const char* dir : kDirectoriosPuntoDeVenta) ListaDirectorios.push_back(dir);
}

void TUnitConvertVORLEXForm::LoadListaManager() {
  // Only this list adds the trailing backslash itself.
  if (!DirectorioBase.empty()) ListaDirectorios.push_back(os::IncludeTrailingBackslash(DirectorioBase));
  for (const char* dir : kDirectoriosManager) ListaDirectorios.push_back(dir);
}

void TUnitConvertVORLEXForm::LoadListaNomina() {
  if (!DirectorioBase.empty()) ListaDirectorios.push_back(DirectorioBase);
  for (const char* dir : kDirectoriosNomina) ListaDirectorios.push_back(dir);
  // The company table is itself one of these tables: it is converted before
  // it is read.
  PerformUpgrade(false);
  // Emptied so the fixed directories, already converted, are not walked again by the pass that
  // follows.
  ListaDirectorios.clear();
  // Each payroll company yields "<code>\DATA\".
  AddCompanyDirectories("ZAROVIZIS", "FNO_CODIGO", {"\\DATA\\"});
}

void TUnitConvertVORLEXForm::LoadListaContabilidad() {
  if (!DirectorioBase.empty()) ListaDirectorios.push_back(DirectorioBase);
  for (const char* dir : kDirectoriosContabilidad) ListaDirectorios.push_back(dir);
  PerformUpgrade(false);
  ListaDirectorios.clear();
  // The value is joined to these suffixes with no separator added. "HISTORIA\*" makes the pass
  // walk that directory's whole subtree.
  AddCompanyDirectories("kwCEmpresas", "UBICACION", {"DATA\\", "CONSOLIDAR\\", "HISTORIA\\*"});
}

void TUnitConvertVORLEXForm::AddCompanyDirectories(const std::string& table, const std::string& field,
                                                   std::initializer_list<const char*> suffixes) {
  // Company tables are always read from "DATASISTEMA\", relative to the current directory.
  SMaster->DatabaseName = "DATASISTEMA\\";
  SMaster->TableName = table;
  SMaster->Open();
  // Closed even when FieldText throws for a missing field.
  TFinally close([this] { SMaster->Close(); });
  while (!SMaster->Eof()) {
    const std::string value = SMaster->FieldText(field);
    // Blank means empty or only spaces.
    const bool blank = value.find_first_not_of(' ') == std::string::npos;
    for (const char* suffix : suffixes) {
      // A company without a code would name "\DATA\" at the root of the
      // file system, outside the installation: nothing of it is converted.
      if (blank && suffix[0] == '\\') continue;
      ListaDirectorios.push_back(value + suffix);
    }
    SMaster->Next();
  }
}

// ---- converting ---------------------------------------------------------------------

void TUnitConvertVORLEXForm::PerformUpgrade(bool _Show) {
  ClearLabels();
  Label1.Visible = Label2.Visible = Label3.Visible = true;
  for (TConvertMeter* m : {&kwMeter1, &kwMeter2, &kwMeter3}) m->Position = 0;
  ShowMeters(true);
  Notify(TConvertRefresh::Labels);
  Notify(TConvertRefresh::Meters);

  // With _Show false, the meters stay visible for the main pass that follows.
  TFinally done([this, _Show] {
    if (!_Show) return;
    ShowMeters(false);
    ClearLabels();
    Notify(TConvertRefresh::Meters);
    Notify(TConvertRefresh::Labels);
  });
  const size_t n = ListaDirectorios.size();
  for (size_t i = 0; i < n; ++i) {
    // A copy: the window loop runs in between.
    const std::string entry = ListaDirectorios[i];
    Label2.Caption = "Leyendo directorio : " + entry;
    Notify(TConvertRefresh::Labels);
    // Lets the window repaint. A click that reaches LoadFromForm here returns at once because
    // FRunning is set.
    ProcessMessages();
    // Counts directories already done. The third of four, with i = 2, shows 2 × 100 / 4 = 50.
    kwMeter1.Position = Percent(i, n);
    Notify(TConvertRefresh::Meters);
    // A plain entry covers only its own files and is skipped when missing. An entry with '*' is
    // walked recursively from the part before its last backslash.
    if (entry.find('*') == std::string::npos) {
      if (os::DirectoryExists(entry)) {
        CargarTodosLosArchivos(entry);
        ConvertirTodosLosArchivos();
      }
    } else {
      // Cleared here because CargarLosSubDirectorios only appends.
      LocalLista.clear();
      LocalSinIndice.clear();
      CargarLosSubDirectorios(true, entry);
      ConvertirTodosLosArchivos();
    }
  }
}

void TUnitConvertVORLEXForm::CargarTodosLosArchivos(const std::string& SourceDirectory) {
  LocalLista.clear();
  LocalSinIndice.clear();
  for (const os::FindEntry& e : os::FindFiles(SourceDirectory + "*.IDX", false))
    LocalLista.push_back(SourceDirectory + e.Name);
  for (const os::FindEntry& e : os::FindFiles(SourceDirectory + "*.DAT", false))
    if (!os::FileExists(SourceDirectory + ChangeExt(e.Name, ".IDX"))) LocalSinIndice.push_back(SourceDirectory + e.Name);
}

void TUnitConvertVORLEXForm::CargarLosSubDirectorios(bool _Clean, const std::string& SourcePath) {
  std::string path = SourcePath;
  if (_Clean) {
    std::string prefix;
    // Strips the last component: "EMPRE001\HISTORIA\*" gives "EMPRE001\HISTORIA\".
    path = CleanDirectorio(prefix, SourcePath);
  }
  path = os::IncludeTrailingBackslash(path);
  for (const os::FindEntry& e : os::FindFiles(path + "*.*", true)) {
    // Only an entry that is a directory and nothing more is entered: one
    // that is also read-only is taken for a file, like any other entry.
    const bool plainDirectory = e.Directory && !e.ReadOnly;
    if (plainDirectory) {
      // Subdirectories are entered without cleaning, since their paths carry no wildcard.
      CargarLosSubDirectorios(false, path + e.Name);
    } else if (os::SameName(os::ExtractFileExt(e.Name), ".IDX")) {
      LocalLista.push_back(path + e.Name);
    } else if (os::SameName(os::ExtractFileExt(e.Name), ".DAT") && !os::FileExists(path + ChangeExt(e.Name, ".IDX"))) {
      LocalSinIndice.push_back(path + e.Name);
    }
  }
}

std::string TUnitConvertVORLEXForm::CleanDirectorio(std::string& SourcePrefix, const std::string& SourcePath) {
  // In "EMPRE001\HISTORIA\*", the last backslash is at 17, so keep is 18. The result is the first
  // 18 characters and the prefix is empty.
  size_t keep = SourcePath.find_last_of('\\');
  keep = keep == std::string::npos ? 0 : keep + 1;
  SourcePrefix.clear();
  for (size_t i = keep; i < SourcePath.size(); ++i)
    if (SourcePath[i] != '*') SourcePrefix += SourcePath[i];
  return SourcePath.substr(0, keep);
}

void TUnitConvertVORLEXForm::ConvertirTodosLosArchivos() {
  const size_t m = LocalLista.size() + LocalSinIndice.size();
  for (size_t i = 0; i < m; ++i) {
    // Indexes the two lists as one, tables with an index first. With 3 and 2 entries, i = 3 is
    // LocalSinIndice[0].
    const bool sinIndice = i >= LocalLista.size();
    const std::string p = sinIndice ? LocalSinIndice[i - LocalLista.size()] : LocalLista[i];
    Label1.Caption = "Actualizando <" + p + ">";
    kwMeter2.Position = Percent(i, m);
    Notify(TConvertRefresh::Labels);
    Notify(TConvertRefresh::Meters);

    const std::string directory = os::ExtractFilePath(p);
    const std::string name = os::ExtractFileName(p);
    TConvet->DatabaseName = directory;
    // The table is always named by its .DAT file, even for an .IDX entry.
    TConvet->TableName = ChangeExt(name, ".DAT");
    // A file whose .DAT is missing, such as an .IDX with no data file, is passed over.
    if (!TConvet->Exists()) continue;
    if (sinIndice) {
      ConvertirSinIndice(directory, name);
      continue;
    }
    TConvet->UpgradeTable();
    // The copies the upgrade leaves are removed after each table.
    for (const char* ext : kUpgradeExtensions) os::DeleteFile(directory + ChangeExt(name, ext));
  }
}

void TUnitConvertVORLEXForm::ConvertirSinIndice(const std::string& directory, const std::string& name) {
  int version = 0;
  // The header decides the route: an earlier format is upgraded, a current one gets a rebuilt
  // index.
  const TFormatoDatos formato = FormatoDeDatos(directory + name, &version);
  // A data file that is not a table, such as the reconversion marker, is left untouched.
  if (formato == TFormatoDatos::NoTabla) return;
  const std::string tabla = directory + ChangeExt(name, ".DAT");
  try {
    if (formato == TFormatoDatos::Anterior) {
      TConvet->UpgradeTable();
      for (const char* ext : kUpgradeExtensions) os::DeleteFile(directory + ChangeExt(name, ext));
    } else {
      TConvet->RebuildIndex();
    }
  } catch (const std::exception& e) {
    throw std::runtime_error("La tabla " + tabla + " no tiene su archivo de \xEDndices y no se pudo " +
                             (formato == TFormatoDatos::Anterior ? "convertir sin \xE9l" : "reconstruir") + ": " +
                             e.what());
  }
  // Success from the engine is not enough: the index file must exist afterwards, or the pass stops
  // here.
  if (!os::FileExists(directory + ChangeExt(name, ".IDX")))
    throw std::runtime_error("La tabla " + tabla + " no tiene su archivo de \xEDndices y no se pudo reconstruir.");
  // Only tables that got a new index are reported, together with the format byte read earlier.
  if (OnTablaSinIndice) OnTablaSinIndice({directory, name, version});
}

void TUnitConvertVORLEXForm::TConvetUpgradeProgress(TConverterTable* /*Sender*/, const std::string& /*Step*/,
                                                    uint16_t PercentDone) {
  // Progress from both tables lands here; only the percentage is shown.
  kwMeter3.Position = PercentDone;
  Notify(TConvertRefresh::Meters);
}

void TUnitConvertVORLEXForm::B_SalirClick() {
  Visible = false;
  Notify(TConvertRefresh::Window);
}

// ---- helpers -----------------------------------------------------------------------

void TUnitConvertVORLEXForm::ProcessMessages() {
  // Without a pump, nothing repaints during the pass.
  if (OnProcessMessages) OnProcessMessages();
}

void TUnitConvertVORLEXForm::ShowMeters(bool visible) {
  kwMeter1.Visible = kwMeter2.Visible = kwMeter3.Visible = visible;
}

void TUnitConvertVORLEXForm::ClearLabels() {
  Label1.Caption.clear();
  Label2.Caption.clear();
  Label3.Caption.clear();
}

}  // namespace vorlex
