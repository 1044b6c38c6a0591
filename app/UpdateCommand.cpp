/*
 * Parses the rovalenti-update command line into options, applies them to the main-window model in
 * a fixed order, and presses "Inicio" once, turning the outcome into an exit status. A console
 * view stands in for the window: it turns the model's refresh notices into progress lines on out
 * and messages on err. A restore skips the run entirely. Usage errors raised before the run are
 * caught as EUsage and give status 1. Guards put the working directory back and detach the view on
 * every way out.
 */
#include "app/UpdateCommand.h"

#include <cstring>
#include <optional>
#include <stdexcept>

#include "driver/Respaldo.h"
#include "driver/VexorLibrary.h"
#include "engine/platform/osfile.h"

namespace vorlex {

namespace {

constexpr const char* kProgram = "rovalenti-update";

// One option per directory field.
struct TDirOption {
  const char* Name;
  TDirField Field;
};
// Parse looks an argument up here only when it starts with a dash and matched no earlier option. A
// repeated option appends a second entry, and the entries are applied in order, so the last one
// wins.
constexpr TDirOption kDirOptions[] = {
    {"--installation", TDirField::Instalacion},   {"--temporary", TDirField::Temporal},
    {"--data", TDirField::Datos},                  {"--history", TDirField::Historia},
    {"--forms", TDirField::Formas},                {"--configuration", TDirField::Configuracion},
    {"--print-formats", TDirField::Formatos},      {"--reports", TDirField::Reportes},
    {"--customisation", TDirField::Personalizacion},
};

// Bad command line: the message and the exit status 1.
class EUsage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An optional left empty means the option was absent, and the model's own value stands. Dirs keeps
// command-line order, and an empty string in it is a real value.
struct TOptions {
  bool Help = false;
  std::optional<std::string> ChangeDir;
  std::vector<std::pair<TDirField, std::string>> Dirs;
  std::optional<int> Mode;            // RadioGroup1 index
  std::optional<int> ConvertHistory;  // RadioHistoria index
  std::optional<int> StandardForms;   // CheckClientes index
  std::optional<std::string> Country;
  std::vector<std::string> Switches;  // bare arguments: the "INT" switch
  bool DryRun = false;
  bool NoSnapshot = false;
  std::optional<std::string> SnapshotDir;
  std::optional<std::string> Restore;
  std::optional<std::string> LogJson;
};

// Lower-case ASCII, for option values given in any case.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Gives the option-group index: 0 for si and 1 for no. Only ASCII letters are folded, so "Si"
// becomes "si" and gives 0, but the accented form is matched only in lower case.
int YesNo(const std::string& option, const std::string& value) {
  std::string v = Lower(value);
  if (v == "si" || v == "s\xC3\xAD") return 0;  // "sí"
  if (v == "no") return 1;
  throw EUsage(option + " espera si o no, no '" + value + "'");
}

// Walks the arguments once. Only arguments beginning with "--" are split at '=', so "--data="
// gives an empty inline value for Datos, while "-C=x" stays whole and is rejected as unknown.
TOptions Parse(const std::vector<std::string>& args) {
  TOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::string value;
    bool inlineValue = false;
    // A prefix test: rfind from position 0 can only match at the start.
    if (arg.rfind("--", 0) == 0) {
      size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        inlineValue = true;
      }
    }
    // An inline value wins. Otherwise the next argument is consumed by advancing i, so in
    // "--country INT" the INT is taken as the country, not as the switch.
    auto takeValue = [&]() -> std::string {
      if (inlineValue) return value;
      if (i + 1 >= args.size()) throw EUsage(arg + " necesita un valor");
      return args[++i];
    };

