// Company settings of "SSistema", the document-form patches, the standard
// forms and the print formats.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "deployfixture.h"

namespace vorlex::test {
namespace {

using R = TUnitRovalenti4Form::TRunResult;

// ---- UpdateConfiguracion ------------------------------------------------------------

class ConfiguracionTest : public ::testing::Test {
 protected:
  // Registers the complete fake under the data directory before each test. AddTable keys by the
  // upper-cased path, so a test that calls AddTable again with the same path replaces this table
  // for later calls.
  void SetUp() override {
    form.FormCreate();
    form.AddTable(form.Dir(TDirField::Datos) + "SSistema", sistema);
  }
  TInstallation inst;
  TTablesForm form;
  // The form keeps only a pointer to a registered table, so the tables live as fixture members for
  // the whole test.
  TFakeTable sistema = SistemaCompleto();
};

// Mode 0 only reads. The complete table leaves ConfigAnterior false, while a table without the
// tax-discount columns sets it true.
TEST_F(ConfiguracionTest, FirstModeTellsWhetherTheCompanyPredatesTheTaxDiscount) {
  form.UpdateConfiguracion(0);
  EXPECT_FALSE(form.ConfigAnterior);

  // A one-row table with a single integer column and no "MTO_DCTOIVA" column.
  TFakeTable old({{"DECIMALES_CANTIDAD", ftInteger}}, {{int32_t{2}}});
  form.AddTable(form.Dir(TDirField::Datos) + "SSistema", old);
  form.UpdateConfiguracion(0);
  EXPECT_TRUE(form.ConfigAnterior);
  // Mode 0 neither edits nor posts, and it closes the table exactly once, leaving it inactive.
  EXPECT_EQ(old.Edits + old.Posts, 0);
  EXPECT_EQ(old.Closes, 1);
  EXPECT_FALSE(old.Active());

  // Opened accumulates across both calls: one entry for the complete table and one for the older
  // one, both under the same path.
  ASSERT_EQ(form.Opened.size(), 2u);
  EXPECT_EQ(form.Opened[0].Path, form.Dir(TDirField::Datos) + "SSistema");
  EXPECT_EQ(form.Opened[0].Component, "TSource");
}

TEST_F(ConfiguracionTest, SecondModeFillsWhatIsMissingAndAlwaysPosts) {
  struct Case {
    const char* Name;
    bool Empty;           // every new setting zero or empty
    bool ConfigAnterior;  // the company came without "MTO_DCTOIVA"
  };
  // The four cases cross "settings missing" with "company older". Mode 1 must post once in each of
  // them, whether or not anything changed.
  for (const Case& c : {Case{"all set", false, false}, Case{"all missing", true, false},
                        Case{"older company", false, true}, Case{"older and empty", true, true}}) {
    SCOPED_TRACE(c.Name);
    // Each case gets a fresh table and re-registers it, which replaces the previous case's
    // pointer. `before` keeps row 0 so untouched columns can be compared.
    TFakeTable t = SistemaCompleto();
    const TFakeTable::TRow before = t.Rows[0];
    if (c.Empty) {
      // Zero, null (monostate) and the empty string all count as a missing setting here.
      t.At("DECIMALES_CANTIDAD") = int32_t{0};
      t.At("NO_CAUSACION") = int32_t{0};
      t.At("TIPOCOSTO") = std::monostate{};
      t.At("TIPO_PERSONAJURIDICA") = std::string();
      t.At("PORCENT_ESPECIAL") = 0.0;
    }
    form.AddTable(form.Dir(TDirField::Datos) + "SSistema", t);
    // ConfigAnterior is set directly, so mode 1 is checked apart from mode 0's detection.
    form.ConfigAnterior = c.ConfigAnterior;
    form.UpdateConfiguracion(1);
    // The single Post comes even in the "all set" case, and the table is closed afterwards.
    EXPECT_EQ(t.Posts, 1);
    EXPECT_FALSE(t.Active());

    if (c.Empty) {
      EXPECT_EQ(t.Value("DECIMALES_CANTIDAD"), TVariant(int32_t{2}));  // from DECIMALESXDEFECTO
      EXPECT_EQ(t.Value("MODO_IVA"), TVariant(std::string("0")));
      EXPECT_EQ(t.Value("NO_CONSECUTIVO"), TVariant(int32_t{1}));
      EXPECT_EQ(t.Value("NO_RETENCIONPROVEEDOR"), TVariant(int32_t{1}));
      EXPECT_EQ(t.Value("NO_RETENCIONESPECIAL"), TVariant(int32_t{1}));
      EXPECT_EQ(t.Value("TIPOCOSTO"), TVariant(std::string("0")));
      EXPECT_EQ(t.Value("PORCENT_ESPECIAL"), TVariant(75.0));
      EXPECT_EQ(t.Value("TIPO_PERSONAJURIDICA"), TVariant(std::string("1")));
      EXPECT_EQ(t.Value("NO_CAUSACION"), TVariant(int32_t{1}));
    } else if (!c.ConfigAnterior) {
      // With nothing missing and a current company, the posted row equals the original value for
      // value.
      EXPECT_EQ(t.Rows[0], before);
    } else {
      // Only the three tax-discount settings change.
      TFakeTable::TRow expected = before;
      // Indices 0 to 2 are MTO_DCTOIVA, MTO_TOPEDCTOIVA and IMPUESTO1, the first three columns of
      // SistemaCompleto.
      expected[0] = 2.0;
      expected[1] = 200000.0;
      expected[2] = std::string("I.V.A(%)");
      EXPECT_EQ(t.Rows[0], expected);
    }
    if (c.ConfigAnterior) {
      EXPECT_EQ(t.Value("MTO_DCTOIVA"), TVariant(2.0));
      EXPECT_EQ(t.Value("MTO_TOPEDCTOIVA"), TVariant(200000.0));
      EXPECT_EQ(t.Value("IMPUESTO1"), TVariant(std::string("I.V.A(%)")));
    } else {
      // A current company keeps the 5.0 that SistemaCompleto holds.
      EXPECT_EQ(t.Value("MTO_DCTOIVA"), TVariant(5.0));
    }
  }
}

// The partial table has DECIMALES_CANTIDAD at zero but no MODO_IVA. The step raises the database
// error naming that field, closes the table without posting, and DECIMALES_CANTIDAD keeps its 0.
TEST_F(ConfiguracionTest, AMissingFieldOrTableEndsTheStepWithTheTableClosedAndUnchanged) {
  TFakeTable partial({{"DECIMALES_CANTIDAD", ftInteger}, {"DECIMALESXDEFECTO", ftInteger}},
                     {{int32_t{0}, int32_t{2}}});
  form.AddTable(form.Dir(TDirField::Datos) + "SSistema", partial);
  try {
    form.UpdateConfiguracion(1);
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), "Field 'MODO_IVA' not found");
  }
  EXPECT_FALSE(partial.Active());
  EXPECT_EQ(partial.Posts, 0);
  EXPECT_EQ(partial.Value("DECIMALES_CANTIDAD"), TVariant(int32_t{0}));

