#include "engine/storage/pendingops.h"

#include <array>
#include <cerrno>
#include <sstream>
#include <vector>

#include "engine/platform/osfile.h"
#include "engine/storage/datadirectory.h"
#include "engine/storage/dataengine.h"
#include "engine/errors/vorlexerr.h"

namespace vorlex {

namespace {

constexpr std::string_view kNewSuffix = ".vxnew";
constexpr std::string_view kOldSuffix = ".vxold";
constexpr std::string_view kIntentSuffix = ".vxintent";
constexpr std::string_view kMarkerSuffix = ".vxwriting";
constexpr std::string_view kIntentHeading = "VORLEX intent 1";
constexpr std::string_view kIntentEnd = "end";

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && os::SameName(text.substr(text.size() - suffix.size()), suffix);
}

// The three kinds of table file, in the order their moves are made: the
// data file last, so that the table's name stands for the old table until
// its data file goes, and for the new one from then on.
enum TKind : size_t { kIndex, kBlob, kData, kKinds };
constexpr std::string_view kKindLetters = "ibd";

struct TKindSet {
  std::array<bool, kKinds> Has{};
  std::string Letters() const {
    std::string out;
    for (size_t k = 0; k < kKinds; ++k)
      if (Has[k]) out += kKindLetters[k];
    return out.empty() ? "-" : out;
  }
  static TKindSet FromLetters(std::string_view letters) {
    TKindSet set;
    for (size_t k = 0; k < kKinds; ++k) set.Has[k] = letters.find(kKindLetters[k]) != std::string_view::npos;
    return set;
  }
};

class TTableFiles {
 public:
  TTableFiles(TDataDirectory& directory, std::string_view tableName, std::string_view errorTableName)
      : FDirectory(directory),
        FEngine(directory.FDataEngine),
        FTableName(TableKey(tableName, directory.FDataEngine.FDataExtension)),
        FErrorTableName(errorTableName.empty() ? FTableName : std::string(errorTableName)) {}

  std::string Path(std::string_view table, TKind kind) const {
    return FDirectory.GetTableFileName(table, Extension(kind));
  }
  std::string BackupPath(TKind kind, TOldFiles fate) const {
    const std::string* ext = nullptr;
    switch (kind) {
      case kIndex:
        ext = fate == TOldFiles::Upgrade ? &FEngine.FIndexUpgradeExtension : &FEngine.FIndexBackupExtension;
        break;
      case kBlob:
        ext = fate == TOldFiles::Upgrade ? &FEngine.FBlobUpgradeExtension : &FEngine.FBlobBackupExtension;
        break;
      default:
        ext = fate == TOldFiles::Upgrade ? &FEngine.FDataUpgradeExtension : &FEngine.FDataBackupExtension;
        break;
    }
    return FDirectory.GetTableFileName(FTableName, *ext);
  }
  const std::string& Extension(TKind kind) const {
    switch (kind) {
      case kIndex: return FEngine.FIndexExtension;
      case kBlob: return FEngine.FBlobExtension;
      default: return FEngine.FDataExtension;
    }
  }
  bool Exists(const std::string& path) const { return FEngine.FileExists(path, FDirectory.FInMemory); }
  TKindSet Present(std::string_view table) const {
    TKindSet set;
    for (size_t k = 0; k < kKinds; ++k) set.Has[k] = Exists(Path(table, static_cast<TKind>(k)));
    return set;
  }

  [[noreturn]] void Raise(uint16_t code) const {
    FEngine.RaiseError(code, {.TableName = FErrorTableName, .DatabaseName = FDirectory.GetDatabaseName()});
  }
  void Check(int32_t result) const {
    if (result < 0) Raise(static_cast<uint16_t>(-result));
  }
  void Move(const std::string& from, const std::string& to) const {
    Check(FEngine.RenameFile(from, FDirectory.FInMemory, to));
  }
  void Delete(const std::string& path) const {
    if (Exists(path)) Check(FEngine.DeleteFile(path, FDirectory.FInMemory));
  }
  void DeleteQuietly(const std::string& path) const noexcept {
    try {
      Delete(path);
    } catch (...) {
    }
  }
  // The directory's entries reach the disk.
  void FlushDirectory() const {
    if (FDirectory.FInMemory || !FEngine.FFlushFileMoves) return;
    if (int err = os::FlushDirectory(FDirectory.FDirectoryName)) {
      FEngine.FErrors.SetOSErrorNumber(err);
      Raise(VORLEX_WRITEERR);
    }
  }
  // A file's content reaches the disk.
  void FlushFile(const std::string& path) const {
    if (FDirectory.FInMemory || !FEngine.FFlushFileMoves) return;
    os::File file;
    int err = os::File::OpenExisting(path, os::Access::Read, os::Share::Shared, file);
    if (err == 0) err = file.Flush();
    if (err) {
      FEngine.FErrors.SetOSErrorNumber(err);
      Raise(VORLEX_WRITEERR);
    }
  }

