// Company settings and document formats of a new version: the defaults of the
// system table "SSistema", the in-place patches of the document-form files,
// the replacement of the standard forms and the copy of the print formats.
#include <cstdint>
#include <optional>

#include "driver/FormasTexto.h"
#include "driver/TablaDriver.h"
#include "driver/UnitRovalenti4.h"
#include "driver/VexorLibrary.h"
#include "engine/platform/osfile.h"

namespace vorlex {

namespace {

constexpr const char* kTablaSistema = "SSistema";
// A company without this field comes from a version before the tax-discount
// settings; the structure reconciliation adds it.
constexpr const char* kCampoDctoIva = "MTO_DCTOIVA";

// Defaults of the settings a new version brings.
constexpr const char* kModoIvaInicial = "0";
constexpr int32_t kNumeracionInicial = 1;
constexpr const char* kTipoCostoInicial = "0";
constexpr double kPorcentEspecialInicial = 75;
constexpr const char* kPersonaJuridicaInicial = "1";
constexpr double kDctoIvaAnterior = 2.0;
constexpr double kTopeDctoIvaAnterior = 200000.0;
constexpr const char* kImpuestoAnterior = "I.V.A(%)";

// Form patches.
enum : uint8_t { kTipoAgregar = 0, kTipoReemplazar = 3, kTipoInsertar = 4, kTipoBorrar = 5 };
constexpr const char* kNoContribuyente = "No Contribuyente";
constexpr const char* kProductoCompuesto = "    Producto Compuesto";
constexpr const char* kEnsamblados = "    Ensamblados";
constexpr const char* kSangriaEntrada = "  ";

// Template sources, relative to the working directory.
constexpr const char* kPlantillaFormas = "Rovalenti22\\USERSCONFIG\\";
constexpr const char* kPlantillaFormatos = "Rovalenti22\\CONFIGR\\";

bool SameText(const std::string& a, const std::string& b) { return UpperCase(a) == UpperCase(b); }

// The entry number of a form line: the text before its first "=", trimmed,
// read as a whole number with an optional sign. None for a line without "="
// or whose text there is not such a number.
std::optional<int64_t> NumeroDeEntrada(const std::string& line) {
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return std::nullopt;
  const std::string text = Trim(line.substr(0, eq));
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  int64_t n = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    n = n * 10 + (text[i] - '0');
    if (n > INT32_MAX) return std::nullopt;
  }
  return negative ? -n : n;
}

// Position of the first line whose trimmed text is one of the two texts;
// letter case counts or not.
std::optional<size_t> BuscarLinea(const TFormaTexto& lines, const std::string& compare1,
                                  const std::string& compare2, bool ignoreCase) {
  for (size_t i = 0; i < lines.Count(); ++i) {
    const std::string text = Trim(lines[i]);
    if (ignoreCase ? (SameText(text, compare1) || SameText(text, compare2))
                   : (text == compare1 || text == compare2))
      return i;
  }
  return std::nullopt;
}

void QuitarAtributos(const std::string& path) { os::SetReadOnly(path, false); }

// One patch on one form file.
void BuildInventario(const std::string& SName, uint8_t Index, uint8_t Tipo, const std::string& Compare1,
                     const std::string& Compare2) {
  if (!os::FileExists(SName)) return;
  TFormaTexto lines = TFormaTexto::Load(SName);
  if (lines.Count() == 0) return;

  switch (Tipo) {
    case kTipoAgregar: {
      // Entries are numbered in order: the last one tells whether the new
      // entry is there already.
      const std::optional<int64_t> last = NumeroDeEntrada(lines[lines.Count() - 1]);
      if (!last || *last >= Index) return;
      QuitarAtributos(SName);
      lines.Add(kSangriaEntrada + Compare1);
      lines.Save(SName);
      break;
    }
    case kTipoReemplazar: {
      const std::optional<size_t> at = BuscarLinea(lines, Compare1, Compare2, false);
      if (!at) return;
      lines.Set(*at, kNoContribuyente);
      QuitarAtributos(SName);
      lines.Save(SName);
      break;
    }
    case kTipoInsertar: {
      std::optional<size_t> at;
      for (size_t i = 0; i < lines.Count() && !at; ++i)
        if (SameText(lines[i], kProductoCompuesto)) at = i;
      if (!at || *at == 0) return;
      // Only once: a file patched by an earlier update has the caption.
      if (*at + 1 < lines.Count() && SameText(lines[*at + 1], kEnsamblados)) return;
      // The file's attributes stay: a read-only form file ends the run here.
      lines.Insert(*at + 1, kEnsamblados);
      lines.Save(SName);
      break;
    }
    case kTipoBorrar: {
      const std::optional<size_t> at = BuscarLinea(lines, Compare1, Compare2, true);
      if (!at || *at == 0) return;
      QuitarAtributos(SName);
      lines.Delete(*at);
      lines.Save(SName);
      break;
    }
    default:
      break;
  }
}

}  // namespace

