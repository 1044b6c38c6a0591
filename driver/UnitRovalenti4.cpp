// The main window's controls, the update run, the progress panel and the
// file routines every step shares.
#include "driver/UnitRovalenti4.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <utility>

#include "access/vorlexdb.h"
#include "access/vorlextb.h"
#include "driver/CostosTables.h"
#include "driver/Diario.h"
#include "driver/Respaldo.h"
#include "driver/Seguimiento.h"
#include "driver/VexorLibrary.h"

namespace vorlex {

namespace {

// The panel's message whenever InitPanel shows the panel with an empty message, and the label's
// first text.
constexpr const char* kLeyendo = "Leyendo archivos ...";
constexpr const char* kErrorCopia = "Error Copiando archivos de Conversion.";

// The in-place form patches of step 10 when the standard forms are kept:
// the entry to append, the caption to replace, insert or delete in each
// standard form file and in its user variants.
struct TFormPatch {
  // Index, Tipo and the two texts go to RebuildFormasInventario unchanged, apart from the encoding
  // of the texts.
  uint8_t Index;
  uint8_t Tipo;
  const char* ArchivoSource;
  const char* ActiveNumero;
  const char* Compare1;  // UTF-8 here, Windows-1252 when handed over
  const char* Compare2;
};
// Each entry becomes its own journal unit in step 10, named from its file, Index, Tipo and
// Compare1, so each entry's name identifies it in the journal.
constexpr TFormPatch kFormPatches[] = {
    {18, 0, "FMASTER01.SYS", "01", "18=1,1Código Unico Asociado", "18=0,1Código Unico Asociado"},
    {19, 0, "FMASTER01.SYS", "01", "19=1,0Histórico", "19=0,1Histórico"},
    {0, 3, "FMASTER04.SYS", "04", "Consumidor Final", "Consumidor Final"},
    {15, 0, "FMASTER03.SYS", "03", "15=1,0Histórico de Operaciones", "15=0,0Histórico de Operaciones"},
    {18, 0, "FMASTER04.SYS", "04", "18=1,0Histórico de Operaciones", "18=0,0Histórico de Operaciones"},
    {19, 0, "FMASTER04.SYS", "04", "19=1,0Cheques Devueltos", "19=0,0Cheques Devueltos"},
    {0, 4, "FMASTER00.SYS", "00", "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXX", "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXX"},
    {20, 5, "FMASTER04.SYS", "04", "20=0,1Mensajeria de Texto", "20=1,1Mensajeria de Texto"},
    {16, 5, "FMASTER03.SYS", "03", "16=0,1Mensajeria de Texto", "16=1,1Mensajeria de Texto"},
    {17, 5, "FMASTER08.SYS", "08", "17=0,1Mensajeria de Texto", "17=1,1Mensajeria de Texto"},
};

// Standard form numbers copied in step 10 when the standard forms are
// replaced: 00 to 11, then 80.
constexpr int kLastNumberedForm = 11;
// Copied after forms 00 to 11 as the last unit of step 10.
constexpr int kMasterForm = 80;

// Text for the error code that the os::File calls return.
std::string OSMessage(int err) { return std::strerror(err); }

// The file a product-style path names, as an absolute path on disk, for
// telling whether two paths name the same file.
std::string DiskPathOf(const std::string& path) {
  // A path that is still relative after resolution is put under the resolved working directory,
  // then normalised, so "X/../A.DAT" and "A.DAT" from the same directory compare equal.
  std::string disk = os::ResolvePath(path);
  if (disk.empty() || disk.front() != '/') disk = os::ResolvePath(os::GetCurrentDir()) + disk;
  return std::filesystem::path(disk).lexically_normal().string();
}

}  // namespace

// ---- controls -------------------------------------------------------------------

void TEditField::SetText(std::string_view text) { FText = UpperCase(text); }

// For example, a meter at 45 shows "45 %".
std::string TMeter::Text() const { return std::to_string(Percent()) + " %"; }

TUnitRovalenti4Form::TUnitRovalenti4Form()
    : Edit_DirectorioKW("Directorio kw Administrativo :"),
      Edit_DirectorioLocal("Directorio Temporal :"),
      Directorio_Datos("Directorio Datos :"),
      Directorio_Historia("Directorio Historia :"),
      Directorio_Formas("Directorio Formas :"),
      Directorio_Configuracion(Ansi("Directorio Configuración :")),
      Directorio_Formatos(Ansi("Directorio Formatos de Impresión :")),
      Directorio_Reportes("Directorio de Reportes :"),
      Edit_Personalizacion("Personalizaciones (.kw) :") {
  Caption = "Rovalenti  - kw Tesmaral";
  RadioGroup1 = {Ansi("Tipo de Actualización"), {"Servidor", Ansi("Estación Cliente")}, 0};
  RadioHistoria = {"Convertir Historico", {"Si", "No"}, 0};
  // Item 1 ("No") is the default, so step 10 patches the standard forms in place unless the
  // operator picks "Si".
  CheckClientes = {"Actualizar Formas Standard", {"Si", "No"}, 1};
  DbPais = {"Pais Origen:", {"Todos"}, 0, false};
  CheckSimulacion = {Ansi("Simular la actualización (no modifica los datos)"), false};
  CheckRespaldo = {Ansi("Respaldo de los datos antes de actualizar"), true};
  B_Iniciar = {"Inicio"};
  B_Cancelar002 = {"&Cancelar"};
  // The panel starts off to one side; InitPanel action 1 moves it to kPanelShownLeft.
  PanelProgress.Left = kPanelHiddenLeft;
  LabelMessage = kLeyendo;
  PanelBack.Caption = Ansi("Proceso concluido con éxito.");
  BitBtn1 = {"&Aceptar"};
  StatusBar1[0].Width = kStatusPanelWidth;
  StatusBar1[1].Width = kStatusSmallWidth;

  // The table components the steps share, with their progress shown on the
  // panel's meter while a table is altered or repaired.
  for (std::shared_ptr<TVORLEXTable>* slot :
       {&TSource, &TOrigen, &TDestino, &TVerify, &TInvDep, &SEmpresas}) {
    *slot = std::make_shared<TVORLEXTable>();
    (*slot)->OnAlterProgress = [this](TVORLEXTable& sender, uint16_t percentDone) {
      TSourceAlterProgress(&sender, percentDone);
    };
    (*slot)->OnRepairProgress = [this](TVORLEXTable& sender, const std::string& step, uint16_t percentDone) {
      TSourceRepairProgress(&sender, step, percentDone);
    };
  }
  // The item table rebuild opens its copy on TDestino and the table it
  // reads on TSource.
  CostosTables = MakeCostosTables({&TDestino, &TSource});
}

TUnitRovalenti4Form::~TUnitRovalenti4Form() = default;

// The cast only removes the const that std::as_const added, so both overloads share one switch.
TEditField& TUnitRovalenti4Form::Field(TDirField field) {
  return const_cast<TEditField&>(std::as_const(*this).Field(field));
}

const TEditField& TUnitRovalenti4Form::Field(TDirField field) const {
  switch (field) {
    case TDirField::Instalacion: return Edit_DirectorioKW;
    case TDirField::Temporal: return Edit_DirectorioLocal;
    case TDirField::Datos: return Directorio_Datos;
    case TDirField::Historia: return Directorio_Historia;
    case TDirField::Formas: return Directorio_Formas;
    case TDirField::Configuracion: return Directorio_Configuracion;
    case TDirField::Formatos: return Directorio_Formatos;
    case TDirField::Reportes: return Directorio_Reportes;
    case TDirField::Personalizacion: break;
  }
  // Personalizacion reaches this return, and so does any value that is not one of the enumerators.
  return Edit_Personalizacion;
}

// ---- window events --------------------------------------------------------------

void TUnitRovalenti4Form::FormCreate() {
  // The tool runs from the installation directory: every default derives
  // from the working directory as it is now.
  Edit_DirectorioKW.SetText(os::GetCurrentDir());
  RebuildDirectorios(true);
}

void TUnitRovalenti4Form::FormShow() { VerificaInternacional(); }

void TUnitRovalenti4Form::B_Cancelar002Click() { View().CloseWindow(); }

void TUnitRovalenti4Form::BitBtn1Click() { View().CloseWindow(); }

// ---- the run --------------------------------------------------------------------

TUnitRovalenti4Form::TRunResult TUnitRovalenti4Form::B_IniciarClick() {
  // The converter's pass lets the window loop run; a second press of
  // "Inicio" then must not start a nested run.
  if (FRunning) return TRunResult::Busy;
  // Setting the flag in a constructor and clearing it in a destructor clears FRunning on every
  // exit, including the early returns and the rethrown exceptions below.
  struct TRunning {
    bool& Flag;
    explicit TRunning(bool& flag) : Flag(flag) { Flag = true; }
    ~TRunning() { Flag = false; }
  } running(FRunning);

  // The step number goes into every unit name and log entry; the checks before step 2 count as
  // step 1.
  FRunStep = 1;
  // These hold per-run results; clearing them keeps AvisoFallo from pointing at a backup taken by
  // an earlier press.
  FRespaldo.clear();
  FAvisos.clear();
  FProgramas.clear();
  // Failed validation returns before the JSON log exists, so no run is recorded.
  if (!OkDirectorios()) return TRunResult::NotStarted;

  // The JSON log and the table activity follow the whole run.
  std::unique_ptr<TRegistroJson> registro;
  if (!RegistroJson.empty()) registro = std::make_unique<TRegistroJson>(RegistroJson);
  // TFollow is declared after registro and seguimiento, so it is destroyed first and clears the
  // window's pointers before the objects they point at go away.
  TSeguimientoTablas seguimiento;
  struct TFollow {
    TUnitRovalenti4Form& Form;
    ~TFollow() {
      Form.FSeguimiento = nullptr;
      Form.FRegistro = nullptr;
    }
  } follow{*this};
  FSeguimiento = &seguimiento;
  FRegistro = registro.get();
  // The option is read once, so the whole run keeps one mode even if the checkbox changes while
  // the window loop runs.
  const bool simulacion = CheckSimulacion.Checked;
  // The operator hears at once of the faults a repair found and fixed (a
  // dry run reports them with the names of the real tables).
  if (!simulacion) {
    seguimiento.OnFallas = [this](const TActividadTabla& tabla, TTableActivity activity,
                                  const std::vector<std::string>& fallas) {
      Aviso(AvisoDeFallas(tabla.Path, activity, fallas));
    };
  }
  if (FRegistro)
    FRegistro->Empieza(simulacion, RutaEnDisco(Dir(TDirField::Instalacion)),
                       Dir(TDirField::Datos).empty() ? std::string() : RutaEnDisco(Dir(TDirField::Datos)));
  // Every outcome ends the log entry with its own status; exceptions are recorded and then
  // rethrown to the caller unchanged.
  try {
    if (simulacion) {
      Simular();
      if (FRegistro) FRegistro->Termina("simulada", std::string());
      return TRunResult::Simulated;
    }
    Actualizar();
  } catch (const std::exception& e) {
    if (FRegistro) FRegistro->Termina("error", e.what());
    throw;
  } catch (...) {
    if (FRegistro) FRegistro->Termina("error", "Error desconocido");
    throw;
  }
  if (FRegistro) FRegistro->Termina("terminada", std::string());
  return TRunResult::Completed;
}

// Notices are kept as well as shown.
void TUnitRovalenti4Form::Aviso(const std::string& text) {
  FAvisos.push_back(text);
  View().ShowNotice(text);
}

// An empty result means no backup was taken or kept, so there is no way back to offer; otherwise
// the directory is shown in Windows-1252 inside the restore command.
std::string TUnitRovalenti4Form::AvisoFallo() const {
  if (FRespaldo.empty()) return std::string();
  const std::string dir = os::Utf8ToCp1252(FRespaldo);
  return Ansi("La actualización no terminó. El respaldo tomado antes de empezar está en ") + dir +
         Ansi(": para volver al estado anterior, ciérrense los programas del producto y ejecútese "
              "rovalenti-update --restore \"") +
         dir + Ansi("\". Al repetir la actualización, ésta continúa donde quedó.");
}

// Every directory field with its trailing backslash, then the four option indexes and "INT" for an
// international install, all joined by "|". With the default options and no international install
// the text ends "|0|0|1|0|". The journal compares it with the stored one to decide whether a
// pending run can be continued.
std::string TUnitRovalenti4Form::Identidad() const {
  std::string text;
  for (TDirField field : {TDirField::Instalacion, TDirField::Temporal, TDirField::Datos, TDirField::Historia,
                          TDirField::Formas, TDirField::Configuracion, TDirField::Formatos, TDirField::Reportes,
                          TDirField::Personalizacion})
    text += os::IncludeTrailingBackslash(Dir(field)) + "|";
  text += std::to_string(RadioGroup1.ItemIndex) + "|" + std::to_string(RadioHistoria.ItemIndex) + "|" +
          std::to_string(CheckClientes.ItemIndex) + "|" + std::to_string(DbPais.ItemIndex) + "|" +
          (InstalaInt ? "INT" : "");
  return os::Cp1252ToUtf8(text);
}

void TUnitRovalenti4Form::Actualizar() {
  const std::string instalacion = RutaEnDisco(os::IncludeTrailingBackslash(Dir(TDirField::Instalacion)));
  TDiario diario(instalacion, DiarioDurable);
  // A journal that does not flush its units to the disk (tests) does not
  // ask the engine to flush the steps of its multi-file changes either.
  struct TFlushMoves {
    // The previous engine setting is saved; flushing stays on only if it was on and the journal is
    // durable, and the destructor restores the saved setting even when a step throws.
    bool Before = Engine().FlushFileMoves();
    explicit TFlushMoves(bool durable) { Engine().SetFlushFileMoves(Before && durable); }
    ~TFlushMoves() { Engine().SetFlushFileMoves(Before); }
  } flushMoves(DiarioDurable);
  // An unfinished run is taken up: its unfinished unit is undone first.
  const TDiario::TPendiente pendiente = diario.Recuperar(Identidad());
  if (pendiente.Habia) {
    std::string text = Ansi("La actualización anterior (iniciada el ") + pendiente.Inicio + Ansi(") no terminó");
    if (pendiente.Deshecha) text += Ansi("; se deshicieron los cambios de su paso inconcluso (") + pendiente.Unidad + ")";
    if (pendiente.Reanuda)
      text += Ansi("; se continúa donde quedó (") + std::to_string(pendiente.Hechas) + Ansi(" pasos ya hechos).");
    else
      text += Ansi("; como los directorios o las opciones son otros, la actualización se hace completa.");
    if (!pendiente.Respaldo.empty())
      text += Ansi(" Respaldo anterior a aquella actualización: ") + os::Utf8ToCp1252(pendiente.Respaldo) + ".";
    Aviso(text);
  }

  // A run the journal takes up continues the update that began before the
  // first attempt: a snapshot now would hold half-updated data (and a
  // folder given for it holds the first one already). The snapshot of that
  // first attempt stays the way back.
  const bool continua = pendiente.Habia && pendiente.Reanuda;
  // A new backup is taken only when one is asked for and the pending run is not being continued.
  if (CheckRespaldo.Checked && !continua) {
    const std::string dir = DirectorioRespaldo.empty()
                                ? DirectorioRespaldoPorOmision(*this, std::time(nullptr))
                                : RutaEnDisco(DirectorioRespaldo);
    Aviso(Ansi("Guardando el respaldo de los datos en ") + os::Utf8ToCp1252(dir) + " ...");
    const TResumenRespaldo resumen = TomarRespaldo(ZonasDeLaActualizacion(*this), instalacion, dir);
    FRespaldo = resumen.Dir;
    Aviso(Ansi("Respaldo guardado en ") + os::Utf8ToCp1252(resumen.Dir) + ": " + std::to_string(resumen.Files) +
          " archivos, " + TamanoLegible(resumen.Bytes) + ".");
  }

  // On a continued run the journal keeps the backup recorded by the first attempt, which is why
  // FRespaldo is read back from it.
  diario.Empezar(Identidad(), FRespaldo);
  // After a failure, the snapshot to go back to is the one of the state
  // before the update began.
  FRespaldo = diario.Respaldo();
  if (continua && CheckRespaldo.Checked) {
    std::error_code ec;
    if (FRespaldo.empty()) {
      Aviso(Ansi("La actualización anterior empezó sin respaldo; no se toma uno ahora, porque guardaría los "
                 "datos a medio actualizar."));
    } else if (!std::filesystem::exists(std::filesystem::path(FRespaldo) / kManifiestoRespaldo, ec)) {
      Aviso(Ansi("El respaldo tomado antes de la actualización anterior ya no está en ") +
            os::Utf8ToCp1252(FRespaldo) +
            Ansi("; no se toma otro, porque guardaría los datos a medio actualizar."));
      FRespaldo.clear();
    } else {
      Aviso(Ansi("Se conserva el respaldo tomado antes de la actualización anterior, en ") +
            os::Utf8ToCp1252(FRespaldo) + Ansi("; no se toma otro."));
    }
  }
  // The journal is reachable by Unidad only while the steps run; TDetach clears the pointer on
  // every exit.
  FDiario = &diario;
  struct TDetach {
    TDiario*& Slot;
    ~TDetach() { Slot = nullptr; }
  } detach{FDiario};
  RunSteps();
  // Cerrar is reached only when every step returned normally; after a throw the journal stays open
  // for the next run's Recuperar.
  diario.Cerrar();
}

// The unit's name is the step, operation and arguments, for example "13:UpdateConfiguracion(0)". A
// unit the journal already lists as finished is not run again: its ConfigAnterior and result are
// restored, its findings are shown again and it is logged as "omitido". Otherwise the unit is
// opened in the journal, run and closed with its state; a throw interrupts it instead.
bool TUnitRovalenti4Form::Unidad(const std::string& operacion, const std::string& argumentos,
                                 const std::function<bool()>& body) {
  const std::string unidad = std::to_string(FRunStep) + ":" + operacion + "(" + argumentos + ")";
  const auto inicio = std::chrono::system_clock::now();
  const auto reloj = std::chrono::steady_clock::now();
  auto log = [&](const std::string& estado, const std::string& error, const std::vector<TActividadTabla>& tablas) {
    if (!FRegistro) return;
    FRegistro->Unidad(FRunStep, unidad, operacion, argumentos, inicio,
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - reloj).count(), estado, error,
                      tablas);
  };
  auto tomar = [&] { return FSeguimiento ? FSeguimiento->Tomar() : std::vector<TActividadTabla>(); };