  TDataDirectory& FDirectory;
  TDataEngine& FEngine;
  std::string FTableName;
  std::string FErrorTableName;
};

// ---- the intent file -------------------------------------------------------------------------

struct TIntent {
  std::string Operation;  // "replace", "rename", "index"
  // replace
  TKindSet OldFiles;
  TKindSet NewFiles;
  TOldFiles Fate = TOldFiles::Delete;
  // rename
  std::string Target;
  TKindSet Files;
  // index
  std::string IndexCopy;
  bool DropCopy = false;
};

std::string_view FateName(TOldFiles fate) {
  switch (fate) {
    case TOldFiles::Backup: return "backup";
    case TOldFiles::Upgrade: return "upgrade";
    default: return "delete";
  }
}

std::string EncodeIntent(const TIntent& intent) {
  std::string text;
  auto line = [&](std::string_view key, std::string_view value) {
    text += key;
    text += ' ';
    text += value;
    text += '\n';
  };
  text += kIntentHeading;
  text += '\n';
  line("operation", intent.Operation);
  if (intent.Operation == "replace") {
    line("old-files", intent.OldFiles.Letters());
    line("new-files", intent.NewFiles.Letters());
    line("old-files-become", FateName(intent.Fate));
  } else if (intent.Operation == "rename") {
    line("target", intent.Target);
    line("files", intent.Files.Letters());
  } else if (intent.Operation == "index") {
    line("copy", intent.IndexCopy);
    line("drop-copy", intent.DropCopy ? "yes" : "no");
  }
  text += kIntentEnd;
  text += '\n';
  return text;
}

// False when the text is not a whole intent (one cut short by a power
// failure before it reached the disk: nothing had been done yet).
bool DecodeIntent(const std::string& text, TIntent& intent) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kIntentHeading) return false;
  bool ended = false;
  while (std::getline(in, line)) {
    if (line == kIntentEnd) {
      ended = true;
      break;
    }
    const size_t space = line.find(' ');
    if (space == std::string::npos) return false;
    const std::string key = line.substr(0, space);
    const std::string value = line.substr(space + 1);
    if (key == "operation") {
      intent.Operation = value;
    } else if (key == "old-files") {
      intent.OldFiles = TKindSet::FromLetters(value);
    } else if (key == "new-files") {
      intent.NewFiles = TKindSet::FromLetters(value);
    } else if (key == "old-files-become") {
      intent.Fate = value == "backup" ? TOldFiles::Backup : value == "upgrade" ? TOldFiles::Upgrade : TOldFiles::Delete;
    } else if (key == "target") {
      intent.Target = value;
    } else if (key == "files") {
      intent.Files = TKindSet::FromLetters(value);
    } else if (key == "copy") {
      intent.IndexCopy = value;
    } else if (key == "drop-copy") {
      intent.DropCopy = value == "yes";
    }
  }
  return ended && (intent.Operation == "replace" || intent.Operation == "rename" || intent.Operation == "index");
}

std::string_view OperationText(const std::string& operation) {
  if (operation == "replace") return "replacement of its files";
  if (operation == "rename") return "rename";
  if (operation == "index") return "index rebuild";
  return "operation";
}

void WriteIntent(const TTableFiles& files, const TIntent& intent) {
  const std::string path = IntentFilePath(files.FDirectory, files.FTableName);
  const std::string text = EncodeIntent(intent);
  os::File file;
  int err = os::File::CreateAlways(path, os::Share::Exclusive, file);
  if (err == 0) {
    const int64_t written = file.WriteAt(0, text.data(), text.size());
    if (written < 0) {
      err = static_cast<int>(-written);
    } else if (written != static_cast<int64_t>(text.size())) {
      err = EIO;
    }
  }
  if (err == 0 && files.FEngine.FFlushFileMoves) err = file.Flush();
  file.Close();
  if (err) {
    os::DeleteFile(path);
    files.FEngine.FErrors.SetOSErrorNumber(err);
    files.Raise(VORLEX_WRITEERR);
  }
  // The intent is on the disk before the first file moves.
  files.FlushDirectory();
}

