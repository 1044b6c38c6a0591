// The update tool's main window as a model: every control's state, the
// directory fields and their validation, the progress panel and status line,
// the shared file routines and the fixed update run started by "Inicio".
//
// The model draws nothing. A view (the Qt window, the command-line front end)
// reads its state and is told through TRovalentiView when something changed;
// a run does not return to any window loop until it ends, so the view must
// show each change at once.
//
// Texts are Windows-1252, the product's encoding (see VexorLibrary.h).
//
// Every step of the run is a named virtual operation, defined in the unit of
// the driver (or the converter window) whose work it is; tests derive from
// the form to watch the order and conditions of the steps and to make steps
// fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform/osfile.h"

namespace vorlex {

class TVORLEXTable;  // the engine's table component (access layer)
class TCopyDirectorios;
class TCostosTables;  // tables of the item table rebuild (CostosTables.h)
class TTablaDriver;  // a table opened for a step (TablaDriver.h)
class TUnitConvertVORLEXForm;  // the engine-format converter window
class TDiario;  // the journal of a run (Diario.h)
class TSeguimientoTablas;  // what the table components do during a run (Seguimiento.h)
class TRegistroJson;  // the JSON progress log (Seguimiento.h)

// The tool's own messages (validation, browsing, copying). Shown to the
// operator exactly as they are.
class ErrorHandles : public std::runtime_error {
 public:
  explicit ErrorHandles(const std::string& message) : std::runtime_error(message) {}
};

// ---- controls ----------------------------------------------------------------

// A text field; its text is kept in upper case, as the window shows it.
class TEditField {
 public:
  explicit TEditField(std::string caption) : FCaption(std::move(caption)) {}
  const std::string& Caption() const { return FCaption; }
  const std::string& Text() const { return FText; }
  void SetText(std::string_view text);

 private:
  std::string FCaption;
  std::string FText;
};

// An option group (radio buttons) or a drop-down list.
struct TOptionGroup {
  std::string Caption;
  std::vector<std::string> Items;
  int ItemIndex = -1;
  bool Enabled = true;
  bool Visible = true;
};

// A check box.
struct TCheckState {
  std::string Caption;
  bool Checked = false;
  bool Enabled = true;
};

struct TButtonState {
  std::string Caption;
  bool Enabled = true;
  bool Visible = true;
};

// The percentage meter: the position callers set may pass 100 (or go below
// 0); the meter shows it clamped.
struct TMeter {
  int Position = 0;
  int Percent() const { return Position < 0 ? 0 : (Position > 100 ? 100 : Position); }
  std::string Text() const;  // "37 %"
};

struct TPanelState {
  bool Visible = false;
  int Left = 0;
  std::string Caption;
};

struct TStatusPanel {
  std::string Text;
  int Width = 0;
};

// The directory fields, in the order the validation and the fill-in walk them.
enum class TDirField {
  Instalacion,      // Edit_DirectorioKW
  Temporal,         // Edit_DirectorioLocal
  Datos,            // Directorio_Datos
  Historia,         // Directorio_Historia
  Formas,           // Directorio_Formas
  Configuracion,    // Directorio_Configuracion
  Formatos,         // Directorio_Formatos
  Reportes,         // Directorio_Reportes
  Personalizacion,  // Edit_Personalizacion
};

// What changed in the model, so the view can repaint just that.
enum class TRefresh {
  Fields,         // directory fields, option groups, country list, buttons
  Window,         // the whole window (after the progress panel was hidden)
  ProgressPanel,  // panel shown, its label and meter
  Meter,          // the meter's position
  Message,        // the panel's label
  StatusBar,      // the status line
  SuccessPanel,   // the success panel and "Inicio"
};

// What the model asks of the window it is shown in. Every method has a
// do-nothing default, which is what a model without a window gets.
class TRovalentiView {
 public:
  virtual ~TRovalentiView() = default;
  // Shows the change now (a run does not go back to the window loop).
  virtual void Refresh(TRefresh /*part*/) {}
  // Shows the browse dialog modally; true when it was closed with "&Aceptar".
  virtual bool ShowBrowseDialog(TCopyDirectorios& /*dialog*/) { return false; }
  // The copy routine's block-error dialog: the message with one OK button.
  virtual void ShowBlockError(const std::string& /*message*/) {}
  // Lets the window loop handle pending messages (the converter's pass does
  // this once per directory).
  virtual void ProcessMessages() {}
  // Closes the window, which ends the program.
  virtual void CloseWindow() {}
  // A notice of the safety net for the operator (the snapshot taken, an
  // unfinished run taken up); the run goes on.
  virtual void ShowNotice(const std::string& /*text*/) {}
  // The report of a dry run.
  virtual void ShowReport(const std::string& /*text*/) {}
};

// ---- the main window ---------------------------------------------------------------

class TUnitRovalenti4Form {
 public:
  // Copy routine buffer, meter step per file and retry policy for block
  // errors.
  static constexpr size_t kCopyBufferSize = 51200;
  static constexpr int kCopyMeterStep = 33;
  static constexpr int kCopyBlockAttempts = 3;
  static constexpr unsigned kCopyRetryDelayMs = 250;
  // Status panel widths.
  static constexpr int kStatusPanelWidth = 500;
  static constexpr int kStatusSmallWidth = 50;
  // Left position of the progress panel while shown, and while hidden
  // (outside the visible area).
  static constexpr int kPanelShownLeft = 24;
  static constexpr int kPanelHiddenLeft = -2000;