  if (FDiario) {
    if (const TDiario::TEstado* hecha = FDiario->Hecha(unidad)) {
      // Finished by the run this one takes up: its state and result stand,
      // and what it found in the tables is told again.
      auto it = hecha->find("ConfigAnterior");
      // Restoring the flag gives the following units the value this unit left, as if it had just
      // run.
      if (it != hecha->end()) ConfigAnterior = it->second == "1";
      it = hecha->find("resultado");
      const std::vector<TActividadTabla> hallazgos = LeerHallazgos(*hecha);
      if (!FSimulando)
        for (const TActividadTabla& t : hallazgos) Aviso(AvisoDeHallazgosAnteriores(t));
      log("omitido", std::string(), hallazgos);
      // A finished unit with no stored result counts as having succeeded.
      return it == hecha->end() || it->second == "1";
    }
    FDiario->Comenzar(unidad);
  }
  bool result = false;
  try {
    result = body();
  } catch (const std::exception& e) {
    // The unit is left unfinished in the journal, so a run that takes this one up undoes it and
    // runs it again.
    if (FDiario) FDiario->Interrumpir();
    log("error", e.what(), tomar());
    throw;
  } catch (...) {
    if (FDiario) FDiario->Interrumpir();
    log("error", "Error desconocido", tomar());
    throw;
  }
  const std::vector<TActividadTabla> tablas = tomar();
  if (FDiario) {
    // What the unit found in the tables goes with it, for a run that takes
    // this one up.
    TDiario::TEstado estado = {{"ConfigAnterior", ConfigAnterior ? "1" : "0"}, {"resultado", result ? "1" : "0"}};
    GuardarHallazgos(tablas, estado);
    FDiario->Terminar(unidad, estado);
  }
  log("hecho", std::string(), tablas);
  return result;
}