  // With no table registered, the fake AbrirTabla raises EDatabaseError, and mode 0 lets it
  // through.
  form.Tables.clear();
  EXPECT_THROW(form.UpdateConfiguracion(0), EDatabaseError);
}

// For mode 2 the table is opened and closed once with no edit, and an earlier ConfigAnterior of
// true is not reset.
TEST_F(ConfiguracionTest, OtherModesOnlyOpenAndClose) {
  form.ConfigAnterior = true;
  form.UpdateConfiguracion(2);
  EXPECT_EQ(sistema.Opens, 1);
  EXPECT_EQ(sistema.Closes, 1);
  EXPECT_EQ(sistema.Edits + sistema.Posts, 0);
  EXPECT_TRUE(form.ConfigAnterior);
}

// The plain TUnitRovalenti4Form is used instead of the fake, so its own table opening runs.
// rfind(prefix, 0) == 0 checks that the message starts with the prefix.
TEST(TablaDriver, WithoutTheTableComponentATableStepStopsWithItsMessage) {
  TInstallation inst;
  TUnitRovalenti4Form form;
  form.FormCreate();
  try {
    form.UpdateConfiguracion(0);
    FAIL() << "no error";
  } catch (const ErrorHandles& e) {
    EXPECT_EQ(std::string(e.what()).rfind(
                  "No se puede abrir la tabla : " + form.Dir(TDirField::Datos) + "SSistema", 0),
              0u)
        << e.what();
  }
}

