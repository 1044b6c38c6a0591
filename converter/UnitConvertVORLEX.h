// The engine-format converter window as a model: before the update compares
// any table with its template, every table file of the installed application
// must be in the current engine format. The window knows, for each
// application of the product family, which directories hold tables, lists
// the index files found there (some directories with all their
// sub-directories) and has the table component upgrade each table.
//
// The window is created hidden when the program starts; 500 milliseconds
// later it finds out which application is installed in the working
// directory. The update run (step 6) sets DirectorioBase and runs the
// unattended pass LoadFromForm, the only time the window is shown.
//
// The model draws nothing: a view reads its state and is told through
// TConvertVORLEXView what changed. The pass runs on the user-interface thread
// and lets the window loop handle pending messages once per directory
// (OnProcessMessages). Texts are Windows-1252.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "converter/ConvertTables.h"

namespace vorlex {

// What changed in the model, so the view can show just that.
enum class TConvertRefresh {
  Window,    // shown or hidden, caption
  Controls,  // application list, its panel, buttons, timer
  Labels,    // Label1, Label2, Label3
  Meters,    // the three meters: positions and visibility
};

// What the model asks of the window it is shown in. Every method has a
// do-nothing default, which is what a model without a window gets.
class TConvertVORLEXView {
 public:
  virtual ~TConvertVORLEXView() = default;
  // Shows the change now: the pass does not go back to the window loop
  // between tables.
  virtual void Refresh(TConvertRefresh /*part*/) {}
  // An information message with one OK button.
  virtual void ShowInformation(const std::string& /*message*/) {}
};

struct TConvertLabel {
  std::string Caption;
  bool Visible = true;
};

// A percentage meter; callers keep the position within 0..100.
struct TConvertMeter {
  int Position = 0;
  bool Visible = true;
};

struct TConvertButton {
  std::string Caption;
  bool Enabled = true;
  bool Visible = true;
};

// One application of the product family: its item in the list and the
// program whose presence in the working directory says it is installed.
struct TAplicacion {
  const char* Item;
  const char* Executable;
};

// A table the pass found without its index file and gave a new one (see
// ConvertirTodosLosArchivos).
struct TTablaSinIndice {
  std::string DatabaseName;  // its directory, with the trailing backslash
  std::string TableName;     // its data file's name
  int Version = 0;           // the engine format it was in
};

// The application list: two columns (the item and its program), one
// selected item or none.
struct TListaAplicaciones {
  std::string Caption;
  std::array<std::string, 2> Columns;
  std::vector<std::array<std::string, 2>> Items;
  int ItemIndex = -1;
};

class TUnitConvertVORLEXForm {
 public:
  // The applications by list index.
  static constexpr int kTesmaral = 0;
  static constexpr int kBasico = 1;
  static constexpr int kPuntoDeVenta = 2;
  static constexpr int kManager = 3;
  static constexpr int kNomina = 4;
  static constexpr int kContabilidad = 5;
  static const std::array<TAplicacion, 6> Aplicaciones;

  // The start-up timer's interval, in milliseconds.
  static constexpr int kTimerLoadInterval = 500;

  // Texts of the window.
  static constexpr const char* kCaption = "Convertidor de datos - VORLEX ver. 4.28";
  static constexpr const char* kSinDatos = "No se encuentran datos para ser actualizados.";

  // The table components; those of ConvertTables.h over the engine's table
  // component when null.
  explicit TUnitConvertVORLEXForm(std::unique_ptr<TConvertTable> convet = nullptr,
                                  std::unique_ptr<TMasterTable> master = nullptr);
  ~TUnitConvertVORLEXForm();
  TUnitConvertVORLEXForm(const TUnitConvertVORLEXForm&) = delete;
  TUnitConvertVORLEXForm& operator=(const TUnitConvertVORLEXForm&) = delete;

  // The window the model is shown in; null for none. Not owned.
  void SetView(TConvertVORLEXView* view) { FView = view ? view : &FNoView; }
  TConvertVORLEXView& View() { return *FView; }

  // ---- controls ----
  std::string Caption;
  bool Visible = false;                   // created hidden
  bool PanelAplicacionesEnabled = false;  // the panel holding the list
  TListaAplicaciones ListaAplicaciones;
  TConvertMeter kwMeter1;  // directories
  TConvertMeter kwMeter2;  // tables of one directory
  TConvertMeter kwMeter3;  // one table's upgrade
  TConvertLabel Label1;    // current table
  TConvertLabel Label2;    // current directory
  TConvertLabel Label3;    // shown empty
  TConvertButton B_Inicio;  // "Iniciar", disabled until an application is found
  TConvertButton B_Salir;   // "&Salir"
  struct {
    int Interval = kTimerLoadInterval;
    bool Enabled = true;
  } TimerLoad;
  // The table being upgraded and the company list. Owned.
  std::unique_ptr<TConvertTable> TConvet;
  std::unique_ptr<TMasterTable> SMaster;