  TUnitRovalenti4Form();
  virtual ~TUnitRovalenti4Form();
  TUnitRovalenti4Form(const TUnitRovalenti4Form&) = delete;
  TUnitRovalenti4Form& operator=(const TUnitRovalenti4Form&) = delete;

  // The window the model is shown in; null for none. Not owned.
  void SetView(TRovalentiView* view) { FView = view ? view : &FNoView; }
  TRovalentiView& View() { return *FView; }

  // ---- controls ----
  std::string Caption;  // "Rovalenti  - kw Tesmaral"
  TEditField Edit_DirectorioKW;
  TEditField Edit_DirectorioLocal;
  TEditField Directorio_Datos;
  TEditField Directorio_Historia;
  TEditField Directorio_Formas;
  TEditField Directorio_Configuracion;
  TEditField Directorio_Formatos;
  TEditField Directorio_Reportes;
  TEditField Edit_Personalizacion;
  TOptionGroup RadioGroup1;    // "Tipo de Actualización": "Servidor", "Estación Cliente"
  TOptionGroup RadioHistoria;  // "Convertir Historico": "Si", "No"
  TOptionGroup CheckClientes;  // "Actualizar Formas Standard": "Si", "No"
  TOptionGroup DbPais;         // "Pais Origen:"
  // The safety net: a dry run instead of the update, and a snapshot before
  // a real run.
  TCheckState CheckSimulacion;  // "Simular la actualización (no modifica los datos)"
  TCheckState CheckRespaldo;    // "Respaldo de los datos antes de actualizar", checked
  TButtonState B_Iniciar;      // "Inicio"
  TButtonState B_Cancelar002;  // "&Cancelar"
  TPanelState PanelProgress;   // holds Pb1 and LabelMessage
  TMeter Pb1;
  std::string LabelMessage;
  TPanelState PanelBack;       // success panel: its label and BitBtn1
  TButtonState BitBtn1;        // "&Aceptar"
  TStatusPanel StatusBar1[2];

  TEditField& Field(TDirField field);
  const TEditField& Field(TDirField field) const;
  // Current text of a directory field ("Dir(X)").
  const std::string& Dir(TDirField field) const { return Field(field).Text(); }