// ---- document forms --------------------------------------------------------------

// Windows-1252 text of a UTF-8 literal.
std::string W(const std::string& utf8) { return Ansi(utf8); }

// Same run fixture as DeployRunTest, plus kwVista.exe in the Rovalenti22 directory. Both tables
// the run opens are registered.
class FormasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inst.Write("Rovalenti22/kwVista.exe", "vista");
    form.FormCreate();
    form.AddTable(form.Dir(TDirField::Datos) + "SSistema", sistema);
    form.AddTable(form.Dir(TDirField::Datos) + "SCuentasxPagar.Dat", cuentas);
  }
  // Calls is cleared first so that a second run in the same test starts from an empty record of
  // calls.
  void Run() {
    form.Calls.clear();
    ASSERT_EQ(form.B_IniciarClick(), R::Completed);
  }
  // Paths of the company's forms directory, relative to the test installation.
  std::string Forms(const std::string& name) const { return "Empre001/UsersConfig/" + name; }
  void WriteForm(const std::string& name, const std::string& text) const { inst.Write(Forms(name), text); }
  std::string ReadForm(const std::string& name) const { return inst.Read(Forms(name)); }

  TInstallation inst;
  TDeployRunForm form;
  TFakeTable sistema = SistemaCompleto();
  TFakeTable cuentas = CuentasxPagar(true);
};

// Only FMaster01.sys and the SCUSER01 variants with a .sys extension, in any letter case, are
// patched. SCUSER02 and the .txt file are left alone.
TEST_F(FormasTest, NumberedEntriesAreAppendedOnceToTheFormAndItsVariants) {
  // head ends with entry 17, so both entries 18 and 19 are due. They are written with the file's
  // own CRLF line ends.
  const std::string head = W("Facturación\r\n  1=1,1Código\r\n  17=1,1Último\r\n");
  const std::string added = W("  18=1,1Código Unico Asociado\r\n  19=1,0Histórico\r\n");
  WriteForm("FMaster01.sys", head);
  WriteForm("SCUSER01.SYS", head);
  WriteForm("scuser01Ventas.sys", head);
  WriteForm("SCUSER02.SYS", head);
  WriteForm("SCUSER01Otra.txt", head);
  Run();
  EXPECT_EQ(ReadForm("FMaster01.sys"), head + added);
  EXPECT_EQ(ReadForm("SCUSER01.SYS"), head + added);
  EXPECT_EQ(ReadForm("scuser01Ventas.sys"), head + added);
  EXPECT_EQ(ReadForm("SCUSER02.SYS"), head);
  EXPECT_EQ(ReadForm("SCUSER01Otra.txt"), head);

  // The second update finds the entries there.
  Run();
  EXPECT_EQ(ReadForm("FMaster01.sys"), head + added);
  EXPECT_EQ(ReadForm("SCUSER01.SYS"), head + added);
}