    if (arg == "--help" || arg == "-h") {
      options.Help = true;
    } else if (arg == "-C") {
      options.ChangeDir = takeValue();
    } else if (arg == "--mode") {
      std::string v = Lower(takeValue());
      if (v == "server")
        options.Mode = 0;
      else if (v == "client")
        options.Mode = 1;
      else
        throw EUsage("--mode espera server o client, no '" + v + "'");
    } else if (arg == "--convert-history") {
      options.ConvertHistory = YesNo(arg, takeValue());
    } else if (arg == "--standard-forms") {
      options.StandardForms = YesNo(arg, takeValue());
    } else if (arg == "--country") {
      options.Country = takeValue();
    } else if (arg == "--dry-run") {
      options.DryRun = true;
    } else if (arg == "--no-snapshot") {
      options.NoSnapshot = true;
    } else if (arg == "--snapshot-dir") {
      options.SnapshotDir = takeValue();
    } else if (arg == "--restore") {
      options.Restore = takeValue();
    } else if (arg == "--log-json") {
      options.LogJson = takeValue();
    } else if (!arg.empty() && arg[0] == '-') {
      bool known = false;
      for (const TDirOption& d : kDirOptions) {
        if (arg == d.Name) {
          options.Dirs.emplace_back(d.Field, takeValue());
          known = true;
          break;
        }
      }
      if (!known) throw EUsage("opción desconocida: " + arg);
    } else if (Lower(arg) == "int") {
      options.Switches.push_back(arg);
    } else {
      throw EUsage("argumento desconocido: " + arg);
    }
  }
  // These checks run after the whole loop, so the order of the conflicting options does not
  // matter.
  if (options.NoSnapshot && options.SnapshotDir) throw EUsage("--no-snapshot y --snapshot-dir se excluyen");
  if (options.Restore && (options.DryRun || options.NoSnapshot || options.SnapshotDir || options.LogJson))
    throw EUsage("--restore no admite otras opciones de la actualización");
  return options;
}

// Index of a country in the list, by name in any case, "Panama" without the
// accent too.
int CountryIndex(const TOptionGroup& list, const std::string& utf8Name) {
  // The name is compared in the model's Windows-1252 form, upper-cased like the items.
  const std::string wanted = UpperCase(Ansi(utf8Name));
  for (size_t i = 0; i < list.Items.size(); ++i) {
    std::string item = UpperCase(list.Items[i]);
    std::string plain = item;
    // Both the item and a copy with Á (byte 0xC1) turned into A are tried, so "Panama" matches
    // "PANAMÁ" as well. Returns -1 on no match, which the caller reports as a usage error.
    for (char& c : plain)
      if (static_cast<unsigned char>(c) == 0xC1) c = 'A';  // Á
    if (item == wanted || plain == wanted) return static_cast<int>(i);
  }
  return -1;
}

// Progress, panel messages and the status line on a console. On a terminal
// they share one line that is rewritten in place; otherwise each change is
// a line of its own.
class TConsoleView : public TRovalentiView {
 public:
  TConsoleView(TUnitRovalenti4Form& form, std::ostream& out, std::ostream& err, bool terminal)
      : FForm(form), FOut(out), FErr(err), FTerminal(terminal) {}
  ~TConsoleView() override { EndLine(); }

  void Refresh(TRefresh part) override {
    switch (part) {
      // All three notices print the panel's message followed by the meter's text. They print only
      // while the progress panel is visible.
      case TRefresh::ProgressPanel:
      case TRefresh::Message:
      case TRefresh::Meter:
        // The meter belongs to the panel; a copy outside a step's panel moves
        // it too, and then the status line says enough.
        if (FForm.PanelProgress.Visible)
          Show(os::Cp1252ToUtf8(FForm.LabelMessage) + " " + FForm.Pb1.Text());
        break;
      case TRefresh::StatusBar:
        // An empty first status pane prints nothing, so a cleared status line leaves no blank line
        // behind.
        if (!FForm.StatusBar1[0].Text.empty()) Show(os::Cp1252ToUtf8(FForm.StatusBar1[0].Text));
        break;
      case TRefresh::SuccessPanel:
        if (FForm.PanelBack.Visible) {
          // Closes any line being rewritten, so the success caption always stands on a line of its
          // own.
          EndLine();
          FOut << os::Cp1252ToUtf8(FForm.PanelBack.Caption) << '\n' << std::flush;
        }
        break;
      case TRefresh::Window:
        EndLine();
        break;
      case TRefresh::Fields:
        break;
    }
  }

  void ShowNotice(const std::string& text) override {
    EndLine();
    FOut << os::Cp1252ToUtf8(text) << '\n' << std::flush;
  }

  void ShowReport(const std::string& text) override {
    EndLine();
    FOut << os::Cp1252ToUtf8(text) << std::flush;
  }

  void ShowBlockError(const std::string& message) override {
    EndLine();
    FErr << os::Cp1252ToUtf8(message) << std::endl;
  }

  // Ends the line being rewritten before other output.
  void EndLine() {
    if (FLineOpen) FOut << '\n' << std::flush;
    FLineOpen = false;
    FLast.clear();
  }

 private:
  void Show(const std::string& text) {
    // Repeated text is dropped, so repeated refreshes of an unchanged meter write nothing.
    if (text == FLast) return;
    FLast = text;
    if (FTerminal) {
      // '\r' returns to the start of the line and ESC[K erases what is left of it, so a shorter
      // text leaves no tail of the longer one. FLineOpen records that a newline is still owed.
      FOut << '\r' << text << "\x1b[K" << std::flush;
      FLineOpen = true;
    } else {
      FOut << text << '\n' << std::flush;
    }
  }