  // ---- window state ----
  bool InstalaInt = false;      // started with the international switch
  bool ConfigAnterior = false;  // set by the first configuration step
  os::FindEntry ResultS;        // last entry of the shared directory search
  std::string ActualDir;        // working directory saved while browsing
  // The process parameters after the program name, read by FormShow.
  std::vector<std::string> Parameters;
  // Table components reused by the steps, one step at a time, created with
  // the window; their alter and repair progress moves the panel's meter.
  std::shared_ptr<TVORLEXTable> TSource, TOrigen, TDestino, TVerify, TInvDep, SEmpresas;
  // The tables of the item table rebuild (CostosTables.h): over TDestino and
  // TSource from the window's creation; a window without them stops the
  // rebuild with a message.
  std::shared_ptr<TCostosTables> CostosTables;
  // The converter window the program creates after this one; run step 6
  // hands it the installation and runs its pass. Not owned; a run without
  // it stops at step 6.
  TUnitConvertVORLEXForm* UnitConvertVORLEXForm = nullptr;

  // ---- safety net settings ----
  // Where the snapshot goes; empty: beside the company directory
  // (DirectorioRespaldoPorOmision, Respaldo.h).
  std::string DirectorioRespaldo;
  // The JSON progress log (one line per unit of the run and per table, with
  // their times); empty for none. Its file is replaced.
  std::string RegistroJson;
  // The journal flushes each finished step's changes, and itself, to the disk.
  bool DiarioDurable = true;

  // ---- what the last run left for the operator ----
  // The snapshot taken before it; empty when none was.
  const std::string& Respaldo() const { return FRespaldo; }
  // After a run that failed: how to go back (the snapshot to restore);
  // empty when there is nothing to say.
  std::string AvisoFallo() const;
  // The report of the last dry run, and the error that would stop the real
  // run (empty when it would end with success).
  const std::string& InformeSimulacion() const { return FInforme; }
  const std::string& ErrorSimulacion() const { return FErrorSimulacion; }
  // The notices the last run gave (ShowNotice).
  const std::vector<std::string>& Avisos() const { return FAvisos; }

  // ---- window events ----
  // Directory defaults from the process working directory.
  void FormCreate();
  // Applies the international switch of Parameters.
  void FormShow();
  // Closing the main window ends the program.
  void B_Cancelar002Click();
  void BitBtn1Click();

  // The update run. Returns Completed after the success panel, NotStarted
  // when the validation said no without a message, Busy when a run is
  // already going on (a press of "Inicio" while the converter's pass lets
  // the window loop run), Simulated after a dry run (CheckSimulacion), whose
  // report InformeSimulacion holds. Errors of the steps propagate: the run
  // ends at the first one and nothing done is undone; the journal lets the
  // next run undo the unfinished step and go on from there (Diario.h).
  enum class TRunResult { Completed, NotStarted, Busy, Simulated };
  TRunResult B_IniciarClick();
  bool Running() const { return FRunning; }
  // Number (1 to 21) of the step running, or where the last run ended; 0
  // before any run. Step 1 is the validation.
  int RunStep() const { return FRunStep; }

  // ---- progress panel and status line ----
  // Action 0 hides the panel, 1 shows it with Message (or "Leyendo archivos
  // ...") and the meter at 0, 2 sets the meter to N and, when Message is
  // not empty, the label. Other actions do nothing.
  void InitPanel(int N, uint8_t Action, const std::string& Message);
  void AciveStatusBar(const std::string& Text);
  // Alter- and repair-progress events of the table components.
  void TSourceAlterProgress(TVORLEXTable* Sender, uint16_t PercentDone);
  void TSourceRepairProgress(TVORLEXTable* Sender, const std::string& Step, uint16_t PercentDone);

  // Shows the progress panel for the length of a step, hiding it again also
  // when the step fails.
  class TPanelGuard {
   public:
    TPanelGuard(TUnitRovalenti4Form& form, const std::string& message) : FForm(form) {
      FForm.InitPanel(0, 1, message);
    }
    ~TPanelGuard() { FForm.InitPanel(0, 0, std::string()); }
    TPanelGuard(const TPanelGuard&) = delete;
    TPanelGuard& operator=(const TPanelGuard&) = delete;