// 0 when read, ENOENT when there is none.
int ReadIntentText(const TDataDirectory& directory, std::string_view tableName, std::string& text) {
  text.clear();
  const std::string path = IntentFilePath(directory, tableName);
  if (!os::FileExists(path)) return ENOENT;
  os::File file;
  if (int err = os::File::OpenExisting(path, os::Access::Read, os::Share::Shared, file)) return err;
  const int64_t size = file.Size();
  if (size < 0) return static_cast<int>(-size);
  // An intent is a few lines; anything much longer is not one.
  text.resize(static_cast<size_t>(std::min<int64_t>(size, 1 << 16)));
  const int64_t got = file.ReadAt(0, text.data(), text.size());
  if (got < 0) return static_cast<int>(-got);
  text.resize(static_cast<size_t>(got));
  return 0;
}

void RemoveIntent(const TTableFiles& files) {
  const std::string path = IntentFilePath(files.FDirectory, files.FTableName);
  if (!os::FileExists(path)) return;
  if (int err = os::DeleteFile(path)) {
    files.FEngine.FErrors.SetOSErrorNumber(err);
    files.Raise(os::OSErrorToEngineCode(err));
  }
}

void RemoveWriteMarker(const TTableFiles& files) {
  const std::string path = WriteMarkerPath(files.FDirectory, files.FTableName);
  if (os::FileExists(path)) os::DeleteFile(path);
}

// ---- the steps, each safe to run again after an interruption ---------------------------------

// The replacement's files move in, the old ones step aside first. A kind in
// a given state (old in place, or stepped aside, or new in place) goes on
// from there.
void RunReplace(const TTableFiles& f, const TIntent& intent) {
  const std::string newTable = ReplacementTableName(f.FTableName);
  const std::string oldTable = SetAsideTableName(f.FTableName);
  for (size_t k = 0; k < kKinds; ++k) {
    const TKind kind = static_cast<TKind>(k);
    const std::string live = f.Path(f.FTableName, kind);
    const std::string aside = f.Path(oldTable, kind);
    const std::string fresh = f.Path(newTable, kind);
    const bool pendingNew = intent.NewFiles.Has[k] && f.Exists(fresh);
    if (intent.OldFiles.Has[k] && f.Exists(live) && !f.Exists(aside) && (pendingNew || !intent.NewFiles.Has[k])) {
      f.Move(live, aside);
    }
    if (pendingNew && !f.Exists(live)) f.Move(fresh, live);
  }
  f.FlushDirectory();
  // The new table is in place: the old files go or become the backups.
  for (size_t k = 0; k < kKinds; ++k) {
    const TKind kind = static_cast<TKind>(k);
    const std::string aside = f.Path(oldTable, kind);
    if (!f.Exists(aside)) continue;
    if (intent.Fate == TOldFiles::Delete) {
      f.Delete(aside);
    } else {
      const std::string backup = f.BackupPath(kind, intent.Fate);
      f.Delete(backup);
      f.Move(aside, backup);
    }
  }
  // A marker of the old table does not describe the new one.
  RemoveWriteMarker(f);
}

// Puts the old table back after a failure of RunReplace in this process,
// the replacement's files back under its own name. False when the old
// files are no longer all there (some went for good).
bool UndoReplace(const TTableFiles& f, const TIntent& intent) {
  const std::string newTable = ReplacementTableName(f.FTableName);
  const std::string oldTable = SetAsideTableName(f.FTableName);
  // The data file of the new table has moved in: the old files may have
  // gone on to their backups, or for good.
  const bool committed = !f.Exists(f.Path(newTable, kData));
  for (size_t k = 0; k < kKinds; ++k) {
    const TKind kind = static_cast<TKind>(k);
    if (!intent.OldFiles.Has[k] || f.Exists(f.Path(oldTable, kind))) continue;
    // Stale backups are removed before the intent is written: a backup now
    // is this replacement's.
    if (intent.Fate != TOldFiles::Delete && f.Exists(f.BackupPath(kind, intent.Fate))) {
      f.Move(f.BackupPath(kind, intent.Fate), f.Path(oldTable, kind));
    } else if (committed) {
      return false;
    }
  }
  for (size_t k = kKinds; k-- > 0;) {
    const TKind kind = static_cast<TKind>(k);
    const std::string live = f.Path(f.FTableName, kind);
    const std::string aside = f.Path(oldTable, kind);
    const std::string fresh = f.Path(newTable, kind);
    if (intent.NewFiles.Has[k] && !f.Exists(fresh) && f.Exists(live) &&
        (!intent.OldFiles.Has[k] || f.Exists(aside))) {
      f.Move(live, fresh);
    }
    if (intent.OldFiles.Has[k] && f.Exists(aside) && !f.Exists(live)) f.Move(aside, live);
  }
  f.FlushDirectory();
  return true;
}