void TUnitRovalenti4Form::Unidad(const std::string& operacion, const std::string& argumentos,
                                 const std::function<void()>& body) {
  // A lambda returning bool converts to both std::function<bool()> and std::function<void()>;
  // wrapping it explicitly picks the bool overload instead of an ambiguous call.
  Unidad(operacion, argumentos, std::function<bool()>([&] {
           body();
           return true;
         }));
}

void TUnitRovalenti4Form::RunSteps() {
  using F = TDirField;
  // Steps 2 to 4 come before the fill-in of step 5, so the installation and
  // customisation texts get their separator here: the validation accepts them
  // without one.
  const std::string installation = os::IncludeTrailingBackslash(Dir(F::Instalacion));

  FRunStep = 2;
  // Step 2 copies the installation's viRerir.kw to viRerir.Rec in the same directory.
  Unidad("CopiarPersonalizacion", "viRerir.kw",
         [&] { CopiarPersonalizacion(installation + "viRerir.kw", installation + "viRerir.Rec"); });

  FRunStep = 3;
  Unidad("InstalacionInternacional", "", [&] { InstalacionInternacional(); });

  FRunStep = 4;
  // Without a customisation directory, or without a viRerir.kw in it, step 4 records no unit at
  // all.
  if (!IsBlank(Dir(F::Personalizacion))) {
    std::string custom = os::IncludeTrailingBackslash(Dir(F::Personalizacion)) + "viRerir.kw";
    if (os::FileExists(custom))
      Unidad("CopiarPersonalizacion", custom, [&] { CopiarPersonalizacion(custom, installation + "viRerir.kw"); });
  }

  FRunStep = 5;
  // InitDirectorios is not a journal unit, so it runs again on every attempt, including a
  // continued one.
  InitDirectorios();

  FRunStep = 6;
  Unidad("UpdateTablesVORLEX", "", [&] { UpdateTablesVORLEX(); });
  FRunStep = 7;
  Unidad("RebuildEmpresas", "", [&] { RebuildEmpresas(); });
  FRunStep = 8;
  Unidad("CompararEstructurasEmpresa", "", [&] { CompararEstructurasEmpresa(); });
  FRunStep = 9;
  Unidad("UpdateUsuariosyPlantillas", "", [&] { UpdateUsuariosyPlantillas(); });

  FRunStep = 10;
  if (!Dir(F::Formas).empty()) {
    // Any choice but "Si" keeps the standard forms and patches them in place; "Si" copies the
    // forms 00 to 11 and 80 instead.
    if (CheckClientes.ItemIndex != 0) {
      for (const TFormPatch& p : kFormPatches) {
        Unidad("RebuildFormasInventario", std::string(p.ArchivoSource) + "/" + std::to_string(p.Index) + "/" +
                                              std::to_string(p.Tipo) + "/" + Ansi(p.Compare1),
               [&] {
                 RebuildFormasInventario(p.Index, p.Tipo, p.ArchivoSource, p.ActiveNumero, Ansi(p.Compare1),
                                         Ansi(p.Compare2));
               });
      }
    } else {
      for (int form = 0; form <= kLastNumberedForm; ++form)
        Unidad("CopiarFormatoDeConceptosBancos", TwoDigits(form),
               [&] { CopiarFormatoDeConceptosBancos(TwoDigits(form)); });
      Unidad("CopiarFormatoDeConceptosBancos", TwoDigits(kMasterForm),
             [&] { CopiarFormatoDeConceptosBancos(TwoDigits(kMasterForm)); });
    }
  }

  FRunStep = 11;
  if (!Dir(F::Formatos).empty()) {
    // Each pattern is its own unit, so a continued run skips the patterns already copied.
    for (const char* pattern : {"*.PFG", "*.Cfr", "*.Mfr"})
      Unidad("CopyVariablesFormatos", pattern, [&] { CopyVariablesFormatos(pattern); });
  }

  FRunStep = 12;
  if (!Dir(F::Configuracion).empty()) Unidad("CompararConfiguracion", "", [&] { CompararConfiguracion(); });

  FRunStep = 13;
  if (!Dir(F::Datos).empty()) {
    Unidad("UpdateConfiguracion", "0", [&] { UpdateConfiguracion(0); });
    Unidad("CopyNuevosArchivos", "", [&] { CopyNuevosArchivos("", "*.DAT", true); });
    Unidad("CopyNuevosArchivos", "ANULACIONES\\", [&] { CopyNuevosArchivos("ANULACIONES\\", "*.DAT", true); });
    Unidad("CompararEstructuras", "", [&] { CompararEstructuras(""); });
    Unidad("CompararEstructuras", "ANULACIONES\\", [&] { CompararEstructuras("ANULACIONES\\"); });
    // On a continued run the stored result of NewRebuildUsuarios is reused, so RebuildUsuarios is
    // run or skipped as it was the first time.
    if (Unidad("NewRebuildUsuarios", "", std::function<bool()>([&] { return NewRebuildUsuarios(); })))
      Unidad("RebuildUsuarios", "", [&] { RebuildUsuarios(); });
    Unidad("UpdateConfiguracion", "1", [&] { UpdateConfiguracion(1); });
    Unidad("UpdateFixed", "", [&] { UpdateFixed(); });
    Unidad("ChequearReconversion", "", [&] { ChequearReconversion(); });
  }

  FRunStep = 14;
  if (!Dir(F::Temporal).empty()) Unidad("RemoveTmp", "", [&] { RemoveTmp(); });

  FRunStep = 15;
  if (!Dir(F::Historia).empty() && RadioHistoria.ItemIndex == 0)
    Unidad("RebuildHistoricos", "", [&] { RebuildHistoricos(); });

  FRunStep = 16;
  // Step 16 runs only on a server update, and only when kwVista.Exe is not yet in the installation
  // directory.
  if (RadioGroup1.ItemIndex == 0 && !os::FileExists(Dir(F::Instalacion) + "kwVista.Exe"))
    Unidad("CopyFileEmpresas", "kwVista.Exe", [&] {
      CopyFileEmpresas(1, "Rovalenti22\\", "kwVista.Exe", Dir(F::Instalacion) + "kwVista.Exe", false);
    });

  FRunStep = 17;
  if (RadioGroup1.ItemIndex == 1) {
    // A client station's own files: nothing here may stop the run.
    Unidad("EstacionCliente", "", [&] {
      // Every exception is swallowed, so the unit always finishes and is recorded as done.
      try {
        if (os::FileExists("kwSistema.Exe")) EraseFileUpdate("kwSistema.Exe");
        ActualizarArchivoPersonalizacion();
      } catch (...) {
      }
    });
  }

  FRunStep = 18;
  Unidad("CopiarDirectorioServer", "", [&] { CopiarDirectorioServer(); });

  FRunStep = 19;
  Unidad("BorrarConvertPlantillas", "", [&] {
    os::DeleteFile(os::IncludeTrailingBackslash(Dir(F::Instalacion)) + "ConvertPlantillas.EXE");
  });

  FRunStep = 20;
  // Step 20 is not a journal unit: the success panel is shown again on a continued run and never
  // in a dry run.
  if (!FSimulando) {
    B_Iniciar.Enabled = false;
    PanelBack.Caption = Ansi("Proceso concluido con éxito.");
    PanelBack.Visible = true;
    Notify(TRefresh::SuccessPanel);
  }

  FRunStep = 21;
  // Step 21 runs after the success panel is shown; a failure there still ends the run with an
  // error.
  Unidad("RenamePersonalizacionReconversion", "", [&] { RenamePersonalizacionReconversion(); });
}