  TUnitRovalenti4Form& FForm;
  std::ostream& FOut;
  std::ostream& FErr;
  bool FTerminal;
  bool FLineOpen = false;
  std::string FLast;
};

// Puts the working directory back when the command ends.
class TWorkingDir {
 public:
  // If the current directory cannot be read and comes back empty, nothing is restored on exit.
  TWorkingDir() : FSaved(os::GetCurrentDir()) {}
  ~TWorkingDir() {
    if (!FSaved.empty()) os::SetCurrentDir(FSaved);
  }
  TWorkingDir(const TWorkingDir&) = delete;
  TWorkingDir& operator=(const TWorkingDir&) = delete;

 private:
  std::string FSaved;
};

}  // namespace

std::string UpdateCommandUsage() {
  return "Uso: rovalenti-update [-C DIR] [opciones] [INT]\n"
         "     rovalenti-update [-C DIR] --restore DIR\n"
         "\n"
         "Actualiza los datos de una empresa a la nueva versión, como el botón \"Inicio\"\n"
         "de la ventana de actualización. Los directorios toman por omisión los mismos\n"
         "valores que en la ventana, a partir del directorio de trabajo.\n"
         "\n"
         "  -C DIR                   entra en DIR antes de empezar (el directorio de la\n"
         "                           instalación, donde está la carpeta Rovalenti22)\n"
         "  --installation DIR       Directorio kw Administrativo\n"
         "  --temporary DIR          Directorio Temporal\n"
         "  --data DIR               Directorio Datos\n"
         "  --history DIR            Directorio Historia\n"
         "  --forms DIR              Directorio Formas\n"
         "  --configuration DIR      Directorio Configuración\n"
         "  --print-formats DIR      Directorio Formatos de Impresión\n"
         "  --reports DIR            Directorio de Reportes\n"
         "  --customisation DIR      Personalizaciones (.kw)\n"
         "  --mode server|client     Tipo de Actualización: Servidor o Estación Cliente\n"
         "                           (client vacía los directorios de la empresa)\n"
         "  --convert-history si|no  Convertir Historico (si por omisión)\n"
         "  --standard-forms si|no   Actualizar Formas Standard (no por omisión)\n"
         "  INT                      instalación internacional, en cualquier posición\n"
         "  --country Colombia|Panamá|Otro\n"
         "                           Pais Origen de la instalación internacional (Panamá\n"
         "                           por omisión)\n"
         "  --dry-run                simula la actualización sobre una copia de la\n"
         "                           instalación y de la empresa, y muestra lo que cambiaría\n"
         "                           (formatos, campos, índices, registros, formas,\n"
         "                           archivos, programas); no modifica nada\n"
         "  --snapshot-dir DIR       guarda el respaldo previo en DIR (por omisión junto al\n"
         "                           directorio de la empresa, con la fecha y la hora)\n"
         "  --no-snapshot            actualiza sin guardar el respaldo previo\n"
         "  --restore DIR            restaura el respaldo DIR: deja los archivos como\n"
         "                           estaban antes de la actualización y borra los que\n"
         "                           ésta creó\n"
         "  --log-json FILE          escribe en FILE una línea JSON por paso y por tabla,\n"
         "                           con sus tiempos\n"
         "  --help                   muestra esta ayuda\n"
         "\n"
         "Un valor vacío (--data \"\") deja el directorio sin actualizar.\n"
         "Una actualización interrumpida continúa donde quedó al repetirla con los mismos\n"
         "directorios y opciones.\n"
         "Salida: 0 al terminar con éxito, 1 si la validación o los argumentos impiden\n"
         "empezar, 2 si un paso (o la restauración) falla, 3 si la simulación encuentra\n"
         "un paso que fallaría.\n";
}

