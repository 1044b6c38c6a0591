// Directory fields: defaults, modes, browsing, validation and the
// international switch.
#include <gtest/gtest.h>

#include "driver/CopyDirectorios.h"
#include "driverfixture.h"

namespace vorlex::test {
namespace {

using F = TDirField;

// Converts the form's Cp1252 text to UTF-8 so it can be compared with the UTF-8 literals of this
// file, which hold accented letters.
std::string Utf8(const std::string& text) { return os::Cp1252ToUtf8(text); }

TEST(Directorios, DefaultsComeFromTheWorkingDirectoryInUpperCase) {
  TInstallation inst;
  // The installation is built first because its constructor enters the scratch directory, and
  // FormCreate derives every default from the working directory it finds then.
  TUnitRovalenti4Form form;
  form.FormCreate();
  const std::string base = inst.Field();
  // Field() upper-cases the working directory, so these two asserts check that the fixture gives a
  // usable base: all upper case and ending in a backslash.
  ASSERT_EQ(base, UpperCase(base));
  EXPECT_EQ(base.back(), '\\');
  EXPECT_EQ(form.Dir(F::Instalacion), base);
  EXPECT_EQ(form.Dir(F::Temporal), base + "EMPRE001\\TMP\\");
  EXPECT_EQ(form.Dir(F::Datos), base + "EMPRE001\\DATA\\");
  EXPECT_EQ(form.Dir(F::Historia), base + "EMPRE001\\HISTORIA\\");
  EXPECT_EQ(form.Dir(F::Formas), base + "EMPRE001\\USERSCONFIG\\");
  EXPECT_EQ(form.Dir(F::Configuracion), base + "EMPRE001\\FILECONFIG\\");
  EXPECT_EQ(form.Dir(F::Formatos), base + "EMPRE001\\CONFIGR\\");
  EXPECT_EQ(form.Dir(F::Reportes), base + "EMPRE001\\REPORTS\\");
  EXPECT_EQ(form.Dir(F::Personalizacion), "");
  EXPECT_EQ(form.RadioGroup1.ItemIndex, 0);
  EXPECT_EQ(form.RadioHistoria.ItemIndex, 0);
  EXPECT_EQ(form.CheckClientes.ItemIndex, 1);
  EXPECT_FALSE(form.DbPais.Enabled);
  EXPECT_EQ(form.DbPais.Items, std::vector<std::string>{"Todos"});
  EXPECT_TRUE(form.B_Iniciar.Enabled);
  EXPECT_FALSE(form.PanelProgress.Visible);
  EXPECT_FALSE(form.PanelBack.Visible);
  EXPECT_EQ(form.LabelMessage, "Leyendo archivos ...");
  EXPECT_EQ(form.Caption, "Rovalenti  - kw Tesmaral");
  // Captions are held in Cp1252, so they are converted before being compared with the accented
  // literal.
  EXPECT_EQ(Utf8(form.Directorio_Configuracion.Caption()), "Directorio Configuración :");
  EXPECT_EQ(Utf8(form.RadioGroup1.Items[1]), "Estación Cliente");
  EXPECT_EQ(form.StatusBar1[0].Width, 500);
  EXPECT_EQ(form.StatusBar1[1].Width, 50);

  // Typed text is upper-cased, accented letters included.
  form.Edit_Personalizacion.SetText(Ansi("c:\\kw\\configuración\\"));
  // Ansi turns the UTF-8 literal into the form's code page; the accented 'ó' must come back as
  // 'Ó', which plain ASCII upper-casing would not produce.
  EXPECT_EQ(Utf8(form.Dir(F::Personalizacion)), "C:\\KW\\CONFIGURACIÓN\\");
}

// No FormCreate here, so the fields hold only what the test types. The typed "\srv\kw" gains a
// trailing separator and upper case when Temporal is derived from it: "\SRV\KW\TMP\" in client
// mode, then "\SRV\KW\EMPRE001\TMP\" back in server mode.
TEST(Directorios, ModeSwitchEmptiesAndRederivesTheCompanyFields) {
  TUnitRovalenti4Form form;
  form.Edit_DirectorioKW.SetText("\\srv\\kw");
  form.RadioGroup1.ItemIndex = 1;
  form.RadioGroup1Click();
  EXPECT_EQ(form.Dir(F::Temporal), "\\SRV\\KW\\TMP\\");
  for (F f : {F::Datos, F::Historia, F::Formas, F::Configuracion, F::Formatos, F::Reportes})
    EXPECT_EQ(form.Dir(f), "") << static_cast<int>(f);
  EXPECT_FALSE(form.RadioHistoria.Enabled);
  EXPECT_EQ(form.RadioHistoria.ItemIndex, 1);

  form.RadioGroup1.ItemIndex = 0;
  form.RadioGroup1Click();
  EXPECT_EQ(form.Dir(F::Temporal), "\\SRV\\KW\\EMPRE001\\TMP\\");
  EXPECT_EQ(form.Dir(F::Reportes), "\\SRV\\KW\\EMPRE001\\REPORTS\\");
  EXPECT_TRUE(form.RadioHistoria.Enabled);
}

// InitDirectorios adds a backslash only where the text is non-empty and lacks a final separator. A
// trailing '/' already counts as one, so "\KW/REP/" is kept as it is. Personalizacion is not among
// the fields it handles, but it still shows in upper case because the text is upper-cased when it
// is set.
TEST(Directorios, InitDirectoriosAddsSeparatorsToFilledFieldsOnly) {
  TUnitRovalenti4Form form;
  form.Edit_DirectorioKW.SetText("\\kw");
  form.Edit_DirectorioLocal.SetText("\\kw\\tmp\\");
  form.Directorio_Datos.SetText("");
  form.Directorio_Reportes.SetText("\\kw/rep/");
  form.Edit_Personalizacion.SetText("\\custom");
  form.InitDirectorios();
  EXPECT_EQ(form.Dir(F::Instalacion), "\\KW\\");
  EXPECT_EQ(form.Dir(F::Temporal), "\\KW\\TMP\\");
  EXPECT_EQ(form.Dir(F::Datos), "");
  EXPECT_EQ(form.Dir(F::Reportes), "\\KW/REP/");
  EXPECT_EQ(form.Dir(F::Personalizacion), "\\CUSTOM");  // not touched
}

// ---- validation ---------------------------------------------------------------------

std::string FileMessage(const std::string& name) {
  return "El archivo : " + name + " no se encuentra en el directorio especificado.";
}
std::string DirMessage(const std::string& dir) {
  return "El directorio : " + dir + " no se encuentra en la ruta especificada.";
}

// The message a validation raises, or "" when it passed.
std::string Validate(TUnitRovalenti4Form& form, bool* verdict = nullptr) {
  // Only ErrorHandles is caught. Any other exception escapes and fails the test, and the verdict
  // is written only when OkDirectorios returns normally.
  try {
    bool ok = form.OkDirectorios();
    if (verdict) *verdict = ok;
    return "";
  } catch (const ErrorHandles& e) {
    return e.what();
  }
}

// The cases pin down the order of reports. The first missing marker file is reported, and a
// missing directory found later replaces it. A later missing marker never replaces a directory,
// and among directories the last one missing wins. Some checks are skipped when the marker before
// them is missing.
TEST(Directorios, ServerValidationReportsTheFirstMissingMarkerAndTheLastMissingDirectory) {
  struct Case {
    const char* Name;
    std::vector<std::string> Remove;
    std::string Expected;  // message; "" passes; "@X" the missing-directory message of field X's text
  };
  const std::vector<Case> cases = {
      {"complete", {}, ""},
      {"installation marker", {"viRerir.exe"}, FileMessage("VIRERIR.EXE")},
      {"history directory", {"Empre001/Historia"}, "@HISTORIA"},
      {"two markers: the first one", {"viRerir.exe", "Empre001/UsersConfig/Fmaster80.sys"},
       FileMessage("VIRERIR.EXE")},
      {"a marker never replaces a directory", {"Empre001/Historia", "Empre001/FileConfig/SClientesConfig.dat"},
       "@HISTORIA"},
      {"a directory replaces a marker", {"viRerir.exe", "Empre001/Configr"}, "@CONFIGR"},
      {"the last missing directory", {"Empre001/Historia", "Empre001/Reports"}, "@REPORTS"},
      {"temporary not looked at without the installation marker", {"viRerir.exe", "Empre001/Tmp"},
       FileMessage("VIRERIR.EXE")},
      {"print formats not looked at without the configuration marker",
       {"Empre001/FileConfig/SClientesConfig.dat", "Empre001/Configr"}, FileMessage("SClientesConfig.Dat")},
      {"data directory is not validated", {"Empre001/Data"}, ""},
  };
  // Each case gets its own installation, so files removed for one case are back for the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TInstallation inst;
    for (const std::string& rel : c.Remove) inst.Remove(rel);
    TUnitRovalenti4Form form;
    form.FormCreate();
    std::string expected = c.Expected;
    // A leading '@' is resolved only after FormCreate, because the directory text the message
    // quotes includes the scratch path, which differs on every run. For example, "@CONFIGR"
    // becomes the missing-directory message for the Formatos field.
    if (!expected.empty() && expected[0] == '@') {
      std::string sub = expected.substr(1);
      expected = DirMessage(sub == "HISTORIA"  ? form.Dir(F::Historia)
                            : sub == "CONFIGR" ? form.Dir(F::Formatos)
                                               : form.Dir(F::Reportes));
    }
    bool verdict = false;
    EXPECT_EQ(Validate(form, &verdict), expected);
    // The verdict is checked only for passing cases, because on a throw Validate leaves it at
    // false.
    if (expected.empty()) {
      EXPECT_TRUE(verdict);
    }
  }
}

// A filled customisation field must name a directory that holds viRerir.kw; the file's content
// does not matter here, only that the file exists.
TEST(Directorios, CustomisationDirectoryNeedsItsFile) {
  TInstallation inst;
  inst.MakeDir("Custom");
  TUnitRovalenti4Form form;
  form.FormCreate();
  form.Edit_Personalizacion.SetText(inst.Field() + "CUSTOM");
  EXPECT_EQ(Validate(form), FileMessage("VIRERIR.KW"));
  inst.Write("Custom/viRerir.kw", "k");
  EXPECT_EQ(Validate(form), "");
  // Three blanks pass validation just as an empty field would; no file is looked for.
  form.Edit_Personalizacion.SetText("   ");  // blanks count as empty
  EXPECT_EQ(Validate(form), "");
}

// Without the company tree, a Tmp directly under the installation satisfies client mode, matching
// the Temporal value that client mode derives (installation + "TMP\").
TEST(Directorios, ClientValidationNeedsOnlyInstallationAndTemporary) {
  TInstallation inst;
  inst.Remove("Empre001");
  inst.MakeDir("Tmp");
  TUnitRovalenti4Form form;
  form.FormCreate();
  form.RadioGroup1.ItemIndex = 1;
  form.RadioGroup1Click();
  bool verdict = false;
  EXPECT_EQ(Validate(form, &verdict), "");
  EXPECT_TRUE(verdict);

  inst.Remove("Tmp");
  EXPECT_EQ(Validate(form), DirMessage(form.Dir(F::Temporal)));
  // With both Tmp and viRerir.exe missing, the missing installation marker is what gets reported.
  inst.Remove("viRerir.exe");
  EXPECT_EQ(Validate(form), FileMessage("VIRERIR.EXE"));
}

// One installation serves every case, but each case gets a fresh form, so a field emptied in one
// case is filled again in the next.
TEST(Directorios, EmptyRequiredFieldIsReportedByName) {
  TInstallation inst;
  struct Case {
    int Mode;
    F Field;
    std::string Message;  // "" passes
  };
  const std::vector<Case> cases = {
      {0, F::Instalacion, "El campo Directorio kw Administrativo no puede quedar vacío."},
      {0, F::Historia, "El campo Directorio Historia no puede quedar vacío."},
      {0, F::Configuracion, "El campo Directorio Configuración no puede quedar vacío."},
      {0, F::Reportes, "El campo Directorio de Reportes no puede quedar vacío."},
      {0, F::Datos, ""},
      {1, F::Temporal, "El campo Directorio Temporal no puede quedar vacío."},
  };
  for (const Case& c : cases) {
    TUnitRovalenti4Form form;
    form.FormCreate();
    if (c.Mode == 1) {
      form.RadioGroup1.ItemIndex = 1;
      form.RadioGroup1Click();
      // Tmp is created so that client mode has its temporary directory on disk. The only fault
      // left is then the emptied field.
      inst.MakeDir("Tmp");
    }
    form.Field(c.Field).SetText("");
    // The empty-field messages carry accents, so they are converted before comparison. Datos may
    // be left empty without any message.
    EXPECT_EQ(Utf8(Validate(form)), c.Message) << static_cast<int>(c.Field);
  }
}

// The calls record ChequearFile's observed results. An empty path gives whatever the third
// argument is. An existing directory with no name gives true under the last argument 0. A file
// that exists gives true under 1, while a directory named as the file gives false. An empty path
// under 2 gives false.
TEST(Directorios, ChequearFileRules) {
  TInstallation inst;
  TUnitRovalenti4Form form;
  const std::string base = inst.Field();
  EXPECT_TRUE(form.ChequearFile("", "X", true, 1));
  EXPECT_FALSE(form.ChequearFile("", "X", false, 0));
  EXPECT_TRUE(form.ChequearFile(base + "EMPRE001", "", false, 0));
  EXPECT_TRUE(form.ChequearFile(base + "EMPRE001\\USERSCONFIG", "FMASTER80.SYS", false, 1));
  EXPECT_FALSE(form.ChequearFile(base, "EMPRE001", false, 1));  // a directory is not the file
  EXPECT_FALSE(form.ChequearFile(base, "", false, 2));
}

// ---- international switch -------------------------------------------------------------

TEST(Directorios, InternationalSwitchInAnyCaseAndPosition) {
  struct Case {
    std::vector<std::string> Params;
    bool International;
  };
  // The switch is a whole parameter equal to "INT" in any letter case and at any position. Longer
  // words or prefixed forms such as "-INT" do not count.
  const std::vector<Case> cases = {
      {{"int"}, true},         {{"x", "Int"}, true},       {{"a", "b", "INT"}, true},
      {{}, false},             {{"INTERNACIONAL"}, false}, {{"-INT"}, false},
  };
  for (const Case& c : cases) {
    TUnitRovalenti4Form form;
    form.Parameters = c.Params;
    // FormShow is what reads Parameters, so the list must be assigned before it runs.
    form.FormShow();
    SCOPED_TRACE(c.Params.empty() ? "" : c.Params.back());
    EXPECT_EQ(form.InstalaInt, c.International);
    EXPECT_EQ(form.DbPais.Enabled, c.International);
    EXPECT_EQ(form.CheckClientes.Visible, !c.International);
    // Hiding CheckClientes keeps its default index of 1.
    EXPECT_EQ(form.CheckClientes.ItemIndex, 1);  // hidden, not changed
    if (c.International) {
      ASSERT_EQ(form.DbPais.Items.size(), 3u);
      // The country list has three entries, and the default selection is Panamá, the middle one at
      // index 1.
      EXPECT_EQ(Utf8(form.DbPais.Items[form.DbPais.ItemIndex]), "Panamá");
      EXPECT_EQ(form.DbPais.Items[0], "Colombia");
      EXPECT_EQ(form.DbPais.Items[2], "Otro");
    } else {
      EXPECT_EQ(form.DbPais.Items, std::vector<std::string>{"Todos"});
    }
  }
}

// Only regular files of kwFolderServicePack/<country>/ for the selected country are copied into
// the installation root, overwriting files of the same name. "Otro", no selection, or a list left
// disabled copy nothing.
TEST(Directorios, CountryFilesAreCopiedFromTheSelectedFolderOnly) {
  struct Case {
    bool International;
    int Index;
    std::vector<std::string> Copied;
  };
  const std::vector<Case> cases = {
      {true, 1, {"panama1.txt", "Panama2.Dat"}},
      {true, 0, {"colombia.txt"}},
      {true, 2, {}},   // "Otro"
      {true, -1, {}},  // no selection
      {false, 0, {}},  // without the switch the list is disabled
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Index);
    TInstallation inst;
    inst.Write("kwFolderServicePack/Panama/panama1.txt", "p1");
    inst.Write("kwFolderServicePack/Panama/Panama2.Dat", "p2");
    inst.Write("kwFolderServicePack/Colombia/colombia.txt", "c");
    inst.MakeDir("kwFolderServicePack/Panama/SubDir");
    // This older copy of a Panamá file shows whether copying overwrites: it must read "old" in
    // every case that copies nothing.
    inst.Write("panama1.txt", "old");
    TUnitRovalenti4Form form;
    form.FormCreate();
    form.Parameters = {c.International ? "INT" : "x"};
    form.FormShow();
    form.DbPais.ItemIndex = c.Index;
    form.InstalacionInternacional();
    for (const char* name : {"panama1.txt", "Panama2.Dat", "colombia.txt"}) {
      bool copied = std::find(c.Copied.begin(), c.Copied.end(), name) != c.Copied.end();
      // A copied file must match its source. A file that was not copied keeps "old" if it is
      // panama1.txt; otherwise it is absent, and ReadFile then yields "".
      std::string expected = copied ? ReadFile(inst.Disk(std::string("kwFolderServicePack/") +
                                                         (c.Index == 0 ? "Colombia/" : "Panama/") + name))
                                    : (std::string(name) == "panama1.txt" ? "old" : "");
      EXPECT_EQ(inst.Read(name), expected) << name;
    }
    // The subdirectory of the country folder must not be carried over.
    EXPECT_FALSE(inst.Exists("SubDir"));
  }
}