// ---- progress panel and status line ---------------------------------------------

void TUnitRovalenti4Form::InitPanel(int N, uint8_t Action, const std::string& Message) {
  // Action 0 hides the panel, 1 shows it with the meter at zero, 2 moves the meter and replaces
  // the message only when one is given; any other action does nothing.
  switch (Action) {
    case 0:
      PanelProgress.Visible = false;
      Notify(TRefresh::Window);
      break;
    case 1:
      PanelProgress.Left = kPanelShownLeft;
      PanelProgress.Visible = true;
      LabelMessage = Message.empty() ? std::string(kLeyendo) : Message;
      Pb1.Position = 0;
      Notify(TRefresh::ProgressPanel);
      break;
    case 2:
      Pb1.Position = N;
      Notify(TRefresh::Meter);
      if (!Message.empty()) {
        LabelMessage = Message;
        Notify(TRefresh::Message);
      }
      break;
    default:
      break;
  }
}

void TUnitRovalenti4Form::AciveStatusBar(const std::string& Text) {
  StatusBar1[0].Text = Text;
  Notify(TRefresh::StatusBar);
}

// Alter and repair progress only move the meter; the panel's message stays as the step set it.
void TUnitRovalenti4Form::TSourceAlterProgress(TVORLEXTable*, uint16_t PercentDone) {
  InitPanel(PercentDone, 2, std::string());
}

