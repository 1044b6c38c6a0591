// The item table rebuild that converts every cost record, the reconversion
// marker check and the company statistics reset.
#include "driver/Costos.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>

#include "access/bytecoding.h"
#include "driver/TablaDriver.h"
#include "driver/UnitRovalenti4.h"
#include "driver/VexorFileLibrary.h"
#include "engine/platform/osfile.h"
#include "engine/platform/oslocale.h"

namespace vorlex {

namespace {

// Item table, its working copy and its backups.
const std::string kSFixed = "SFixed";
const std::string kSFixedIva = "SFixedIva";
const std::string kSFixedOrigen = "SFixedOrigen";
const std::string kDat = ".DAT";
// Fields of the item table.
const std::string kFxCostos = "FX_COSTOS";
const std::string kFxEstadistica = "FX_ESTADISTICA";
const std::string kFxLastOperation = "FX_LASTOPERATION";
const std::string kFxTipo = "FX_TIPO";
// Items of this type carry a cost record.
constexpr std::string_view kTipoConCostos = "B";
// BLOBs carried into the rebuilt table are cut to this size.
constexpr int kBlobCopySize = 32767;
constexpr const char* kActualizandoCostos = "Actualizando Registros de Costos y Precios ...";

// Backup numbers are written with four digits.
constexpr const char* kBackupNumberFormat = "%4.4d";

// The reconversion marker: a file of 256-byte records whose first record is
// a text with a length byte; markers dated before the cut-off are removed.
constexpr const char* kMarcaReconversion = "kwConversion.Dat";
constexpr size_t kMarcaRecordSize = 256;
constexpr size_t kMarcaTextLength = kMarcaRecordSize - 1;
constexpr int kCorteAnio = 2018, kCorteMes = 1, kCorteDia = 1;

// Company registry and its statistics.
constexpr const char* kSEmpresas = "SEmpresas.Dat";
constexpr std::string_view kFeEstadisticas = "FE_ESTADISTICAS";

// Two-digit years fall in the hundred years that end this far ahead.
constexpr int kTwoDigitYearWindow = 50;
// The date scanner reads at most this value's digits plus one per number.
constexpr int kNumberDigitLimit = 1000;

TCostosTables& TablasDe(TUnitRovalenti4Form& form) {
  if (!form.CostosTables)
    throw ErrorHandles(
        Ansi("No se pueden abrir las tablas de la empresa: el componente de tablas no está disponible."));
  return *form.CostosTables;
}

bool TipoConCostos(const TVariant& tipo) {
  const std::string* text = std::get_if<std::string>(&tipo);
  return text && *text == kTipoConCostos;
}

// Step 3 of the rebuild: every item of source into destino, converted.
void ConvertirArticulos(TUnitRovalenti4Form& form, TCostosTable& source, TCostosTable& destino) {
  const int64_t count = source.RecordCount();
  // Plain fields travel as values; BLOBs other than the two carried below
  // and auto-increment fields (renumbered by the new table) do not.
  std::vector<TCostosField> campos;
  for (const TCostosField& f : source.Fields()) {
    if (f.DataType != ftAutoInc && !IsBlobFieldType(f.DataType)) campos.push_back(f);
  }
  int64_t n = 0;
  for (source.First(); !source.Eof(); source.Next()) {
    ++n;
    form.InitPanel(count > 0 ? static_cast<int>(n * 100 / count) : 100, 2, std::string());
    destino.Insert();
    for (const TCostosField& f : campos) destino.SetValue(f.Name, source.GetValue(f.Name));
    MoveBlobField(source, destino, kFxEstadistica, kBlobCopySize);
    MoveBlobField(source, destino, kFxLastOperation, kBlobCopySize);
    if (TipoConCostos(source.GetValue(kFxTipo))) MoveRegistroCostos(source, destino);
    destino.Post();
  }
}

// Step 4 of the rebuild: the table as it was becomes the backup and the
// rebuilt copy takes its name. failure is the message of an error of the
// conversion (empty when it went through); the run then ends with it, saying
// where the table as it was is kept.
void InstalarTablaConvertida(TCostosTables& tables, const std::string& data, const std::string& failure) {
  const std::string backup = GetUniqueFile(data, kSFixedOrigen);
  const std::string backupPath = data + backup;
  const std::string copiaPath = data + kSFixedIva + kDat;
  const std::string previo = failure.empty() ? std::string() : failure + "\n";

  try {
    tables.RenameTable(data, kSFixed, backup);
  } catch (const std::exception& e) {
    throw ErrorHandles(previo + "No se puede renombrar la tabla " + kSFixed + " como " + backup + ": " +
                       e.what() +
                       Ansi("\nLa tabla " + kSFixed + " no se modificó; la tabla convertida quedó en ") +
                       copiaPath + ".");
  }
  try {
    tables.RenameTable(data, kSFixedIva, kSFixed);
  } catch (const std::exception& e) {
    // Without its item table the company cannot work: the table as it was
    // goes back in place.
    std::string text =
        previo + "No se puede renombrar la tabla " + kSFixedIva + " como " + kSFixed + ": " + e.what();
    try {
      tables.RenameTable(data, backup, kSFixed);
      text +=
          Ansi("\nLa tabla " + kSFixed + " no se modificó; la tabla convertida quedó en ") + copiaPath + ".";
    } catch (const std::exception&) {
      text += Ansi("\nLa tabla " + kSFixed + " original quedó en ") + backupPath +
              Ansi(" y la tabla convertida en ") + copiaPath + ".";
    }
    throw ErrorHandles(text);
  }
  if (!failure.empty())
    throw ErrorHandles(failure + Ansi("\nLa tabla " + kSFixed +
                                      " contiene solo los artículos convertidos antes del error; la tabla "
                                      "original quedó guardada en ") +
                       backupPath + ".");
}

// Two product-style directory paths name the same directory on disk.
bool MismoDirectorio(const std::string& a, const std::string& b) {
  auto disk = [](const std::string& path) {
    std::string resolved = os::ResolvePath(os::IncludeTrailingBackslash(path));
    if (resolved.empty() || resolved.front() != '/') resolved = os::ResolvePath(os::GetCurrentDir()) + resolved;
    return std::filesystem::path(resolved).lexically_normal();
  };
  std::error_code ec;
  return disk(a) == disk(b) || std::filesystem::equivalent(disk(a), disk(b), ec);
}

int CurrentYear() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

// The marker's date; false when the file is short or its text is not a date.
bool LeerFechaReconversion(const std::string& marca, TDateTime& fecha) {
  os::File file;
  if (os::File::OpenExisting(marca, os::Access::Read, os::Share::Shared, file) != 0) return false;
  uint8_t record[kMarcaRecordSize];
  if (file.ReadAt(0, record, sizeof record) != static_cast<int64_t>(sizeof record)) return false;
  const std::string text = Trim(bytes::GetShortString(record, kMarcaTextLength));
  return TryStrToDate(ReplaceSeparador(text), fecha);
}

}  // namespace

// ---- records and BLOBs ------------------------------------------------------------------

void MoveRegistroCostos(TCostosTable& TableSource, TCostosTable& TableDestiny, const TRandomAllow& random) {
  const OldRegCostos old = DecodeOldRegCostos(TableSource.ReadBlob(kFxCostos, OldRegCostos::kSize));
  RegCostos record = RegCostosFromOld(old);
  WriteFixedCostos(record, random);
  TableDestiny.WriteBlob(kFxCostos, EncodeRegCostos(record));
}

void MoveBlobField(TCostosTable& TableSource, TCostosTable& TableDestiny, const std::string& SourceFieldName,
                   int SizeBlob) {
  const size_t size = SizeBlob > 0 ? static_cast<size_t>(SizeBlob) : 0;
  TableDestiny.WriteBlob(SourceFieldName, TableSource.ReadBlob(SourceFieldName, size));
}

std::string GetUniqueFile(const std::string& SourcePath, const std::string& SourceFileName) {
  for (int i = 1;; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, kBackupNumberFormat, i);
    std::string candidate = SourceFileName + number + kDat;
    if (!os::FileExists(SourcePath + candidate)) return candidate;
  }
}