   private:
    TUnitRovalenti4Form& FForm;
  };

  // ---- shared file routines ----
  // Copies up to three files of one table (FHasta 3 with the extension flag:
  // ".DAT", ".IDX", ".BLB") or one plain file (FHasta 1 without it).
  virtual void CopyFileEmpresas(uint8_t FHasta, const std::string& SourcePath, const std::string& SourceTable,
                                const std::string& TargetTable, bool _IncludeExtension);
  // Clears the attributes of a file and of its ".IDX" and ".BLB" companions;
  // errors are ignored.
  void VerifyAtributos(const std::string& SourceFile);
  // Deletes a file; errors (missing, in use) are ignored.
  virtual void EraseFileUpdate(const std::string& SourceFileName);

  // Block reads, writes and the pause between attempts of the copy routine;
  // replaceable so that a test can make blocks fail without waiting.
  struct TCopyHooks {
    std::function<int64_t(os::File&, int64_t offset, void* buffer, size_t count)> ReadBlock;
    std::function<int64_t(os::File&, int64_t offset, const void* buffer, size_t count)> WriteBlock;
    std::function<void(unsigned milliseconds)> Sleep;
  } CopyHooks;

  // ---- installation directories ----
  void RebuildDirectorios(bool AllFiles);
  void RadioGroup1Click();
  // The browse button beside a field.
  void B_InfoKW006Click(TDirField button);
  virtual void InitDirectorios();
  virtual bool OkDirectorios();
  bool ChequearFile(const std::string& SDir, const std::string& SNameFile, bool _Blank, uint8_t _Tipo);
  void VerificaInternacional();
  virtual void InstalacionInternacional();

  // Fields the validation requires in the current mode, in the order it
  // checks them.
  std::vector<TDirField> RequiredFields() const;

  // ---- steps defined in the other units of the driver ----
  virtual void CopiarPersonalizacion(const std::string& SourceFile, const std::string& TargetFile);
  virtual void UpdateTablesVORLEX();
  virtual void RebuildEmpresas();
  virtual void CompararEstructurasEmpresa();
  virtual void UpdateUsuariosyPlantillas();
  virtual void RebuildFormasInventario(uint8_t Index, uint8_t Tipo, const std::string& ArchivoSource,
                                       const std::string& ActiveNumero, const std::string& Compare1,
                                       const std::string& Compare2);
  virtual void CopiarFormatoDeConceptosBancos(const std::string& Ix);
  virtual void CopyVariablesFormatos(const std::string& FileExtension);
  virtual void CompararConfiguracion();
  virtual void UpdateConfiguracion(uint8_t STipo);
  virtual void CopyNuevosArchivos(const std::string& SourceSufijo, const std::string& STipo, bool _IncR);
  virtual void CompararEstructuras(const std::string& DIRADICIONAL);
  virtual bool NewRebuildUsuarios();
  virtual void RebuildUsuarios();
  virtual void UpdateFixed();
  virtual void ChequearReconversion();
  virtual void RemoveTmp();
  virtual void RebuildHistoricos();
  virtual void ActualizarArchivoPersonalizacion();
  virtual void CopiarDirectorioServer();
  virtual void RenamePersonalizacionReconversion();
  // The company-statistics reset that ends RenamePersonalizacionReconversion,
  // after the customisation file is back in place.
  virtual void ReiniciarEstadisticasEmpresa();

  // ---- table structures ----
  // Deletes the backups an alter or repair left of the table SFile (its
  // ".DBK", ".IBK" and ".BBK"); a backup that cannot be deleted stays.
  void EraseFileRespaldo(const std::string& SFile);