// ---- browsing ---------------------------------------------------------------------------

// A window whose browse dialog does what the test says.
class TBrowseView : public TRovalentiView {
 public:
  // Must be set before any browse, since calling an empty std::function throws
  // std::bad_function_call.
  std::function<bool(TCopyDirectorios&)> OnBrowse;
  // The callback's result is the dialog's outcome: true accepts the dialog's Data text, and false
  // cancels it.
  bool ShowBrowseDialog(TCopyDirectorios& dialog) override { return OnBrowse(dialog); }
};

TEST(Directorios, BrowseDialogStartsOnTheFieldsDirectory) {
  TInstallation inst;
  TUnitRovalenti4Form form;
  form.FormCreate();
  TBrowseView view;
  form.SetView(&view);
  const std::string data = form.Dir(F::Datos);
  view.OnBrowse = [&](TCopyDirectorios& d) {
    // Checks how the form sets up the shared dialog for choosing a single directory: it is
    // resized, the marking buttons are hidden, the file list is disabled and NoControlDir is set.
    EXPECT_EQ(d.Width, 597);
    EXPECT_EQ(d.Data.Width, 553);
    EXPECT_FALSE(d.B_MarcarTodas.Visible);
    EXPECT_FALSE(d.B_Desmarcar.Visible);
    EXPECT_TRUE(d.NoControlDir);
    EXPECT_FALSE(d.FileListBox1.Enabled);
    EXPECT_EQ(d.Data.Text, data);
    EXPECT_EQ(d.DirectoryListBox1.Directory, data);
    EXPECT_EQ(d.FileListBox1.Directory, data);
    EXPECT_EQ(d.Directorio, data);
    // The drive starts on "\", the root.
    EXPECT_EQ(d.DriveComboBox1.Drive, "\\");
    return false;
  };
  form.B_InfoKW006Click(F::Datos);

  // A directory that does not exist leaves the tree where it was.
  form.Directorio_Datos.SetText("\\no\\such\\dir");
  view.OnBrowse = [&](TCopyDirectorios& d) {
    EXPECT_EQ(d.Data.Text, "\\NO\\SUCH\\DIR\\");
    // The tree stays on the working directory. It is upper-cased for comparison because the tree
    // may keep the disk's mixed-case spelling.
    EXPECT_EQ(UpperCase(d.DirectoryListBox1.Directory), inst.Field());
    return false;
  };
  form.B_InfoKW006Click(F::Datos);
}