// ---- the item table rebuild ----------------------------------------------------------------

void TUnitRovalenti4Form::UpdateFixed() {
  if (!ConfigAnterior) return;
  TCostosTables& tables = TablasDe(*this);
  const std::string data = os::IncludeTrailingBackslash(Dir(TDirField::Datos));

  // The working copy keeps the structure and indexes of the item table and
  // none of its records.
  tables.CopyTable(data, kSFixed + kDat, kSFixedIva + kDat);
  tables.EmptyTable(data, kSFixedIva);

  TPanelGuard panel(*this, kActualizandoCostos);
  std::string failure;
  {
    std::unique_ptr<TCostosTable> destino, source;
    try {
      destino = tables.Table(data, kSFixedIva);
      source = tables.Table(data, kSFixed + kDat);
      destino->Open();
      source->Open();
      ConvertirArticulos(*this, *source, *destino);
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = Ansi("Error desconocido al convertir los artículos.");
    }
    // Both close before the renames, also after an error; an error while
    // closing the rebuilt table means it may not hold what was written.
    for (TCostosTable* table : {destino.get(), source.get()}) {
      if (!table) continue;
      try {
        table->Close();
      } catch (const std::exception& e) {
        if (failure.empty()) failure = e.what();
      }
    }
  }
  InstalarTablaConvertida(tables, data, failure);
}