  // ---- tables that lost their index file (TablasSinIndice.cpp) ----
  // Gives the table TableName (its data file's name) of the directory
  // DatabaseName, whose index file is missing, a new one: the repair's,
  // with the primary index on the record number alone (the other index
  // definitions were in the lost file). A table that cannot be given one
  // (an earlier format, a damaged header) stops the run with an error that
  // names it. The operator and the JSON log are told (AvisarIndiceNuevo).
  void ReconstruirIndice(const std::string& DatabaseName, const std::string& TableName);
  // Tells the operator and the JSON log that a table of an engine format
  // (Version) got a new index file in place of its lost one; by this run's
  // steps or by the converter's pass, which upgrades a table of an earlier
  // format without it.
  void AvisarIndiceNuevo(const std::string& DatabaseName, const std::string& TableName, int Version);
  // Tells the operator (the output; not in a dry run, whose report has it)
  // and the JSON log something about a table.
  void AvisarTabla(const std::string& DatabaseName, const std::string& TableName, const std::string& aviso);

  // ---- history tables of the closed periods (Historicos.cpp) ----
  // Brings the history table STargetName of the period directory PathDestino
  // (with its trailing backslash) to the layout of the template SFileName of
  // "Rovalenti22\HISTORIA\": the template's missing fields and indexes are
  // added; a period without the table gets a copy of the template. Nothing
  // happens without the template.
  virtual void CompararArchivos(const std::string& SFileName, const std::string& PathDestino,
                                const std::string& STargetName);
  // The purchases (type 6) and purchase returns (type 7) of the operations
  // table SourceFileName of the period SourceDirectorio get their emission
  // date as book date where the emission is later.
  virtual void UpdateOperacionesDeCompra(const std::string& SourceDirectorio,
                                         const std::string& SourceFileName);

  // ---- tables and programs of the configuration and deployment steps ----
  // Opens TableName of the directory DatabaseName (empty when TableName
  // carries its own directory) on the window's table component Component;
  // the table closes when the result goes away. A table that cannot be
  // opened raises ErrorHandles "No se puede abrir la tabla : <directory and
  // table> (<the engine's message>)" (TablaDriver.cpp).
  virtual std::unique_ptr<TTablaDriver> AbrirTabla(std::shared_ptr<TVORLEXTable>& Component,
                                                   const std::string& DatabaseName, const std::string& TableName);
  // Starts a helper program of the product with one parameter, without
  // waiting; a program that is missing or does not start is passed over.
  virtual void IniciarPrograma(const std::string& Programa, const std::string& Parametro);

 protected:
  void Notify(TRefresh part) { FView->Refresh(part); }
  void Aviso(const std::string& text);

 private:
  void RunSteps();
  // One unit of the run: the call body of a step. Skipped when the journal
  // has it finished by an earlier run (its state and result taken over);
  // otherwise followed by the journal and the log. Returns the unit's
  // result.
  bool Unidad(const std::string& operacion, const std::string& argumentos, const std::function<bool()>& body);
  void Unidad(const std::string& operacion, const std::string& argumentos, const std::function<void()>& body);
  // The directories and options of the run, which a resumed run must share.
  std::string Identidad() const;
  // The dry run (Simulacion.cpp).
  void Simular();
  // A real run, with the snapshot and the journal.
  void Actualizar();
  void CopyOneFile(const std::string& source, const std::string& target, std::vector<uint8_t>& buffer);

  // Message of the validation in progress (ChequearFile records it).
  std::string FMensaje;
  TRovalentiView FNoView;
  TRovalentiView* FView = &FNoView;
  bool FRunning = false;
  int FRunStep = 0;
  bool FSimulando = false;
  std::string FRespaldo;
  std::string FInforme;
  std::string FErrorSimulacion;
  std::vector<std::string> FAvisos;
  std::vector<std::string> FProgramas;  // started, or in a dry run only noted
  TDiario* FDiario = nullptr;
  TSeguimientoTablas* FSeguimiento = nullptr;
  TRegistroJson* FRegistro = nullptr;
};

}  // namespace vorlex