void RunRename(const TTableFiles& f, const TIntent& intent) {
  const std::string target = TableKey(intent.Target, f.FEngine.FDataExtension);
  for (size_t k = 0; k < kKinds; ++k) {
    if (!intent.Files.Has[k]) continue;
    const TKind kind = static_cast<TKind>(k);
    const std::string from = f.Path(f.FTableName, kind);
    const std::string to = f.Path(target, kind);
    if (f.Exists(from) && !f.Exists(to)) f.Move(from, to);
  }
  f.FlushDirectory();
  RemoveWriteMarker(f);
}

// Puts the index file back from its copy: the data file was not written
// since the copy was made, so the table is the old one again.
void UndoIndexChange(const TTableFiles& f, const TIntent& intent) {
  const std::string live = f.Path(f.FTableName, kIndex);
  // The copy goes only once it has been put back.
  if (!os::FileExists(intent.IndexCopy)) {
    RemoveWriteMarker(f);
    return;
  }
  if (int err = os::CopyFile(intent.IndexCopy, live, false)) {
    f.FEngine.FErrors.SetOSErrorNumber(err);
    f.Raise(os::OSErrorToEngineCode(err));
  }
  f.FlushFile(live);
  RemoveWriteMarker(f);
  if (intent.DropCopy) os::DeleteFile(intent.IndexCopy);
}

}  // namespace

// ---- names ----------------------------------------------------------------------------------------

std::string ReplacementTableName(std::string_view tableName) {
  return "." + std::string(TrimBlanks(tableName)) + std::string(kNewSuffix);
}

std::string SetAsideTableName(std::string_view tableName) {
  return "." + std::string(TrimBlanks(tableName)) + std::string(kOldSuffix);
}

std::string IntentFilePath(const TDataDirectory& directory, std::string_view tableName) {
  const std::string name = TableKey(tableName, directory.FDataEngine.FDataExtension);
  return directory.GetTableFileName("." + name + std::string(kIntentSuffix), "");
}

std::string WriteMarkerPath(const TDataDirectory& directory, std::string_view tableName) {
  const std::string name = TableKey(tableName, directory.FDataEngine.FDataExtension);
  return directory.GetTableFileName("." + name + std::string(kMarkerSuffix), "");
}

bool IsCompanionTableName(std::string_view tableName) {
  const std::string_view name = TrimBlanks(tableName);
  return !name.empty() && name.front() == '.' && (EndsWith(name, kNewSuffix) || EndsWith(name, kOldSuffix));
}

// ---- operations --------------------------------------------------------------------------------------

