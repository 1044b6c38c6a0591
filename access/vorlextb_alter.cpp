// The table component's create and alter entries, on the common frame of
// table-level operations: the definitions are prepared (field numbering,
// primary index first, the full-text descriptor at position 31) and handed
// to the engine on a new exclusive cursor that is not opened.
#include "access/dbconsts.h"
#include "access/vorlextb.h"
#include "engine/maintenance/createalter.h"

namespace vorlex {

namespace {

// Each character of the text is a member; an empty text gives the empty set
// (the defaults for create, the current characters for alter).
TCharSet CharSetOf(const std::string& text) {
  TCharSet set;
  for (const char c : text) set.set(static_cast<unsigned char>(c));
  return set;
}

TNewTableStructure EngineStructure(const TTableStructure& prepared, int32_t newLocaleID,
                                   uint16_t newUserMajorVersion, uint16_t newUserMinorVersion,
                                   bool newEncrypted, const std::string& newPassword,
                                   const std::string& newDescription, int32_t newIndexPageSize,
                                   int32_t newBlobBlockSize, int32_t newLastAutoIncValue,
                                   const std::optional<std::vector<std::string>>& newTextIndexStopWords,
                                   const std::string& newTextIndexSpaceChars,
                                   const std::string& newTextIndexIncludeChars) {
  TNewTableStructure structure;
  structure.NewLocaleID = newLocaleID;
  structure.NewUserMajorVersion = newUserMajorVersion;
  structure.NewUserMinorVersion = newUserMinorVersion;
  structure.NewEncrypted = newEncrypted;
  structure.NewPassword = newPassword;
  structure.NewDescription = newDescription;
  structure.NewIndexPageSize = newIndexPageSize;
  structure.NewBlobBlockSize = newBlobBlockSize;
  structure.NewLastAutoIncID = newLastAutoIncValue;
  structure.NewTextIndexStopWords = newTextIndexStopWords;
  structure.NewTextIndexSpaceChars = CharSetOf(newTextIndexSpaceChars);
  structure.NewTextIndexIncludeChars = CharSetOf(newTextIndexIncludeChars);
  structure.FieldDefinitions = prepared.FieldDefinitions;
  structure.NumberOfIndexes = prepared.NumberOfIndexes;
  structure.IndexDefinitions = prepared.IndexDefinitions;
  return structure;
}

}  // namespace

void TVORLEXTable::CreateTable(int32_t newLocaleID, uint16_t newUserMajorVersion,
                               uint16_t newUserMinorVersion, bool newEncrypted,
                               const std::string& newPassword, const std::string& newDescription,
                               int32_t newIndexPageSize, int32_t newBlobBlockSize,
                               int32_t newLastAutoIncValue, const std::string& newTextIndexFields,
                               const std::optional<std::vector<std::string>>& newTextIndexStopWords,
                               const std::string& newTextIndexSpaceChars,
                               const std::string& newTextIndexIncludeChars) {
  CheckInactive();
  CheckForEmptyFieldDefs(*this, FFieldDefs);
  const TTableStructure prepared = PrepareTableStructure(FFieldDefs, FIndexDefs, newTextIndexFields);
  TNewTableStructure structure =
      EngineStructure(prepared, newLocaleID, newUserMajorVersion, newUserMinorVersion, newEncrypted,
                      newPassword, newDescription, newIndexPageSize, newBlobBlockSize, newLastAutoIncValue,
                      newTextIndexStopWords, newTextIndexSpaceChars, newTextIndexIncludeChars);
  TTableActivityScope activity(*this, TTableActivity::Create);
  WithTemporaryCursor({.Exclusive = true}, {},
                      [&](TDataCursor& cursor) { vorlex::CreateTable(cursor, structure, false, false); });
  activity.Done();
  // The table numbers its fields by position: the lists are read again.
  FFieldDefs.SetUpdated(false);
  FIndexDefs.SetUpdated(false);
}

void TVORLEXTable::AlterTable(const TAlterTableArgs& args) {
  AlterTable(args.LocaleID, args.UserMajorVersion, args.UserMinorVersion, args.Encrypted, args.Password,
             args.Description, args.IndexPageSize, args.BlobBlockSize, args.LastAutoIncValue, args.TextIndexFields,
             args.TextIndexStopWords, args.TextIndexSpaceChars, args.TextIndexIncludeChars, args.SuppressBackups);
}

void TVORLEXTable::AlterTable(int32_t newLocaleID, uint16_t newUserMajorVersion, uint16_t newUserMinorVersion,
                              bool newEncrypted, const std::string& newPassword,
                              const std::string& newDescription, int32_t newIndexPageSize,
                              int32_t newBlobBlockSize, int32_t newLastAutoIncValue,
                              const std::string& newTextIndexFields,
                              const std::optional<std::vector<std::string>>& newTextIndexStopWords,
                              const std::string& newTextIndexSpaceChars,
                              const std::string& newTextIndexIncludeChars, bool suppressBackups) {
  CheckInactive();
  CheckForEmptyFieldDefs(*this, FFieldDefs);
  const TTableStructure prepared = PrepareTableStructure(FFieldDefs, FIndexDefs, newTextIndexFields);
  TNewTableStructure structure =
      EngineStructure(prepared, newLocaleID, newUserMajorVersion, newUserMinorVersion, newEncrypted,
                      newPassword, newDescription, newIndexPageSize, newBlobBlockSize, newLastAutoIncValue,
                      newTextIndexStopWords, newTextIndexSpaceChars, newTextIndexIncludeChars);
  // The engine calls only what is assigned.
  TAlterOptions options;
  options.SuppressBackups = suppressBackups;
  FDataLossDetail = {};
  options.LossDetail = &FDataLossDetail;
  if (OnAlterProgress) {
    options.Progress = [this](void*, uint16_t percentDone) { OnAlterProgress(*this, percentDone); };
  }
  TTableActivityScope activity(*this, TTableActivity::Alter);
  if (TTableActivityWatcher* watcher = TableActivityWatcher()) {
    // The watcher hears of the damaged records the copy carries over.
    options.Log = [this, watcher](void*, const std::string& line) {
      watcher->Logged(*this, TTableActivity::Alter, line);
    };
    // The watcher sees every loss. The event keeps its say: once it stops
    // asking it is not asked again, and its last answer stands, as the
    // engine would keep it.
    options.DataLost = [this, watcher, asking = true](void*, TDataLossCause cause, const std::string& contextInfo,
                                                      bool& continueIt, bool&) mutable {
      watcher->DataLost(*this, cause, contextInfo);
      if (OnDataLost && asking) {
        bool stopAsking = false;
        OnDataLost(*this, cause, contextInfo, continueIt, stopAsking);
        asking = !stopAsking;
      }
    };
  } else if (OnDataLost) {
    options.DataLost = [this](void*, TDataLossCause cause, const std::string& contextInfo, bool& continueIt,
                              bool& stopAsking) {
      OnDataLost(*this, cause, contextInfo, continueIt, stopAsking);
    };
  }
  WithTemporaryCursor({.Exclusive = true}, {},
                      [&](TDataCursor& cursor) { vorlex::AlterTable(cursor, structure, options); });
  activity.Done();
  // Fields are numbered by position after a restructure: the lists are
  // read again.
  FFieldDefs.SetUpdated(false);
  FIndexDefs.SetUpdated(false);
}

}  // namespace vorlex