int RunUpdateCommand(const std::vector<std::string>& args, TUnitRovalenti4Form& form, std::ostream& out,
                     std::ostream& err, bool terminal) {
  // The locals are destroyed in reverse order: detach first, then view, then workingDir. So the
  // model never keeps a pointer to a destroyed view, and the directory is restored last.
  TWorkingDir workingDir;
  TConsoleView view(form, out, err, terminal);
  form.SetView(&view);
  struct TDetach {
    TUnitRovalenti4Form& Form;
    ~TDetach() { Form.SetView(nullptr); }
  } detach{form};

  TOptions options;
  try {
    // --help returns 0 before -C is applied and before the model is touched.
    options = Parse(args);
    if (options.Help) {
      out << UpdateCommandUsage();
      return kUpdateSucceeded;
    }
    if (options.ChangeDir) {
      // A nonzero result is used as an errno value for the message.
      if (int rc = os::SetCurrentDir(Ansi(*options.ChangeDir)))
        throw EUsage("no se puede entrar en " + *options.ChangeDir + ": " + std::strerror(rc));
    }
    // The restore runs after -C, so a relative backup path is resolved inside the installation.
    // Its failure is caught here and gives status 2, not the usage status.
    if (options.Restore) {
      try {
        const TResumenRestauracion r = RestaurarRespaldo(RutaEnDisco(Ansi(*options.Restore)));
        out << "Respaldo restaurado: " << r.Restored << " archivos puestos como estaban, " << r.Removed
            << " archivos o directorios creados por la actualización eliminados.\n";
        return kUpdateSucceeded;
      } catch (const std::exception& e) {
        err << os::Cp1252ToUtf8(e.what()) << std::endl;
        return kUpdateStepFailed;
      }
    }

    // The switches must be in Parameters before FormCreate and FormShow, which read them, as the
    // window program does.
    for (const std::string& s : options.Switches) form.Parameters.push_back(Ansi(s));
    form.FormCreate();
    form.FormShow();
    // The mode first: like the option group, it re-derives the fields, and
    // the directories given on the command line then win.
    if (options.Mode) {
      form.RadioGroup1.ItemIndex = *options.Mode;
      form.RadioGroup1Click();
    }
    for (const auto& [field, dir] : options.Dirs) form.Field(field).SetText(Ansi(dir));
    // This check runs after --mode has been applied, so RadioHistoria's Enabled flag reflects the
    // requested mode.
    if (options.ConvertHistory) {
      if (!form.RadioHistoria.Enabled && *options.ConvertHistory == 0)
        throw EUsage("--convert-history si no se admite en modo client");
      form.RadioHistoria.ItemIndex = *options.ConvertHistory;
    }
    if (options.StandardForms) {
      // CheckClientes is hidden once INT has been applied through the parameters, so the option is
      // refused in that case.
      if (!form.CheckClientes.Visible) throw EUsage("--standard-forms no se admite con INT");
      form.CheckClientes.ItemIndex = *options.StandardForms;
    }
    // Always written: leaving out --dry-run unchecks the simulation even when the model had it
    // checked.
    form.CheckSimulacion.Checked = options.DryRun;
    if (options.NoSnapshot) form.CheckRespaldo.Checked = false;
    if (options.SnapshotDir) form.DirectorioRespaldo = Ansi(*options.SnapshotDir);
    if (options.LogJson) form.RegistroJson = *options.LogJson;
    if (options.Country) {
      // DbPais is enabled only as FormCreate and FormShow left it after reading the switches, so
      // --country without INT is a usage error.
      if (!form.DbPais.Enabled) throw EUsage("--country necesita el argumento INT");
      int index = CountryIndex(form.DbPais, *options.Country);
      if (index < 0) throw EUsage("--country espera Colombia, Panamá u Otro, no '" + *options.Country + "'");
      form.DbPais.ItemIndex = index;
    }
  } catch (const EUsage& e) {
    view.EndLine();
    err << kProgram << ": " << e.what() << "\n" << "Pruebe '" << kProgram << " --help'.\n";
    return kUpdateNotStarted;
  }

  try {
    // A completed run gives 0. A dry run gives 0 or 3, depending on whether it recorded a step
    // that would fail. Any other result means the run did not start and gives 1.
    TUnitRovalenti4Form::TRunResult result = form.B_IniciarClick();
    view.EndLine();
    switch (result) {
      case TUnitRovalenti4Form::TRunResult::Completed: return kUpdateSucceeded;
      case TUnitRovalenti4Form::TRunResult::Simulated:
        return form.ErrorSimulacion().empty() ? kUpdateSucceeded : kUpdateWouldFail;
      default: return kUpdateNotStarted;
    }
  } catch (const std::exception& e) {
    view.EndLine();
    err << os::Cp1252ToUtf8(e.what()) << std::endl;
  } catch (...) {
    view.EndLine();
    err << "Error desconocido" << std::endl;
  }
  // What a failed run leaves to do: the snapshot to go back to.
  if (const std::string aviso = form.AvisoFallo(); !aviso.empty()) err << os::Cp1252ToUtf8(aviso) << std::endl;
  // The validation is step 1.
  return form.RunStep() <= 1 ? kUpdateNotStarted : kUpdateStepFailed;
}

}  // namespace vorlex