void TUnitRovalenti4Form::TSourceRepairProgress(TVORLEXTable*, const std::string&, uint16_t PercentDone) {
  InitPanel(PercentDone, 2, std::string());
}

// ---- shared file routines -------------------------------------------------------

void TUnitRovalenti4Form::CopyFileEmpresas(uint8_t FHasta, const std::string& SourcePath,
                                           const std::string& SourceTable, const std::string& TargetTable,
                                           bool _IncludeExtension) {
  // FHasta is the number of passes, capped at 3: the first copies the data file (".DAT" added only
  // when _IncludeExtension is set, otherwise the name as given), the second its ".IDX" and the
  // third its ".BLB". Step 16 passes 1 and false, so kwVista.Exe is copied under its own name.
  // Source files that are missing are skipped without a message.
  Pb1.Position = 0;
  Notify(TRefresh::Meter);
  AciveStatusBar("Copiando Archivo ... " + SourceTable);
  std::vector<uint8_t> buffer(kCopyBufferSize);
  // A table has at most its data, index and BLOB files.
  const int passes = std::min<int>(FHasta, 3);
  for (int i = 1; i <= passes; ++i) {
    const char* suffix = i == 1 ? (_IncludeExtension ? ".DAT" : "") : (i == 2 ? ".IDX" : ".BLB");
    std::string source = SourcePath + SourceTable + suffix;
    std::string target = TargetTable + suffix;
    if (!os::FileExists(source)) continue;
    // The meter moves one step for each file that is actually copied.
    Pb1.Position += kCopyMeterStep;
    Notify(TRefresh::Meter);
    VerifyAtributos(source);
    CopyOneFile(source, target, buffer);
  }
}