// ---- the reconversion marker ------------------------------------------------------------------

std::string ReplaceSeparador(const std::string& SourceSt) {
  const char separator = os::SystemDateSeparator();
  std::string out = SourceSt;
  for (char& c : out) {
    if (c < '0' || c > '9') c = separator;
  }
  return out;
}

bool TryStrToDate(std::string_view S, std::string_view ShortDateFormat, char DateSeparator, int CurrentYear,
                  TDateTime& Value) {
  enum class TOrder { DMY, MDY, YMD } order = TOrder::MDY;
  for (char c : ShortDateFormat) {
    const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (u == 'E' || u == 'Y') {
      order = TOrder::YMD;
    } else if (u == 'M') {
      order = TOrder::MDY;
    } else if (u == 'D') {
      order = TOrder::DMY;
    } else {
      continue;
    }
    break;
  }

  size_t pos = 0;
  auto skipBlanks = [&] {
    while (pos < S.size() && S[pos] == ' ') ++pos;
  };
  auto scanChar = [&](char c) {
    skipBlanks();
    if (pos < S.size() && S[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  };
  struct TNumber {
    int Value = 0;
    size_t Digits = 0;
  };
  auto scanNumber = [&](TNumber& n) {
    skipBlanks();
    const size_t start = pos;
    n.Value = 0;
    while (pos < S.size() && S[pos] >= '0' && S[pos] <= '9' && n.Value < kNumberDigitLimit) {
      n.Value = n.Value * 10 + (S[pos] - '0');
      ++pos;
    }
    n.Digits = pos - start;
    return n.Digits > 0;
  };

  TNumber n1, n2, n3;
  if (!(scanNumber(n1) && scanChar(DateSeparator) && scanNumber(n2))) return false;
  int year, month, day;
  if (scanChar(DateSeparator)) {
    if (!scanNumber(n3)) return false;
    size_t yearDigits;
    switch (order) {
      case TOrder::MDY:
        year = n3.Value, yearDigits = n3.Digits, month = n1.Value, day = n2.Value;
        break;
      case TOrder::DMY:
        year = n3.Value, yearDigits = n3.Digits, month = n2.Value, day = n1.Value;
        break;
      case TOrder::YMD:
      default:
        year = n1.Value, yearDigits = n1.Digits, month = n2.Value, day = n3.Value;
        break;
    }
    if (yearDigits <= 2) {
      const int centuryBase = CurrentYear - kTwoDigitYearWindow;
      year += centuryBase / 100 * 100;
      if (year < centuryBase) year += 100;
    }
  } else {
    year = CurrentYear;
    if (order == TOrder::DMY) {
      day = n1.Value, month = n2.Value;
    } else {
      month = n1.Value, day = n2.Value;
    }
  }
  scanChar(DateSeparator);
  skipBlanks();
  if (pos != S.size()) return false;
  return TryEncodeDate(year, month, day, Value);
}

bool TryStrToDate(std::string_view S, TDateTime& Value) {
  return TryStrToDate(S, os::SystemShortDateFormat(), os::SystemDateSeparator(), CurrentYear(), Value);
}

void TUnitRovalenti4Form::ChequearReconversion() {
  const std::string marca = os::IncludeTrailingBackslash(Dir(TDirField::Datos)) + kMarcaReconversion;
  if (!os::FileExists(marca)) return;
  TDateTime fecha, corte;
  if (!LeerFechaReconversion(marca, fecha)) return;
  if (!TryEncodeDate(kCorteAnio, kCorteMes, kCorteDia, corte)) return;
  if (fecha < corte) os::DeleteFile(marca);
}

// ---- company statistics ------------------------------------------------------------------------

void TUnitRovalenti4Form::ReiniciarEstadisticasEmpresa() {
  const std::string instalacion = os::IncludeTrailingBackslash(Dir(TDirField::Instalacion));
  if (!os::FileExists(instalacion + kSEmpresas)) return;
  // A client station run has just written the customisation record into the
  // "FE_ESTADISTICAS" of its own registry (ActualizarArchivoPersonalizacion);
  // when the installation is the station's own directory, that is this
  // registry, and cutting the field would throw the record away again.
  if (RadioGroup1.ItemIndex == 1 && MismoDirectorio(instalacion, os::GetCurrentDir())) return;

  std::unique_ptr<TTablaDriver> empresas = AbrirTabla(TSource, instalacion, kSEmpresas);
  TDataSet& registro = empresas->DataSet();
  // A registry without a company gets no empty record.
  if (registro.IsEmpty()) return;
  registro.Edit();
  empresas->WriteBlob(registro.FieldByName(kFeEstadisticas), TBytes());
  registro.Post();
}

}  // namespace vorlex
