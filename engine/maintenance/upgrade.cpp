// Upgrade of a table of an earlier format: the version check, the three
// conversions into new files, the exchange of the files and the final
// repair.
#include "engine/maintenance/upgrade.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/format/blobblocks.h"
#include "engine/format/coding.h"
#include "engine/cursor/datacursor.h"
#include "engine/errors/errors.h"
#include "engine/format/fielddefs.h"
#include "engine/format/headers.h"
#include "engine/format/indexdefs.h"
#include "engine/maintenance/createalter.h"
#include "engine/maintenance/oldformats.h"
#include "engine/maintenance/repair.h"
#include "engine/format/pages.h"
#include "engine/platform/osfile.h"
#include "engine/format/recordcodec.h"
#include "engine/format/records.h"
#include "engine/storage/datadirectory.h"
#include "engine/storage/dataengine.h"
#include "engine/storage/datasession.h"
#include "engine/storage/enginefile.h"
#include "engine/storage/pendingops.h"
#include "engine/errors/vorlexerr.h"

namespace vorlex {

using namespace coding;

namespace {

// Inside a BLOB field's value: the first block number, then the signature.
// Decimal places the old 8-byte fixed-point BCD values carry.
constexpr uint8_t kOldBCDDecimals = 4;
// The data file is written in pieces of about this size.
constexpr size_t kWriteChunk = 65536;
// Every table file starts with the stamp, four reserved bytes, the version
// and (from the current version on) the 16-byte signature.
constexpr size_t kSignatureEnd = hdr::kFileSignature + 16;

template <class TAction>
void Quietly(TAction&& action) noexcept {
  try {
    action();
  } catch (...) {
  }
}

// The current local date and time, as the started and completed lines show
// it.
std::string LocalDateTime() {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::string CurrentVersionText() { return VersionToStr(VERSION_NUMBER); }

std::string UpgradedTail() { return " upgraded to latest table version " + CurrentVersionText(); }

// A file of the table, or a new one, whose errors name the table.
class TUpgradeFile final : public TEngineFile {
 public:
  TUpgradeFile(TDataEngine& engine, bool inMemory, std::string fileName, const TErrorInfo& names)
      : TEngineFile(engine), FTableName(names.TableName), FDatabaseName(names.DatabaseName) {
    FInMemory = inMemory;
    FFileName = std::move(fileName);
  }
  ~TUpgradeFile() override { Quietly([&] { CloseFile(); }); }
  TUpgradeFile(const TUpgradeFile&) = delete;
  TUpgradeFile& operator=(const TUpgradeFile&) = delete;

  std::string GetProperFileName() const override { return FTableName; }
  std::string GetErrorDatabaseName() const override { return FDatabaseName; }

 private:
  std::string FTableName;
  std::string FDatabaseName;
};

// What the old-format reader reads through: an open file of the table.
class TOldTableFile final : public TOldFile {
 public:
  explicit TOldTableFile(TEngineFile& file) : FFile(file) {}
  int64_t Size() override { return FFile.GetSize(); }
  int64_t ReadAt(int64_t offset, void* buffer, size_t count) override {
    return FFile.ReadAt(offset, buffer, static_cast<int64_t>(count), true);
  }

 private:
  TEngineFile& FFile;
};

// One new file of the upgrade, written front to back under a temporary
// name. Unless it was handed over it is removed again when the object goes.
class TNewFile {
 public:
  TNewFile(TDataEngine& engine, bool inMemory, std::string fileName, const TErrorInfo& names)
      : FEngine(engine), FInMemory(inMemory), FFile(engine, inMemory, std::move(fileName), names) {}
  ~TNewFile() { Discard(); }
  TNewFile(const TNewFile&) = delete;
  TNewFile& operator=(const TNewFile&) = delete;

  const std::string& Name() const { return FFile.FFileName; }

  void Create() {
    FFile.CreateFile();
    FExists = true;
  }
  void Append(const uint8_t* bytes, size_t count) {
    FPending.insert(FPending.end(), bytes, bytes + count);
    if (FPending.size() >= kWriteChunk) WritePending();
  }
  void Append(const std::vector<uint8_t>& bytes) { Append(bytes.data(), bytes.size()); }
  // Rewrites bytes written before.
  void WriteAt(int64_t position, const std::vector<uint8_t>& bytes) {
    WritePending();
    FFile.WriteAt(position, bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  // Everything reaches the file and the file is closed.
  void Complete() {
    WritePending();
    FFile.Flush();
    FFile.CloseFile();
  }
  // The (closed) file now has another name.
  void Renamed(std::string newName) { FFile.FFileName = std::move(newName); }
  // The file belongs to the table now.
  void HandOver() { FExists = false; }
  void Discard() noexcept {
    Quietly([&] { FFile.CloseFile(); });
    if (FExists) Quietly([&] { FEngine.DeleteFile(FFile.FFileName, FInMemory); });
    FExists = false;
  }

 private:
  void WritePending() {
    if (FPending.empty()) return;
    FFile.Write(FPending.data(), static_cast<int64_t>(FPending.size()));
    FPending.clear();
  }

  TDataEngine& FEngine;
  bool FInMemory;
  TUpgradeFile FFile;
  bool FExists = false;
  std::vector<uint8_t> FPending;
};

// How the value of one field moves from the old record to the new one.
enum class TValueMove : uint8_t {
  Copy,            // null byte and value unchanged
  AutoInc,         // marked not null, value copied
  BlobOffset,      // versions below 4: byte offset to block number, signature given
  BlobReference,   // version 4: block part from byte offset to block number
  BCDFixedPoint,   // versions below 5: 8-byte fixed point to the current form
};

struct TFieldMove {
  uint16_t OldOffset = 0;
  uint32_t OldSize = 0;
  // The field in the new layout.
  const TFieldDefinition* NewField = nullptr;
  TValueMove Move = TValueMove::Copy;
  // BLOB fields: the position among the table's BLOB fields, from 1.
  int32_t BlobOrdinal = 0;
};

class TTableUpgrade {
 public:
  TTableUpgrade(TDataCursor& cursor, const TRepairCallbacks& callbacks)
      : FCursor(cursor),
        FDirectory(cursor.GetDataDirectory()),
        FSession(cursor.GetSession()),
        FEngine(FSession.FDataEngine),
        FCallbacks(callbacks),
        FInMemory(FDirectory.FInMemory) {}

  void Run(bool sendProgress, bool sendLog);

 private:
  [[noreturn]] void Raise(uint16_t code) const { FEngine.RaiseError(code, FNames); }
  void Log(const std::string& line) {
    if (FCallbacks.Log) FCallbacks.Log(FCallbacks.LogClientData, line);
  }
  void StartStep(const std::string& step);
  void StepProgress(int64_t done, int64_t total);
  void EndStep();

  void CheckPreconditions();
  // The index and BLOB files of an earlier table, when there, are of its
  // version (12036 otherwise).
  void CheckCompanionVersions();
  // The old files, opened exclusively (the index and BLOB files when they
  // exist), and the reader over them.
  void OpenOldFiles();
  void CloseOldFiles();
  // A file of the new table, built beside the old one under the hidden name
  // of a replacement (pendingops.h).
  std::unique_ptr<TNewFile> NewTableFile(const std::string& extension);

  void UpgradeDataFile();
  std::vector<TFieldDefinition> ConvertFieldDefinitions();
  void ConvertRecord(const TOldRecordSlot& slot, std::vector<uint8_t>& out) const;
  void UpgradeIndexFile();
  TIndexDefinition ConvertIndexDefinition(const TOldIndexDefinition& old) const;
  void UpgradeBlobFile();
  void RepackBlobChain(int32_t first, std::vector<bool>& claimed);
  // Repairs the new table and puts it in the old one's place.
  void CompleteNewTable(bool sendProgress, bool sendLog);

  TDataCursor& FCursor;
  TDataDirectory& FDirectory;
  TDataSession& FSession;
  TDataEngine& FEngine;
  TRepairCallbacks FCallbacks;
  const bool FInMemory;
  std::string FTableName;
  TErrorInfo FNames;

  std::unique_ptr<TUpgradeFile> FOldData;
  std::unique_ptr<TUpgradeFile> FOldIndex;
  std::unique_ptr<TUpgradeFile> FOldBlob;
  std::unique_ptr<TOldTableReader> FReader;
  TOldDataHeader FOldHeader;
  uint8_t FVersion = 0;

  std::vector<TFieldDefinition> FFields;
  std::vector<TFieldMove> FMoves;
  uint16_t FRecordLength = 0;
  int32_t FNewBlockSize = 0;
  // The first blocks of the chains the records name (in slot order), with
  // the signature each record gives its chain. They are needed when the
  // blocks grow (the values are spread anew over their blocks) and below
  // version 4 (the chains get the signatures the records were given).
  struct TChainStart {
    int32_t FirstBlock = 0;
    int32_t Signature = 0;
  };
  bool FRepackBlobs = false;
  bool FSignChains = false;
  std::vector<TChainStart> FChainStarts;
  // The signature of the chain starting at a block, 0 for none.
  int32_t ChainSignature(int32_t block) const;

  std::unique_ptr<TNewFile> FNewData;
  std::unique_ptr<TNewFile> FNewIndex;
  std::unique_ptr<TNewFile> FNewBlob;

  TStepProgress FProgress{FCallbacks, FSession};
};

// ---- progress ---------------------------------------------------------------------------------

void TTableUpgrade::StartStep(const std::string& step) { FProgress.Start(step); }

void TTableUpgrade::StepProgress(int64_t done, int64_t total) { FProgress.Advance(done, total); }

void TTableUpgrade::EndStep() { FProgress.End(); }

// ---- the whole call ---------------------------------------------------------------------------

void TTableUpgrade::Run(bool sendProgress, bool sendLog) {
  CheckPreconditions();
  InstallTableRecovery(FEngine);
  FTableName = FCursor.ErrorTableName();
  FNames = {.TableName = FTableName, .DatabaseName = FDirectory.GetDatabaseName()};
  // An earlier upgrade that stopped while its new table took the old one's
  // place is completed first; one that stopped while building it left only
  // that table, which goes.
  SettleIntent(FDirectory, FCursor.GetTableName(), FTableName);
  RemoveLeftovers(FDirectory, FCursor.GetTableName());

  // The version check reads only the start of the data file.
  FOldData = std::make_unique<TUpgradeFile>(
      FEngine, FInMemory, FDirectory.GetTableFileName(FCursor.GetTableName(), FEngine.FDataExtension), FNames);
  FOldData->FExclusive = true;
  FOldData->FReadOnly = true;
  FOldData->OpenFile();
  // Only a table of a known version is left alone or upgraded; a file that
  // is none of them is refused (12036) before anything is written or
  // logged. A table of the current or a later version carries the engine's
  // signature after its version; an earlier one carries no signature, and
  // its data header must agree with itself and the file.
  const int64_t size = FOldData->GetSize();
  if (size < static_cast<int64_t>(kSignatureEnd)) Raise(VORLEX_BADSIGNATURE);
  uint8_t header[OLD_DATA_HEADER_SIZE] = {};
  FOldData->ReadAt(0, header, std::min<int64_t>(size, static_cast<int64_t>(sizeof header)));
  FVersion = header[hdr::kVersionNum];
  if (FVersion >= VERSION_NUMBER) {
    TMD5Digest signature;
    std::memcpy(signature.Bytes.data(), header + hdr::kFileSignature, signature.Bytes.size());
    if (signature != FEngine.GetSignatureDigest() && signature != FEngine.GetDefaultSignatureDigest())
      Raise(VORLEX_BADSIGNATURE);
    if (FVersion == VERSION_NUMBER) {
      Log(FTableName + " is already at the highest table version of " + CurrentVersionText() +
          ", upgrade aborted");
    } else {
      Log(FTableName + " is already at a higher table version then the current engine version, upgrade aborted");
    }
    return;
  }
  if (size < static_cast<int64_t>(OLD_DATA_HEADER_SIZE) || !LooksLikeOldDataHeader(header, size))
    Raise(VORLEX_BADSIGNATURE);
  FOldHeader = DecodeOldDataHeader(header);
  CheckCompanionVersions();
  Log("Upgrade of table " + FTableName + " to version " + CurrentVersionText() + " started at " + LocalDateTime());

  // The password of an encrypted old table was scrambled with the old
  // format's constants, which this engine does not have: such a table
  // cannot be read, and nothing is written.
  if (FOldHeader.Encrypted) Raise(VORLEX_NOTSUFFTABLERIGHTS);

  OpenOldFiles();
  UpgradeDataFile();
  if (FOldIndex) UpgradeIndexFile();
  if (FOldHeader.BlobFieldCount > 0) UpgradeBlobFile();
  CloseOldFiles();
  CompleteNewTable(sendProgress, sendLog);
  Log("Upgrade of table " + FTableName + " to version " + CurrentVersionText() + " completed at " +
      LocalDateTime());
}

void TTableUpgrade::CheckPreconditions() {
  CheckTransaction(FCursor);
  CheckNotOpen(FCursor);
  CheckExclusive(FCursor);
  CheckNotReadOnly(FCursor);
}

void TTableUpgrade::CheckCompanionVersions() {
  const std::string& name = FCursor.GetTableName();
  std::vector<std::string> extensions{FEngine.FIndexExtension};
  if (FOldHeader.BlobFieldCount > 0) extensions.push_back(FEngine.FBlobExtension);
  for (const std::string& extension : extensions) {
    std::string fileName = FDirectory.GetTableFileName(name, extension);
    if (!FEngine.FileExists(fileName, FInMemory)) continue;
    TUpgradeFile file(FEngine, FInMemory, std::move(fileName), FNames);
    file.FExclusive = true;
    file.FReadOnly = true;
    file.OpenFile();
    // The index and BLOB files of a table carry its version at the same
    // place as its data file.
    uint8_t start[hdr::kVersionNum + 1] = {};
    if (file.GetSize() < static_cast<int64_t>(sizeof start)) Raise(VORLEX_BADSIGNATURE);
    file.ReadAt(0, start, sizeof start);
    if (start[hdr::kVersionNum] != FVersion) Raise(VORLEX_BADSIGNATURE);
  }
}

void TTableUpgrade::OpenOldFiles() {
  const std::string& name = FCursor.GetTableName();
  auto openIfPresent = [&](const std::string& extension) -> std::unique_ptr<TUpgradeFile> {
    std::string fileName = FDirectory.GetTableFileName(name, extension);
    if (!FEngine.FileExists(fileName, FInMemory)) return nullptr;
    auto file = std::make_unique<TUpgradeFile>(FEngine, FInMemory, std::move(fileName), FNames);
    file->FExclusive = true;
    file->FReadOnly = true;
    file->OpenFile();
    return file;
  };
  FOldIndex = openIfPresent(FEngine.FIndexExtension);
  if (FOldHeader.BlobFieldCount > 0) FOldBlob = openIfPresent(FEngine.FBlobExtension);
  FReader = std::make_unique<TOldTableReader>(
      std::make_unique<TOldTableFile>(*FOldData), FOldIndex ? std::make_unique<TOldTableFile>(*FOldIndex) : nullptr,
      FOldBlob ? std::make_unique<TOldTableFile>(*FOldBlob) : nullptr, FTableName, FDirectory.GetDatabaseName());
}

void TTableUpgrade::CloseOldFiles() {
  FReader.reset();
  if (FOldBlob) FOldBlob->CloseFile();
  if (FOldIndex) FOldIndex->CloseFile();
  FOldData->CloseFile();
}

std::unique_ptr<TNewFile> TTableUpgrade::NewTableFile(const std::string& extension) {
  const std::string name = ReplacementTableName(TableKey(FCursor.GetTableName(), FEngine.FDataExtension));
  auto file = std::make_unique<TNewFile>(FEngine, FInMemory, FDirectory.GetTableFileName(name, extension), FNames);
  file->Create();
  return file;
}

// ---- stage 1: the data file -------------------------------------------------------------------

std::vector<TFieldDefinition> TTableUpgrade::ConvertFieldDefinitions() {
  const std::vector<TOldFieldDefinition>& oldFields = FReader->Fields();
  // Texts of versions below 5 are in the formats of the table's locale.
  const TOldLocaleFormats formats = FReader->LocaleFormats();
  std::vector<TFieldDefinition> fields;
  fields.reserve(oldFields.size());
  StartStep(STEP_UPGRADE_FIELDS + FTableName);
  for (size_t i = 0; i < oldFields.size(); ++i) {
    const TOldFieldDefinition& old = oldFields[i];
    TFieldDefinition d;
    d.FieldNum = old.FieldNum;
    d.FieldName = old.FieldName.substr(0, MAX_FIELDNAME_SIZE);
    d.Description = old.Description;
    d.DataType = old.DataType;
    d.SubType = old.SubType;
    d.Length = old.Length;
    d.Decimals = old.Decimals;
    d.Required = old.Required;
    d.Minimum = old.Minimum;
    d.Maximum = old.Maximum;
    d.Default = old.Default;
    // Case folding arrived with version 4.
    d.CharCase = FVersion >= 4 ? old.CharCase : NO_CHANGE;
    d.Compression = NO_COMPRESSION;
    if (d.DataType == TYPE_BLOB && d.SubType != 0 && d.SubType != SUBTYPE_MEMO && d.SubType != SUBTYPE_GRAPHIC) {
      d.SubType = 0;
    }
    if (FVersion < LAST_OLD_VERSION) {
      // A text that cannot be read in the locale's formats stays as it is;
      // the repair reports it and clears it.
      for (std::string* text : {&d.Default, &d.Minimum, &d.Maximum}) {
        std::string standard;
        if (OldLocaleTextToStandard(d.DataType, *text, formats, standard)) *text = standard;
      }
    }
    if (SameFieldName(d.FieldName, "RecordID") || SameFieldName(d.FieldName, "RecordHash")) {
      const std::string newName = ("_" + d.FieldName).substr(0, MAX_FIELDNAME_SIZE);
      Log("Field name '" + old.FieldName + "' is a reserved field name and has been changed to '" + newName + "'");
      d.FieldName = newName;
    }
    UpdateFieldSize(d);
    UpdateFieldDecimals(d);
    fields.push_back(std::move(d));
    StepProgress(static_cast<int64_t>(i) + 1, static_cast<int64_t>(oldFields.size()));
  }
  EndStep();
  return fields;
}

void TTableUpgrade::UpgradeDataFile() {
  const std::vector<TOldFieldDefinition>& oldFields = FReader->Fields();
  FFields = ConvertFieldDefinitions();

  // The new layout: offsets from the end of the record header, each field
  // its null-indicator byte and its value, the length raised to a multiple
  // of 8.
  const TRecordLayout layout = LayoutFields(FFields);
  int32_t blobOrdinal = 0;
  FMoves.clear();
  for (size_t i = 0; i < FFields.size(); ++i) {
    const TFieldDefinition& d = FFields[i];
    TFieldMove move;
    move.OldOffset = oldFields[i].Offset;
    move.OldSize = FReader->FieldDataSize(i);
    move.NewField = &d;
    if (d.DataType == TYPE_INT32 && d.SubType == SUBTYPE_AUTOINC) {
      move.Move = TValueMove::AutoInc;
    } else if (d.DataType == TYPE_BLOB) {
      move.BlobOrdinal = ++blobOrdinal;
      if (FVersion < 4) {
        move.Move = TValueMove::BlobOffset;
      } else if (FVersion == 4) {
        move.Move = TValueMove::BlobReference;
      }
    } else if (d.DataType == TYPE_BCD && FVersion < LAST_OLD_VERSION) {
      move.Move = TValueMove::BCDFixedPoint;
    }
    FMoves.push_back(move);
  }
  // What the current format cannot hold is refused before anything is
  // written.
  if (!layout.Fits()) Raise(VORLEX_RECTOOBIG);
  if (static_cast<size_t>(blobOrdinal) > MAX_NUM_BLOBS) Raise(VORLEX_BLOBLIMIT);
  FRecordLength = static_cast<uint16_t>(layout.RecordLength());
  // Blocks are rewritten in the new size, so a size earlier formats allowed
  // below the current minimum simply grows.
  FNewBlockSize = std::clamp(RoundUpToMultipleOf8(std::max(FOldHeader.BlobBlockSize, 0)), MIN_BLOCK_SIZE,
                             MAX_BLOCK_SIZE);
  FRepackBlobs = blobOrdinal > 0 && FNewBlockSize != FOldHeader.BlobBlockSize;
  FSignChains = blobOrdinal > 0 && FVersion < 4;

  const int32_t slots = FReader->SlotCount();
  TDataHeader h;
  h.UpdateStamp = FOldHeader.UpdateStamp;
  h.VersionNum = VERSION_NUMBER;
  h.FileSignature = FEngine.GetSignatureDigest();
  h.NextFreeRecord = FOldHeader.NextFreeRecord;
  h.NextEndingRecord = FOldHeader.NextEndingRecord;
  h.LastRecordID = FOldHeader.LastRecordID;
  h.LastAutoIncID = FOldHeader.LastRecordID;
  // The repair counts the live records.
  h.RecordCount = 0;
  h.RecordLength = FRecordLength;
  h.FieldCount = static_cast<uint16_t>(FFields.size());
  h.BlobFieldCount = static_cast<uint16_t>(blobOrdinal);
  h.BlobBlockSize = FNewBlockSize;
  if (FVersion < 4) {
    // Every BLOB reference gets the signature of its slot and field.
    const int64_t last = static_cast<int64_t>(FOldHeader.BlobFieldCount) * slots;
    h.LastBlobSignature = static_cast<int32_t>(std::min<int64_t>(last, std::numeric_limits<int32_t>::max()));
  } else {
    h.LastBlobSignature = FOldHeader.LastBlobSignature;
  }
  h.IndexPageSize = static_cast<int32_t>(DEFAULT_PAGE_SIZE);
  h.LastUpdated = FOldHeader.LastUpdated;
  h.Description = FOldHeader.Description;
  h.Encrypted = false;
  h.LocaleID = static_cast<int32_t>(FReader->LocaleID());
  h.UserMajorVersion = FOldHeader.UserMajorVersion;
  h.UserMinorVersion = FOldHeader.UserMinorVersion;

  FNewData = NewTableFile(FEngine.FDataExtension);
  std::vector<uint8_t> bytes(HEADER_SIZE, 0);
  EncodeDataHeader(h, bytes.data());
  FNewData->Append(bytes);
  bytes.assign(FIELD_DEFINITION_SIZE, 0);
  for (const TFieldDefinition& d : FFields) {
    EncodeFieldDefinition(d, bytes.data());
    FNewData->Append(bytes);
  }
  Log("Field definitions of " + FTableName + UpgradedTail());

  StartStep(STEP_UPGRADE_RECORDS + FTableName);
  std::vector<uint8_t> record(FRecordLength, 0);
  for (int32_t number = 1; number <= slots; ++number) {
    ConvertRecord(FReader->ReadSlot(number), record);
    FNewData->Append(record);
    if (FRepackBlobs || FSignChains) {
      // Deleted records keep their chains too, for the next record stored
      // in their slot.
      for (const TFieldMove& move : FMoves) {
        if (move.BlobOrdinal == 0) continue;
        const TBlobReference reference =
            DecodeBlobReference(FieldValueArea(std::span<const uint8_t>(record), *move.NewField, FTableName).data());
        if (reference.BlockNumber > 0) FChainStarts.push_back({reference.BlockNumber, reference.Signature});
      }
    }
    StepProgress(number, slots);
  }
  EndStep();
  FNewData->Complete();
  Log(std::to_string(slots) + " records of " + FTableName + UpgradedTail());
}

void TTableUpgrade::ConvertRecord(const TOldRecordSlot& slot, std::vector<uint8_t>& out) const {
  std::fill(out.begin(), out.end(), 0);
  // Delete flag, next free or own slot number and identifier keep their
  // places; the delete flag is the status byte.
  std::memcpy(out.data(), slot.Bytes.data(), OLD_RECORD_HEADER_SIZE);
  const int32_t blobFields = FOldHeader.BlobFieldCount;
  const std::span<uint8_t> bytes(out);
  for (const TFieldMove& move : FMoves) {
    const TFieldDefinition& field = *move.NewField;
    const uint8_t* from = slot.Bytes.data() + move.OldOffset;
    const uint8_t* oldValue = from + 1;
    const std::span<uint8_t> area = FieldValueArea(bytes, field, FTableName);
    const size_t carried = std::min<size_t>(move.OldSize, area.size());
    SetFieldIndicator(bytes, field, from[0], FTableName);
    switch (move.Move) {
      case TValueMove::Copy:
        std::memcpy(area.data(), oldValue, carried);
        break;
      case TValueMove::AutoInc:
        SetFieldIndicator(bytes, field, 1, FTableName);
        std::memcpy(area.data(), oldValue, carried);
        break;
      case TValueMove::BlobOffset: {
        // Versions below 4 had no signatures: each reference gets one of its
        // own from its slot and field, and its chain the same one in the
        // BLOB stage, so that the chain belongs to the record even for a
        // repair that adopts no chains. One that would not fit gets none,
        // and the repair hands it a new one.
        const int64_t signature = static_cast<int64_t>(slot.SlotNumber - 1) * blobFields + move.BlobOrdinal;
        EncodeBlobReference(
            {OldBlobOffsetToBlockNumber(GetI32(oldValue), FOldHeader.BlobBlockSize),
             signature <= std::numeric_limits<int32_t>::max() ? static_cast<int32_t>(signature) : 0},
            area.data());
        break;
      }
      case TValueMove::BlobReference: {
        const TBlobReference old = DecodeBlobReference(oldValue);
        EncodeBlobReference({OldBlobOffsetToBlockNumber(old.BlockNumber, FOldHeader.BlobBlockSize), old.Signature},
                            area.data());
        break;
      }
      case TValueMove::BCDFixedPoint:
        // A null value keeps a zero area, as the engine stores nulls.
        if (from[0] != 0) CurrencyToBCD(GetI64(oldValue), kOldBCDDecimals, area.data());
        break;
    }
  }
  SetRecordHash(bytes, CalcRecordHash(bytes, FFields));
}

// ---- stage 2: the index file ------------------------------------------------------------------

TIndexDefinition TTableUpgrade::ConvertIndexDefinition(const TOldIndexDefinition& old) const {
  TIndexDefinition d;
  d.IndexName = old.IndexName.substr(0, MAX_INDEXNAME_SIZE);
  d.KeySize = old.KeySize;
  d.KeyDescending = old.KeyDescending;
  d.KeyCaseInsensitive = old.KeyCaseInsensitive;
  d.KeyUnique = old.KeyUnique;
  d.KeyCompressionType = FVersion < 3 ? NO_COMPRESS : old.KeyCompressionType;
  d.KeyFieldCount = old.KeyFieldCount;
  for (size_t k = 0; k < OLD_MAX_KEY_FIELDS; ++k) d.KeyFields[k] = old.KeyFields[k];
  // The old formats knew only the index's direction: every key field
  // follows it.
  if (old.KeyDescending) {
    for (size_t k = 0; k < std::min<size_t>(old.KeyFieldCount, OLD_MAX_KEY_FIELDS); ++k) {
      d.KeyDescendingFields[k] = true;
    }
  }
  return d;
}

void TTableUpgrade::UpgradeIndexFile() {
  const TOldIndexHeader& old = FReader->IndexHeader();

  std::array<TIndexDefinition, INDEX_SLOT_COUNT> defs{};
  StartStep(STEP_UPGRADE_INDEXES + FTableName);
  // A version 3 to 5 table without a primary key says so; an entry without
  // key fields means the same. Either way the primary index is the
  // automatic one on the record identifier. The primary index has no name.
  if ((FVersion >= 3 && old.NoPrimaryIndex) || old.Indexes[0].KeyFieldCount == 0) {
    defs[0] = MakeAutoPrimaryIndexDefinition();
  } else {
    defs[0] = ConvertIndexDefinition(old.Indexes[0]);
    defs[0].IndexName.clear();
  }
  for (uint8_t pos = 1; pos <= old.IndexCount; ++pos) {
    defs[pos] = ConvertIndexDefinition(old.Indexes[pos]);
    StepProgress(pos, old.IndexCount);
  }

  // The full-text descriptor. Version 5 had a full-text index whose fields
  // and pages are carried over; earlier versions had none.
  TIndexDefinition& text = defs[TEXT_INDEX_POS];
  text.IndexName = TEXT_INDEX_NAME;
  text.KeySize = TEXT_KEY_SIZE;
  text.KeyCompressionType = BOTH_COMPRESS;
  text.NoKeyStatistics = true;
  std::vector<std::vector<uint8_t>> textPages;
  if (FVersion == LAST_OLD_VERSION) {
    const TOldIndexDefinition& oldText = old.Indexes[OLD_TEXT_INDEX_ENTRY];
    text.KeyFieldCount = oldText.KeyFieldCount;
    for (size_t k = 0; k < OLD_MAX_KEY_FIELDS; ++k) text.KeyFields[k] = oldText.KeyFields[k];
    textPages = FReader->ReadTextIndexPages();
  }
  EndStep();

  TIndexHeader h;
  h.UpdateStamp = old.UpdateStamp;
  h.VersionNum = VERSION_NUMBER;
  h.FileSignature = FEngine.GetSignatureDigest();
  h.NextFreePage = 0;
  h.NextEndingPage = static_cast<int32_t>(textPages.size()) + 1;
  h.IndexCount = old.IndexCount;
  // The copied pages keep the order of the old chain from its root: the
  // root is page 1.
  h.RootPages[TEXT_INDEX_POS] = textPages.empty() ? 0 : 1;
  Log("Index definitions of " + FTableName + UpgradedTail());

  FNewIndex = NewTableFile(FEngine.FIndexExtension);
  std::vector<uint8_t> bytes(HEADER_SIZE, 0);
  EncodeIndexHeader(h, bytes.data());
  FNewIndex->Append(bytes);
  bytes.assign(INDEX_DEFINITION_SIZE, 0);
  for (const TIndexDefinition& d : defs) {
    EncodeIndexDefinition(d, bytes.data());
    FNewIndex->Append(bytes);
  }
  // Page n lies at INDEX_PAGES_OFFSET + (n - 1) * 4096; the links between
  // the pages name their new numbers.
  for (size_t n = 1; n <= textPages.size(); ++n) {
    std::vector<uint8_t>& page = textPages[n - 1];
    page.resize(DEFAULT_PAGE_SIZE, 0);
    PutI32(page.data() + phdr::kLeftNumber, static_cast<int32_t>(n - 1));
    PutI32(page.data() + phdr::kRightNumber, n < textPages.size() ? static_cast<int32_t>(n + 1) : 0);
    FNewIndex->Append(page);
  }
  FNewIndex->Complete();
}

// ---- stage 3: the BLOB file -------------------------------------------------------------------

void TTableUpgrade::UpgradeBlobFile() {
  // A table with BLOB fields whose BLOB file is missing cannot be carried
  // over without losing its values: the reader refuses it.
  const TOldBlobHeader& old = FReader->BlobHeader();
  const int32_t blocks = FReader->BlobBlockCount();

  TBlobHeader h;
  h.UpdateStamp = old.UpdateStamp;
  h.VersionNum = VERSION_NUMBER;
  h.FileSignature = FEngine.GetSignatureDigest();
  h.NextFreeBlock = FReader->BlobNextFreeBlock();
  h.NextEndingBlock = FReader->BlobNextEndingBlock();
  Log("BLOB header of " + FTableName + UpgradedTail());

  FNewBlob = NewTableFile(FEngine.FBlobExtension);
  std::vector<uint8_t> bytes(HEADER_SIZE, 0);
  EncodeBlobHeader(h, bytes.data());
  FNewBlob->Append(bytes);

  // A block that two records name belongs to the first of them; the
  // repair settles the other.
  std::stable_sort(FChainStarts.begin(), FChainStarts.end(),
                   [](const TChainStart& a, const TChainStart& b) { return a.FirstBlock < b.FirstBlock; });
  FChainStarts.erase(std::unique(FChainStarts.begin(), FChainStarts.end(),
                                 [](const TChainStart& a, const TChainStart& b) { return a.FirstBlock == b.FirstBlock; }),
                     FChainStarts.end());

  StartStep(STEP_UPGRADE_BLOBS + FTableName);
  for (int32_t number = 1; number <= blocks; ++number) {
    const TOldBlobBlock block = FReader->ReadBlobBlock(number);
    bytes.assign(static_cast<size_t>(FNewBlockSize), 0);
    std::memcpy(bytes.data(), block.Bytes.data(), std::min(block.Bytes.size(), bytes.size()));
    TBlockHeader header = block.Header;
    header.PrevNumber = block.PrevBlock;
    header.NextNumber = block.NextBlock;
    if (FSignChains) {
      if (const int32_t signature = ChainSignature(number); signature != 0) header.Signature = signature;
    }
    EncodeBlockHeader(header, bytes.data());
    FNewBlob->Append(bytes);
    StepProgress(number, blocks);
  }
  if (FRepackBlobs) {
    std::vector<bool> claimed(static_cast<size_t>(blocks) + 1, false);
    for (const TChainStart& start : FChainStarts) RepackBlobChain(start.FirstBlock, claimed);
  }
  EndStep();
  FNewBlob->Complete();
  Log(std::to_string(blocks) + " BLOB blocks of " + FTableName + UpgradedTail());
}

int32_t TTableUpgrade::ChainSignature(int32_t block) const {
  const auto it = std::lower_bound(FChainStarts.begin(), FChainStarts.end(), block,
                                   [](const TChainStart& start, int32_t value) { return start.FirstBlock < value; });
  return it != FChainStarts.end() && it->FirstBlock == block ? it->Signature : 0;
}

// A chain keeps its blocks, in their order, but the bytes of its value fill
// each block to the new size: every block of a value but its last is full,
// as the engine reads and checks chains. Blocks the value no longer needs
// stay at the chain's end, empty. A chain whose links cannot be followed is
// left as it was for the repair to judge.
void TTableUpgrade::RepackBlobChain(int32_t first, std::vector<bool>& claimed) {
  const int32_t blocks = static_cast<int32_t>(claimed.size()) - 1;
  if (first < 1 || first > blocks || claimed[static_cast<size_t>(first)]) return;
  const size_t oldArea = GetBlobBlockBufferSize(FOldHeader.BlobBlockSize);
  const size_t newArea = GetBlobBlockBufferSize(FNewBlockSize);
  std::vector<int32_t> chain;
  std::vector<TBlockHeader> headers;
  std::vector<uint8_t> value;
  int64_t total = -1;
  // The blocks are claimed as the chain is followed: one claimed already (a
  // loop, or another chain's) ends the attempt and frees them again.
  auto giveUp = [&] {
    for (int32_t number : chain) claimed[static_cast<size_t>(number)] = false;
  };
  for (int32_t number = first; number != 0;) {
    if (number < 1 || number > blocks || claimed[static_cast<size_t>(number)]) return giveUp();
    claimed[static_cast<size_t>(number)] = true;
    chain.push_back(number);
    const TOldBlobBlock block = FReader->ReadBlobBlock(number);
    if (total < 0) total = std::max(block.Header.TotalLength, 0);
    const size_t length = std::min<size_t>(block.Header.Length, oldArea);
    const size_t wanted = std::min<size_t>(length, static_cast<size_t>(total) - value.size());
    value.insert(value.end(), block.Bytes.begin() + BLOCK_HEADER_SIZE,
                 block.Bytes.begin() + static_cast<std::ptrdiff_t>(BLOCK_HEADER_SIZE + wanted));
    TBlockHeader header = block.Header;
    header.PrevNumber = block.PrevBlock;
    header.NextNumber = block.NextBlock;
    if (FSignChains && number == first) header.Signature = ChainSignature(first);
    headers.push_back(header);
    number = block.NextBlock;
  }

  std::vector<uint8_t> bytes;
  size_t done = 0;
  for (size_t i = 0; i < chain.size(); ++i) {
    const size_t n = std::min(newArea, value.size() - done);
    bytes.assign(static_cast<size_t>(FNewBlockSize), 0);
    TBlockHeader header = headers[i];
    header.Length = static_cast<uint16_t>(n);
    EncodeBlockHeader(header, bytes.data());
    if (n > 0) std::memcpy(bytes.data() + BLOCK_HEADER_SIZE, value.data() + done, n);
    done += n;
    FNewBlob->WriteAt(static_cast<int64_t>(HEADER_SIZE) + static_cast<int64_t>(chain[i] - 1) * FNewBlockSize,
                      bytes);
  }
}

// ---- the new table in the old one's place ------------------------------------------------------

void TTableUpgrade::CompleteNewTable(bool sendProgress, bool sendLog) {
  const std::string name = ReplacementTableName(TableKey(FCursor.GetTableName(), FEngine.FDataExtension));
  // The repair rebuilds the indexes, counts the records, chains the free
  // slots and sets the counters; chains whose signatures changed are
  // adopted. It works on the new table before the old one is touched, so
  // that the table's name never stands for a table that is not whole.
  {
    TDataCursor repair(FDirectory, name, {.Exclusive = true, .ErrorTableName = FTableName});
    RepairTable(repair, false, true, sendProgress, sendLog, false, false, FCallbacks);
  }
  // From here on an interrupted exchange is completed by the next writing
  // open of the table: the new files stay.
  for (TNewFile* file : {FNewData.get(), FNewIndex.get(), FNewBlob.get()}) {
    if (file) file->HandOver();
  }
  // An in-memory table keeps no old files.
  ReplaceTable(FDirectory, FCursor.GetTableName(), FInMemory ? TOldFiles::Delete : TOldFiles::Upgrade, FTableName);
}

}  // namespace

void UpgradeTable(TDataCursor& cursor, bool sendProgress, bool sendLog, const TRepairCallbacks& callbacks) {
  TTableUpgrade upgrade(cursor, callbacks);
  upgrade.Run(sendProgress, sendLog);
}

}  // namespace vorlex