void ReplaceTable(TDataDirectory& directory, std::string_view tableName, TOldFiles oldFiles,
                  std::string_view errorTableName) {
  const TTableFiles f(directory, tableName, errorTableName);
  const std::string newTable = ReplacementTableName(f.FTableName);
  const std::string oldTable = SetAsideTableName(f.FTableName);
  TIntent intent;
  intent.Operation = "replace";
  intent.OldFiles = f.Present(f.FTableName);
  intent.NewFiles = f.Present(newTable);
  intent.Fate = oldFiles;
  if (!intent.NewFiles.Has[kData]) f.Raise(VORLEX_OSENOENT);
  // Files of an earlier attempt under the name the old files step aside to
  // would stop the moves; backups of an earlier operation give way to the
  // ones this replacement keeps.
  for (size_t k = 0; k < kKinds; ++k) {
    f.Delete(f.Path(oldTable, static_cast<TKind>(k)));
    if (intent.Fate != TOldFiles::Delete && intent.OldFiles.Has[k])
      f.Delete(f.BackupPath(static_cast<TKind>(k), intent.Fate));
  }
  if (directory.FInMemory) {
    RunReplace(f, intent);
    return;
  }
  try {
    for (size_t k = 0; k < kKinds; ++k) {
      if (intent.NewFiles.Has[k]) f.FlushFile(f.Path(newTable, static_cast<TKind>(k)));
    }
    WriteIntent(f, intent);
  } catch (...) {
    // Nothing has moved: the old table stays, the new one goes.
    for (size_t k = 0; k < kKinds; ++k) f.DeleteQuietly(f.Path(newTable, static_cast<TKind>(k)));
    throw;
  }
  try {
    RunReplace(f, intent);
  } catch (...) {
    // The old table comes back, and the new one goes, when that can be
    // done; otherwise the intent stays and the next writing open of the
    // table completes the change.
    try {
      if (UndoReplace(f, intent)) {
        for (size_t k = 0; k < kKinds; ++k) f.DeleteQuietly(f.Path(newTable, static_cast<TKind>(k)));
        RemoveIntent(f);
        f.FlushDirectory();
      }
    } catch (...) {
    }
    throw;
  }
  RemoveIntent(f);
  f.FlushDirectory();
}

void MoveTableFiles(TDataDirectory& directory, std::string_view tableName, std::string_view newTableName,
                    std::string_view errorTableName) {
  const TTableFiles f(directory, tableName, errorTableName);
  const std::string target = TableKey(newTableName, directory.FDataEngine.FDataExtension);
  TIntent intent;
  intent.Operation = "rename";
  intent.Target = target;
  intent.Files = f.Present(f.FTableName);
  if (!intent.Files.Has[kData]) f.Raise(VORLEX_OSENOENT);
  // A rename that only changes the spelling of the name moves each file onto
  // itself.
  const bool sameName = os::SameName(target, f.FTableName);
  for (size_t k = 0; k < kKinds && !sameName; ++k) {
    if (f.Exists(f.Path(target, static_cast<TKind>(k)))) f.Raise(VORLEX_OSEACCES);
  }
  if (directory.FInMemory || sameName) {
    for (size_t k = 0; k < kKinds; ++k) {
      if (intent.Files.Has[k]) f.Move(f.Path(f.FTableName, static_cast<TKind>(k)), f.Path(target, static_cast<TKind>(k)));
    }
    return;
  }
  WriteIntent(f, intent);
  try {
    RunRename(f, intent);
  } catch (...) {
    // The files that moved come back; when they cannot, the intent stays
    // and the next writing open of the table completes the rename.
    try {
      for (size_t k = kKinds; k-- > 0;) {
        const TKind kind = static_cast<TKind>(k);
        if (intent.Files.Has[k] && !f.Exists(f.Path(f.FTableName, kind)) && f.Exists(f.Path(target, kind)))
          f.Move(f.Path(target, kind), f.Path(f.FTableName, kind));
      }
      RemoveIntent(f);
      f.FlushDirectory();
    } catch (...) {
    }
    throw;
  }
  RemoveIntent(f);
  f.FlushDirectory();
}

void BeginIndexChange(TDataDirectory& directory, std::string_view tableName, std::string_view indexCopy,
                      bool dropCopy) {
  if (directory.FInMemory) return;
  const TTableFiles f(directory, tableName, {});
  f.FlushFile(std::string(indexCopy));
  TIntent intent;
  intent.Operation = "index";
  intent.IndexCopy = std::string(indexCopy);
  intent.DropCopy = dropCopy;
  WriteIntent(f, intent);
}

void EndIndexChange(TDataDirectory& directory, std::string_view tableName) {
  if (directory.FInMemory) return;
  const TTableFiles f(directory, tableName, {});
  RemoveIntent(f);
}

bool HasIntent(const TDataDirectory& directory, std::string_view tableName, std::string* operation) {
  if (directory.FInMemory) return false;
  std::string text;
  if (ReadIntentText(directory, tableName, text) == ENOENT) return false;
  if (operation) {
    TIntent intent;
    *operation = std::string(OperationText(DecodeIntent(text, intent) ? intent.Operation : std::string()));
  }
  return true;
}