// ---- system settings --------------------------------------------------------------

void TUnitRovalenti4Form::UpdateConfiguracion(uint8_t STipo) {
  std::unique_ptr<TTablaDriver> tabla = AbrirTabla(TSource, Dir(TDirField::Datos), kTablaSistema);
  TDataSet& t = tabla->DataSet();
  if (STipo == 0) {
    ConfigAnterior = t.FindField(kCampoDctoIva) == nullptr;
  } else if (STipo == 1) {
    t.Edit();
    if (t.FieldByName("DECIMALES_CANTIDAD").AsInteger() == 0) {
      t.FieldByName("DECIMALES_CANTIDAD").SetAsInteger(t.FieldByName("DECIMALESXDEFECTO").AsInteger());
      t.FieldByName("MODO_IVA").SetAsString(kModoIvaInicial);
      t.FieldByName("NO_CONSECUTIVO").SetAsInteger(kNumeracionInicial);
      t.FieldByName("NO_RETENCIONPROVEEDOR").SetAsInteger(kNumeracionInicial);
      t.FieldByName("NO_RETENCIONESPECIAL").SetAsInteger(kNumeracionInicial);
    }
    if (t.FieldByName("TIPOCOSTO").AsString().empty())
      t.FieldByName("TIPOCOSTO").SetAsString(kTipoCostoInicial);
    if (t.FieldByName("PORCENT_ESPECIAL").AsFloat() == 0)
      t.FieldByName("PORCENT_ESPECIAL").SetAsFloat(kPorcentEspecialInicial);
    if (t.FieldByName("TIPO_PERSONAJURIDICA").AsString().empty())
      t.FieldByName("TIPO_PERSONAJURIDICA").SetAsString(kPersonaJuridicaInicial);
    if (t.FieldByName("NO_CAUSACION").AsInteger() == 0)
      t.FieldByName("NO_CAUSACION").SetAsInteger(kNumeracionInicial);
    if (ConfigAnterior) {
      t.FieldByName(kCampoDctoIva).SetAsFloat(kDctoIvaAnterior);
      t.FieldByName("MTO_TOPEDCTOIVA").SetAsFloat(kTopeDctoIvaAnterior);
      t.FieldByName("IMPUESTO1").SetAsString(kImpuestoAnterior);
    }
    t.Post();
  }
}

// ---- document forms -----------------------------------------------------------------

void TUnitRovalenti4Form::RebuildFormasInventario(uint8_t Index, uint8_t Tipo,
                                                  const std::string& ArchivoSource,
                                                  const std::string& ActiveNumero,
                                                  const std::string& Compare1, const std::string& Compare2) {
  const std::string formas = os::IncludeTrailingBackslash(Dir(TDirField::Formas));
  BuildInventario(formas + ArchivoSource, Index, Tipo, Compare1, Compare2);
  // The user variants of the same form get the same patch.
  for (const os::FindEntry& entry : os::FindFiles(formas + "SCUSER" + ActiveNumero + "*.SYS", false)) {
    ResultS = entry;
    BuildInventario(formas + entry.Name, Index, Tipo, Compare1, Compare2);
  }
}

void TUnitRovalenti4Form::CopiarFormatoDeConceptosBancos(const std::string& Ix) {
  const std::string formas = os::IncludeTrailingBackslash(Dir(TDirField::Formas));
  const std::string standard = "FMASTER" + Ix + ".SYS";
  CopyFileEmpresas(3, kPlantillaFormas, standard, formas + standard, false);
  // Without its user variant the new standard form applies; variants with a
  // longer name are the user's own forms and stay.
  const std::string variant = formas + "SCUSER" + Ix + ".SYS";
  if (os::FileExists(variant)) EraseFileUpdate(variant);
}

// ---- print formats --------------------------------------------------------------------

void TUnitRovalenti4Form::CopyVariablesFormatos(const std::string& FileExtension) {
  const std::string formatos = os::IncludeTrailingBackslash(Dir(TDirField::Formatos));
  for (const os::FindEntry& entry : os::FindFiles(std::string(kPlantillaFormatos) + FileExtension, false)) {
    ResultS = entry;
    CopyFileEmpresas(3, kPlantillaFormatos, entry.Name, formatos + entry.Name, false);
  }
}

}  // namespace vorlex