void TUnitRovalenti4Form::CopyOneFile(const std::string& source, const std::string& target,
                                      std::vector<uint8_t>& buffer) {
  // The source is opened first, so a missing source is reported before the target is touched.
  os::File in;
  if (int rc = os::File::OpenExisting(source, os::Access::Read, os::Share::Shared, in))
    throw ErrorHandles("No se puede abrir el archivo : " + source + " (" + OSMessage(rc) + ")");
  // Read-only is cleared on an existing target so that CreateAlways can replace it.
  if (os::FileExists(target)) VerifyAtributos(target);
  // Creating the target would empty the source when both name the same file.
  if (DiskPathOf(source) == DiskPathOf(target)) return;
  os::File out;
  if (int rc = os::File::CreateAlways(target, os::Share::Exclusive, out))
    throw ErrorHandles("No se puede crear el archivo : " + target + " (" + OSMessage(rc) + ")");

  auto read = [&](int64_t offset) {
    return CopyHooks.ReadBlock ? CopyHooks.ReadBlock(in, offset, buffer.data(), buffer.size())
                               : in.ReadAt(offset, buffer.data(), buffer.size());
  };
  auto write = [&](int64_t offset, size_t count) {
    return CopyHooks.WriteBlock ? CopyHooks.WriteBlock(out, offset, buffer.data(), count)
                                : out.WriteAt(offset, buffer.data(), count);
  };

  // A block that fails is reported and tried again; one that keeps failing
  // ends the copy with an error rather than leaving a hole in the target.
  int64_t offset = 0;
  int failures = 0;
  for (;;) {
    int64_t got = read(offset);
    // A read of zero bytes ends the copy; a negative read or a short write counts as a failed
    // block.
    if (got == 0) break;
    if (got > 0 && write(offset, static_cast<size_t>(got)) == got) {
      offset += got;
      // The count restarts after every good block, so kCopyBlockAttempts limits consecutive
      // failures at one offset, not failures over the whole file.
      failures = 0;
      continue;
    }
    View().ShowBlockError(kErrorCopia);
    if (++failures >= kCopyBlockAttempts)
      throw ErrorHandles(std::string(kErrorCopia) + " No se pudo copiar " + source + " en " + target + ".");
    if (CopyHooks.Sleep)
      CopyHooks.Sleep(kCopyRetryDelayMs);
    else
      os::SleepMs(kCopyRetryDelayMs);
  }
  // A failure on close is reported like a failure to create the target.
  if (int rc = out.Close())
    throw ErrorHandles("No se puede crear el archivo : " + target + " (" + OSMessage(rc) + ")");
}

// Despite the name, this changes attributes: read-only is cleared on the file and on whichever of
// its ".IDX" and ".BLB" files exist.
void TUnitRovalenti4Form::VerifyAtributos(const std::string& SourceFile) {
  os::SetReadOnly(SourceFile, false);
  for (const char* ext : {".IDX", ".BLB"}) {
    std::string companion = ChangeFileExt(SourceFile, ext);
    if (os::FileExists(companion)) os::SetReadOnly(companion, false);
  }
}

void TUnitRovalenti4Form::EraseFileUpdate(const std::string& SourceFileName) { os::DeleteFile(SourceFileName); }

}  // namespace vorlex