// On cancel, the field only gains its trailing separator. Moving through the tree inside the
// dialog changes nothing, and the other fields are left alone.
TEST(Directorios, CancellingTheBrowseOnlyAddsTheSeparator) {
  TUnitRovalenti4Form form;
  TBrowseView view;
  form.SetView(&view);
  view.OnBrowse = [](TCopyDirectorios& d) {
    d.DirectoryListBox1Change("\\elsewhere\\");  // moved around, then cancelled
    return false;
  };
  form.Directorio_Historia.SetText("\\kw\\hist");
  form.Directorio_Reportes.SetText("\\kw\\rep");
  form.B_InfoKW006Click(F::Historia);
  EXPECT_EQ(form.Dir(F::Historia), "\\KW\\HIST\\");
  EXPECT_EQ(form.Dir(F::Reportes), "\\KW\\REP");
  // An empty field stays empty: a lone separator would name the root.
  form.B_InfoKW006Click(F::Personalizacion);
  EXPECT_EQ(form.Dir(F::Personalizacion), "");
}

// Accepting a new installation directory stores it upper-cased with a separator and rederives the
// fields by the mode. In client mode only Temporal changes, and the typed Datos survives.
TEST(Directorios, BrowsingTheInstallationRederivesByMode) {
  TUnitRovalenti4Form form;
  TBrowseView view;
  form.SetView(&view);
  view.OnBrowse = [](TCopyDirectorios& d) {
    d.Data.Text = "\\nueva\\kw";
    return true;
  };
  form.Edit_DirectorioKW.SetText("\\old\\");
  form.RadioGroup1.ItemIndex = 1;
  form.RadioGroup1Click();
  form.Directorio_Datos.SetText("\\typed\\data\\");
  form.B_InfoKW006Click(F::Instalacion);
  EXPECT_EQ(form.Dir(F::Instalacion), "\\NUEVA\\KW\\");
  EXPECT_EQ(form.Dir(F::Temporal), "\\NUEVA\\KW\\TMP\\");
  EXPECT_EQ(form.Dir(F::Datos), "\\TYPED\\DATA\\");
  EXPECT_EQ(form.Dir(F::Historia), "");

  // ItemIndex is changed without RadioGroup1Click, so the browse itself must read the mode and
  // derive the company paths.
  form.RadioGroup1.ItemIndex = 0;
  form.B_InfoKW006Click(F::Instalacion);
  EXPECT_EQ(form.Dir(F::Temporal), "\\NUEVA\\KW\\EMPRE001\\TMP\\");
  EXPECT_EQ(form.Dir(F::Datos), "\\NUEVA\\KW\\EMPRE001\\DATA\\");

  // Another field's button changes only that field.
  form.B_InfoKW006Click(F::Formas);
  EXPECT_EQ(form.Dir(F::Formas), "\\NUEVA\\KW\\");
  EXPECT_EQ(form.Dir(F::Datos), "\\NUEVA\\KW\\EMPRE001\\DATA\\");
}