// Only a numbered "n=..." last line leads to appending. Blanks around the number are accepted.
// After 17 both entries are added, after 18 only 19, and after 19 nothing. A caption, a
// non-numeric text, an empty last line or an empty file get nothing. The line end is taken from
// the file. A file without a final line end gets one before the new entries but none after them.
TEST_F(FormasTest, AppendingLooksAtTheLastLineOnly) {
  struct Case {
    const char* Name;
    std::string Before, After;
  };
  const std::string e18 = W("  18=1,1Código Unico Asociado"), e19 = W("  19=1,0Histórico");
  const std::vector<Case> cases = {
      {"already 19", "A\r\n19=1,0X\r\n", "A\r\n19=1,0X\r\n"},
      {"18 there", "A\r\n 18 =0,1Y\r\n", "A\r\n 18 =0,1Y\r\n" + e19 + "\r\n"},
      {"caption last", "A\r\n5=1,1X\r\nFin\r\n", "A\r\n5=1,1X\r\nFin\r\n"},
      {"not a number", "A\r\nx5=1\r\n", "A\r\nx5=1\r\n"},
      {"empty last line", "A\r\n5=1\r\n\r\n", "A\r\n5=1\r\n\r\n"},
      {"no line end at the end", "A\r\n17=1", "A\r\n17=1\r\n" + e18 + "\r\n" + e19},
      {"LF line ends", "A\n17=1\n", "A\n17=1\n" + e18 + "\n" + e19 + "\n"},
      {"empty file", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Every case overwrites the same form file and runs the whole update again.
    WriteForm("FMASTER01.SYS", c.Before);
    Run();
    EXPECT_EQ(ReadForm("FMASTER01.SYS"), c.After);
  }
}

// Mode 0444 makes the form read-only. The patch still succeeds, and the file ends up writable.
TEST_F(FormasTest, PatchedFilesLoseTheirReadOnlyAttribute) {
  WriteForm("FMASTER01.SYS", "A\r\n17=1\r\n");
  ::chmod(inst.Disk(Forms("FMASTER01.SYS")).c_str(), 0444);
  Run();
  EXPECT_EQ(ReadForm("FMASTER01.SYS"),
            W("A\r\n17=1\r\n  18=1,1Código Unico Asociado\r\n  19=1,0Histórico\r\n"));
  os::FileAttributes a;
  os::GetAttributes(form.Dir(TDirField::Formas) + "FMASTER01.SYS", a);
  EXPECT_FALSE(a.ReadOnly);
}

TEST_F(FormasTest, CaptionsAreReplacedAndEntriesDeletedByTheirTexts) {
  // Form 04 gets all four of its patches: the caption, entries 18 and 19,
  // and the deletion of entry 20 in any letter case.
  WriteForm("FMASTER04.SYS", W("Clientes\r\n  Consumidor Final \r\nConsumidor Final\r\nconsumidor final\r\n"
                               "  17=1,0Cartera\r\n  20=1,1MENSAJERIA de texto\r\n  14=1,0Pedidos\r\n"));
  WriteForm("FMASTER03.SYS", "Compras\r\n  16=0,1Mensajeria de Texto\r\n  16=0,1Mensajeria de Texto\r\n");
  WriteForm("FMASTER08.SYS", "17=1,1Mensajeria de Texto\r\nOtra\r\n");
  Run();
  // In form 04 only the first blank-surrounded "Consumidor Final" becomes "No Contribuyente",
  // written without indentation. Entry 20 is removed, and 18 and 19 are appended with their own
  // texts even though the last remaining entry is 14.
  EXPECT_EQ(ReadForm("FMASTER04.SYS"),
            W("Clientes\r\nNo Contribuyente\r\nConsumidor Final\r\nconsumidor final\r\n  17=1,0Cartera\r\n"
              "  14=1,0Pedidos\r\n  18=1,0Histórico de Operaciones\r\n  19=1,0Cheques Devueltos\r\n"));
  // Only the first match goes; entry 15 is not appended after entry 16.
  EXPECT_EQ(ReadForm("FMASTER03.SYS"), "Compras\r\n  16=0,1Mensajeria de Texto\r\n");
  // A match on the first line is left alone.
  EXPECT_EQ(ReadForm("FMASTER08.SYS"), "17=1,1Mensajeria de Texto\r\nOtra\r\n");
}

// "Ensamblados" goes after the first "Producto Compuesto" line that has exactly four blanks of
// indentation and is not the first line, matched in any letter case. It takes the same four
// blanks. In SCUSER00A, which has no final line end, it is joined with CRLF and left without one.
TEST_F(FormasTest, AssembliesCaptionIsInsertedOnce) {
  const std::string before = "Inventario\r\n    PRODUCTO COMPUESTO\r\n    Servicios\r\n";
  const std::string after = "Inventario\r\n    PRODUCTO COMPUESTO\r\n    Ensamblados\r\n    Servicios\r\n";
  WriteForm("FMASTER00.SYS", before);
  WriteForm("SCUSER00A.SYS", "Inventario\r\n    Producto Compuesto");
  WriteForm("SCUSER00B.SYS", "    Producto Compuesto\r\nOtra\r\n");      // on the first line
  WriteForm("SCUSER00C.SYS", "Inventario\r\n  Producto Compuesto\r\n");  // other indentation
  Run();
  EXPECT_EQ(ReadForm("FMASTER00.SYS"), after);
  EXPECT_EQ(ReadForm("SCUSER00A.SYS"), "Inventario\r\n    Producto Compuesto\r\n    Ensamblados");
  EXPECT_EQ(ReadForm("SCUSER00B.SYS"), "    Producto Compuesto\r\nOtra\r\n");
  EXPECT_EQ(ReadForm("SCUSER00C.SYS"), "Inventario\r\n  Producto Compuesto\r\n");
  // The second run finds the caption and writes nothing more.
  Run();
  EXPECT_EQ(ReadForm("FMASTER00.SYS"), after);
  EXPECT_EQ(ReadForm("SCUSER00A.SYS"), "Inventario\r\n    Producto Compuesto\r\n    Ensamblados");
}

// Inserting the caption into a read-only form raises ErrorHandles naming the file. The run stops
// at step 10 with the file unchanged.
TEST_F(FormasTest, AReadOnlyFormThatNeedsTheAssembliesCaptionEndsTheRun) {
  WriteForm("FMASTER00.SYS", "Inventario\r\n    Producto Compuesto\r\n");
  ::chmod(inst.Disk(Forms("FMASTER00.SYS")).c_str(), 0444);
  try {
    form.B_IniciarClick();
    FAIL() << "no error";
  } catch (const ErrorHandles& e) {
    EXPECT_NE(std::string(e.what()).find("FMASTER00.SYS"), std::string::npos) << e.what();
  }
  EXPECT_EQ(form.RunStep(), 10);
  EXPECT_EQ(ReadForm("FMASTER00.SYS"), "Inventario\r\n    Producto Compuesto\r\n");

  // Once the caption is there, the file is not written and its attribute
  // does no harm.
  ::chmod(inst.Disk(Forms("FMASTER00.SYS")).c_str(), 0644);
  // Here the caption is already present in lower case, so the presence check ignores letter case.
  WriteForm("FMASTER00.SYS", "Inventario\r\n    Producto Compuesto\r\n    ensamblados\r\n");
  ::chmod(inst.Disk(Forms("FMASTER00.SYS")).c_str(), 0444);
  Run();
  EXPECT_EQ(ReadForm("FMASTER00.SYS"), "Inventario\r\n    Producto Compuesto\r\n    ensamblados\r\n");
}

TEST_F(FormasTest, UnchangedLinesKeepEveryByte) {
  // Accented Windows-1252 letters, a lone LF, a lone CR, trailing blanks and
  // a control character survive the patches around them.
  const std::string before = W("Facturación \r\n  Descripción\n  Ñandú\r  1=1,1Año\x01\r\n  17=1,1é\r\n");
  WriteForm("FMASTER01.SYS", before);
  Run();
  EXPECT_EQ(ReadForm("FMASTER01.SYS"), before + W("  18=1,1Código Unico Asociado\r\n  19=1,0Histórico\r\n"));

  const std::string form04 =
      W("Señor\r\n\tConsumidor Final\r\nÁrea  \n  20=0,1Mensajeria de Texto\r\n  19=1,0Ok\r\n");
  WriteForm("FMASTER04.SYS", form04);
  Run();
  // The tab before the caption counts as indentation, so that line is replaced as well. Entry 20
  // is removed, and nothing is appended because 19 is now the last line.
  EXPECT_EQ(ReadForm("FMASTER04.SYS"), W("Señor\r\nNo Contribuyente\r\nÁrea  \n  19=1,0Ok\r\n"));
}

// A form that does not exist is neither created nor reported as an error.
TEST_F(FormasTest, MissingFormFilesAreSkipped) {
  Run();
  for (const char* name : {"FMASTER00.SYS", "FMASTER01.SYS", "FMASTER04.SYS"})
    EXPECT_FALSE(inst.Exists(Forms(name)));
}

// Forms 00 to 11 and 80 are copied from Rovalenti22/UsersConfig over the company's forms, even
// over read-only FMASTER03. Each exact SCUSERnn.SYS is deleted, and an absent one (05) is passed
// over. SCUSERnnPropia.SYS files stay.
TEST_F(FormasTest, StandardFormsReplaceTheFormsAndDropOnlyTheExactUserVariants) {
  std::vector<std::string> numbers;
  for (int i = 0; i <= 11; ++i) numbers.push_back(TwoDigits(i));
  numbers.push_back("80");
  for (const std::string& n : numbers) {
    inst.Write("Rovalenti22/UsersConfig/FMASTER" + n + ".SYS", "nueva " + n);
    WriteForm("FMASTER" + n + ".SYS", "vieja " + n);
    WriteForm("SCUSER" + n + ".SYS", "usuario " + n);
    WriteForm("SCUSER" + n + "Propia.SYS", "propia " + n);
  }
  ::chmod(inst.Disk(Forms("FMASTER03.SYS")).c_str(), 0444);
  inst.Remove(Forms("SCUSER05.SYS"));
  form.CheckClientes.ItemIndex = 0;
  Run();
  for (const std::string& n : numbers) {
    SCOPED_TRACE(n);
    EXPECT_EQ(ReadForm("FMASTER" + n + ".SYS"), "nueva " + n);
    EXPECT_FALSE(inst.Exists(Forms("SCUSER" + n + ".SYS")));
    EXPECT_EQ(ReadForm("SCUSER" + n + "Propia.SYS"), "propia " + n);
  }
}

// Files with the extensions .PFG, .cfr and .MFR, in any letter case, are copied into the company's
// Configr directory. The longer old Factura.PFG is replaced by exactly the new content. The
// company's own Propio.PFG stays, while the .txt file and the directory named like a .pfg file are
// not copied.
TEST_F(FormasTest, PrintFormatsOfTheThreeKindsAreCopied) {
  inst.Write("Rovalenti22/Configr/Factura.PFG", "pfg nuevo");
  inst.Write("Rovalenti22/Configr/Recibo.cfr", "cfr");
  inst.Write("Rovalenti22/Configr/Etiqueta.MFR", "mfr");
  inst.Write("Rovalenti22/Configr/Notas.txt", "txt");
  inst.MakeDir("Rovalenti22/Configr/Sub.pfg");
  inst.Write("Empre001/Configr/Factura.PFG", "pfg viejo y mas largo");
  inst.Write("Empre001/Configr/Propio.PFG", "propio");
  Run();
  EXPECT_EQ(inst.Read("Empre001/Configr/Factura.PFG"), "pfg nuevo");
  EXPECT_EQ(inst.Read("Empre001/Configr/Recibo.cfr"), "cfr");
  EXPECT_EQ(inst.Read("Empre001/Configr/Etiqueta.MFR"), "mfr");
  EXPECT_EQ(inst.Read("Empre001/Configr/Propio.PFG"), "propio");
  EXPECT_FALSE(inst.Exists("Empre001/Configr/Notas.txt"));
  EXPECT_FALSE(inst.Exists("Empre001/Configr/Sub.pfg"));
}

}  // namespace
}  // namespace vorlex::test