  // ---- state ----
  // The installation directory with its trailing backslash, set by the
  // update run before the pass; empty when not set.
  std::string DirectorioBase;
  // Directory entries to convert: a directory path, absolute or relative to
  // the working directory; an entry with "*" stands for the directory with
  // all its sub-directories.
  std::vector<std::string> ListaDirectorios;
  // Index files found in the entry being converted.
  std::vector<std::string> LocalLista;
  // Data files found there without an index file beside them.
  std::vector<std::string> LocalSinIndice;
  // Told of each table found without its index file once it has a new one.
  std::function<void(const TTablaSinIndice&)> OnTablaSinIndice;
  // Lets the window loop handle pending messages; called once per directory
  // entry during a pass. Set by whoever runs the loop.
  std::function<void()> OnProcessMessages;

  // ---- start-up ----
  // The timer fired: it stops, and the installed application is looked for.
  // When none is found the operator is told so, and a later pass converts
  // nothing.
  void TimerLoadTimer();
  // Selects the first application, in list order, whose program is in the
  // working directory (letter case ignored) unless one is selected already.
  // True when one is selected.
  bool GetTipoAplicacion();

  // ---- the unattended pass ----
  // Shows the window without its buttons, converts every directory of the
  // selected application and hides the window again, also after an error.
  // Runs the start-up detection first when its timer has not fired yet.
  void LoadFromForm();
  // The update run's step 6: DirectorioBase := Installation, then the pass,
  // with processMessages as the window loop's turn for its length.
  void UpdateTables(const std::string& Installation, const std::function<void()>& processMessages);
  bool Running() const { return FRunning; }

  // Every directory entry of the passes of all the applications, without
  // the base directory and the companies' directories that the payroll and
  // accounting applications read from their company tables; relative to the
  // working directory, an entry ending in "*" standing for its tree.
  static std::vector<std::string> DirectoriosFijos();

  // Fills ListaDirectorios for the selected application (nothing without a
  // selection). Payroll and accounting convert their shared directories at
  // once and then list the directories of every company of their company
  // table.
  void LoadListaFiles();
  void LoadListaAdministrativo();
  void LoadListaPuntoDeVenta();
  void LoadListaManager();
  void LoadListaNomina();
  void LoadListaContabilidad();

  // Converts every entry of ListaDirectorios. With _Show the meters are
  // hidden and the labels cleared at the end, also after an error.
  void PerformUpgrade(bool _Show);
  // LocalLista := the index files (".IDX") of one directory;
  // LocalSinIndice := its data files (".DAT") that have no index file.
  void CargarTodosLosArchivos(const std::string& SourceDirectory);
  // Adds the index files of a directory and of all its sub-directories to
  // LocalLista, and the data files without an index file to LocalSinIndice;
  // with _Clean the path is first cut after its last backslash. Only entries
  // that are plain directories and nothing else are entered.
  void CargarLosSubDirectorios(bool _Clean, const std::string& SourcePath);
  // SourcePath up to and including its last backslash; the characters cut
  // off, without "*", go to SourcePrefix.
  static std::string CleanDirectorio(std::string& SourcePrefix, const std::string& SourcePath);
  // Upgrades every table of LocalLista that has a data file, then deletes
  // the files the upgrade left under ".DUP", ".IUP" and ".BUP". Then the
  // tables of LocalSinIndice, which lost their index file: one of an earlier
  // format is upgraded without it, one of the current format gets its index
  // file rebuilt; either way the table comes out with a new index file that
  // holds only the primary index on the record number, and OnTablaSinIndice
  // is told. A data file whose header is no table's (the reconversion
  // marker) is passed over. A table that cannot be given a new index file
  // raises an error that names it: the pass does not go on past it.
  void ConvertirTodosLosArchivos();

  // Upgrade progress of TConvet and repair progress of SMaster.
  void TConvetUpgradeProgress(TConverterTable* Sender, const std::string& Step, uint16_t PercentDone);

  // Closes (hides) the window.
  void B_SalirClick();

 private:
  void Notify(TConvertRefresh part) { FView->Refresh(part); }
  void ProcessMessages();
  void ShowMeters(bool visible);
  void ClearLabels();
  // The company directories read from SMaster: each record's field value
  // followed by each of the suffixes.
  void AddCompanyDirectories(const std::string& table, const std::string& field,
                             std::initializer_list<const char*> suffixes);

  // One table of LocalSinIndice (ConvertirTodosLosArchivos).
  void ConvertirSinIndice(const std::string& directory, const std::string& name);

  TConvertVORLEXView FNoView;
  TConvertVORLEXView* FView = &FNoView;
  bool FRunning = false;
};

}  // namespace vorlex