TEST(Directorios, ErrorWhileBrowsingIsUnidadNoDisponibleAndKeepsFieldAndWorkingDirectory) {
  TInstallation inst;
  inst.MakeDir("Other");
  TUnitRovalenti4Form form;
  form.FormCreate();
  TBrowseView view;
  form.SetView(&view);
  const std::string before = form.Dir(F::Datos);
  // The callback moves the working directory and then throws a non-ErrorHandles exception. The
  // form must translate it into "Unidad no disponible", put the working directory back and leave
  // the field unchanged.
  view.OnBrowse = [&](TCopyDirectorios&) -> bool {
    os::SetCurrentDir(inst.Field() + "OTHER");
    throw std::runtime_error("drive went away");
  };
  try {
    form.B_InfoKW006Click(F::Datos);
    // Reached only when no exception escapes the click.
    FAIL() << "no error";
  } catch (const ErrorHandles& e) {
    EXPECT_STREQ(e.what(), "Unidad no disponible");
  }
  EXPECT_EQ(form.Dir(F::Datos), before);
  EXPECT_EQ(UpperCase(os::GetCurrentDir()), inst.Field());
}

TEST(Directorios, DriveThatCannotBeReadKeepsTheTreesDrive) {
  TInstallation inst;
  inst.MakeDir("Mnt/Disk");
  TCopyDirectorios dialog;
  const std::string disk = inst.Field() + "MNT\\DISK\\";
  // The third drive is never created on disk, so it stands for a drive that cannot be read.
  dialog.DriveComboBox1.Drives = {"\\", disk, inst.Field() + "MNT\\GONE\\"};
  dialog.Init(inst.Field());
  EXPECT_EQ(dialog.DriveComboBox1.Drive, "\\");

  dialog.DriveComboBox1Change(disk);
  EXPECT_EQ(dialog.DriveComboBox1.Drive, disk);
  EXPECT_EQ(dialog.DirectoryListBox1.Directory, disk);
  EXPECT_EQ(dialog.Data.Text, disk);

  try {
    // Switching to a drive that cannot be read raises the error and must keep the drive and tree
    // of the last good switch.
    dialog.DriveComboBox1Change(inst.Field() + "MNT\\GONE\\");
    FAIL() << "no error";
  } catch (const ErrorHandles& e) {
    EXPECT_STREQ(e.what(), "Unidad no disponible");
  }
  EXPECT_EQ(dialog.DriveComboBox1.Drive, disk);
  EXPECT_EQ(dialog.DirectoryListBox1.Directory, disk);

  dialog.DirectoryListBox1Change(inst.Field());
  dialog.Data.Text = "typed";
  // A double click on the tree replaces whatever was typed into Data with the tree's directory,
  // and accepting then copies Data into Directorio.
  dialog.DirectoryListBox1DblClick();
  EXPECT_EQ(dialog.Data.Text, inst.Field());
  dialog.B_AceptarClick();
  EXPECT_EQ(dialog.Directorio, inst.Field());
}

}  // namespace
}  // namespace vorlex::test