namespace {

// The marker is held open with a shared share lock by every process that
// writes the table, and opened exclusively for a moment by one that removes
// it or asks whether anyone holds it. An open refused by such a moment is
// tried again; one refused for longer is refused.
constexpr int kMarkerOpenAttempts = 50;
constexpr unsigned kMarkerOpenPauseMs = 1;

int OpenMarker(const std::string& path, os::Access access, os::Share share, bool create, os::File& file) {
  int err = 0;
  for (int attempt = 0; attempt < kMarkerOpenAttempts; ++attempt) {
    if (attempt > 0) os::SleepMs(kMarkerOpenPauseMs);
    err = os::File::OpenExisting(path, access, share, file);
    if (err == ENOENT && create) err = os::File::CreateAlways(path, share, file);
    if (err != EACCES) break;
  }
  return err;
}

// Whether the marker says that the table's files are being written. An
// empty marker says they are whole: its writer has only just created it,
// and sets it before any write to the table.
bool MarkerSaysWriting(os::File& file) {
  char flag = '0';
  // A marker that cannot be read is taken at its word: written.
  return file.ReadAt(0, &flag, 1) < 0 || flag != '0';
}

}  // namespace

int OpenWriteMarker(const TDataDirectory& directory, std::string_view tableName, os::File& file) {
  return OpenMarker(WriteMarkerPath(directory, tableName), os::Access::ReadWrite, os::Share::Shared, true, file);
}

bool WriteMarkerSet(const TDataDirectory& directory, std::string_view tableName, bool whileUnlocked) {
  if (directory.FInMemory) return false;
  const std::string path = WriteMarkerPath(directory, tableName);
  if (!os::FileExists(path)) return false;
  {
    os::File file;
    // (A writer that closes the table removes a clean marker.)
    if (const int err = OpenMarker(path, os::Access::Read, os::Share::Shared, false, file)) return err != ENOENT;
    if (!MarkerSaysWriting(file)) return false;
  }
  if (!whileUnlocked) return true;
  // A marker some process holds open is that writer's own: the one open
  // that its holders' share locks refuse. Taken, it is read again, since
  // the writer may have finished in between.
  os::File probe;
  const int err = os::File::OpenExisting(path, os::Access::Read, os::Share::Exclusive, probe);
  if (err == EACCES || err == ENOENT) return false;
  if (err != 0) return true;
  return MarkerSaysWriting(probe);
}

void RemoveCleanWriteMarker(const TDataDirectory& directory, std::string_view tableName) {
  if (directory.FInMemory) return;
  const std::string path = WriteMarkerPath(directory, tableName);
  if (os::FileExists(path) && !WriteMarkerSet(directory, tableName)) os::DeleteFile(path);
}

bool SettleIntent(TDataDirectory& directory, std::string_view tableName, std::string_view errorTableName) {
  if (directory.FInMemory) return false;
  std::string text;
  const int err = ReadIntentText(directory, tableName, text);
  if (err == ENOENT) return false;
  const TTableFiles f(directory, tableName, errorTableName);
  if (err) {
    f.FEngine.FErrors.SetOSErrorNumber(err);
    f.Raise(os::OSErrorToEngineCode(err));
  }
  TIntent intent;
  if (!DecodeIntent(text, intent)) {
    // Cut short before it reached the disk: nothing had moved. What the
    // operation had built goes.
    RemoveLeftovers(directory, f.FTableName);
  } else if (intent.Operation == "replace") {
    RunReplace(f, intent);
  } else if (intent.Operation == "rename") {
    RunRename(f, intent);
  } else {
    UndoIndexChange(f, intent);
  }
  RemoveIntent(f);
  f.FlushDirectory();
  return true;
}

void RemoveLeftovers(TDataDirectory& directory, std::string_view tableName) {
  if (directory.FInMemory) return;
  const TTableFiles f(directory, tableName, {});
  const std::string newTable = ReplacementTableName(f.FTableName);
  const std::string oldTable = SetAsideTableName(f.FTableName);
  // A table is built from its data file on, and only an intent sets files
  // aside: without those two files nothing is left.
  if (!f.Exists(f.Path(newTable, kData)) && !f.Exists(f.Path(newTable, kIndex)) &&
      !f.Exists(f.Path(oldTable, kData)))
    return;
  if (HasIntent(directory, tableName)) return;
  for (size_t k = 0; k < kKinds; ++k) {
    f.DeleteQuietly(f.Path(newTable, static_cast<TKind>(k)));
    f.DeleteQuietly(f.Path(oldTable, static_cast<TKind>(k)));
  }
}

}  // namespace vorlex
