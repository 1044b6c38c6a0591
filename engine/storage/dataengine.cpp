/*
 * Keeps the engine's registry of open file objects: one list for disk files and one for memory
 * files, each kept sorted by normalized name and guarded by its own section, which every list
 * operation holds while it searches and changes the list. Create, open, close, rename and delete
 * look a name up in the right list first and act on the listed object, or fall back to the
 * operating system for disk files that are not listed. Results follow one convention: a handle or
 * zero on success, a negated engine error code on failure. A disk object stays listed only while
 * it is open, whereas a memory object stays listed until it is deleted, since it holds the file's
 * contents.
 */
#include "engine/storage/dataengine.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "engine/platform/osfile.h"
#include "engine/storage/basefile.h"
#include "engine/errors/vorlexerr.h"

namespace vorlex {

namespace {

// Records the OS error number with the engine's errors and turns it into the negative result the
// registry functions return.
int32_t RegistryOSFailure(int err) {
  EngineErrors().SetOSErrorNumber(err);
  return -static_cast<int32_t>(os::OSErrorToEngineCode(err));
}

constexpr int32_t kAccessDenied = -static_cast<int32_t>(VORLEX_OSEACCES);
constexpr int32_t kNotFound = -static_cast<int32_t>(VORLEX_OSENOENT);

// Strips every character up to and including the space (control characters too), not only blanks.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

// Both separators map to backslash, so "dir/cust.dat" and "dir\cust.dat" give the same key; letter
// case is left to os::CompareNames.
std::string NormalizeFileKey(std::string_view name) {
  std::string key(TrimBlanks(name));
  std::replace(key.begin(), key.end(), '/', '\\');
  return key;
}

// The default signature's digest is kept apart from the current one, which starts as the default.
TDataEngine::TDataEngine() : FErrors(EngineErrors()) {
  FDefaultSignatureDigest = MD5String(DEFAULT_SIGNATURE);
  SetSignature(DEFAULT_SIGNATURE);
}

TDataEngine::~TDataEngine() = default;

// Picks both size limits from the one flag and passes it on to the lock settings, so they always
// change together.
void TDataEngine::SetLargeFileSupport(bool value) {
  FLargeFileSupport = value;
  FMaximumFileSize = value ? MAX_FILE_SIZE_LARGE : MAX_FILE_SIZE_NORMAL;
  FMaximumNumRecords = value ? MAX_NUM_RECORDS_LARGE : MAX_NUM_RECORDS_NORMAL;
  FLockSettings.SetLargeFileSupport(value);
}

void TDataEngine::SetSignature(std::string_view signature) {
  FSignature = std::string(signature);
  FSignatureDigest = MD5String(FSignature);
}

void TDataEngine::SetTriggerCallback(TTriggerCallback callback, void* clientData) {
  FCallbacks.Trigger = std::move(callback);
  FCallbacks.TriggerClientData = clientData;
}

void TDataEngine::SetErrorCallback(TErrorCallback callback, void* clientData) {
  FCallbacks.Error = std::move(callback);
  FCallbacks.ErrorClientData = clientData;
}

// ---- registry --------------------------------------------------------------

size_t TDataEngine::FindFile(const TFileList& list, std::string_view name, bool& found) {
  std::string key = NormalizeFileKey(name);
  // Each comparison normalizes the listed name again; the list must stay sorted by this same key,
  // which Insert and CreateFile keep by inserting at the returned position.
  auto it = std::lower_bound(list.begin(), list.end(), key,
                             [](const std::unique_ptr<TBaseFile>& file, const std::string& k) {
                               return os::CompareNames(NormalizeFileKey(file->FFileName), k) < 0;
                             });
  found = it != list.end() && os::CompareNames(NormalizeFileKey((*it)->FFileName), key) == 0;
  return static_cast<size_t>(it - list.begin());
}

void TDataEngine::Unlist(TFileList& list, const TBaseFile* file) {
  auto it = std::find_if(list.begin(), list.end(),
                         [file](const std::unique_ptr<TBaseFile>& f) { return f.get() == file; });
  if (it != list.end()) list.erase(it);
}

void TDataEngine::Insert(TFileList& list, std::unique_ptr<TBaseFile> file) {
  bool found = false;
  size_t at = FindFile(list, file->FFileName, found);
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(file));
}

// The section is left before the OS query, so the disk check runs without holding the list.
bool TDataEngine::FileExists(std::string_view name, bool isMemory, bool /*isHidden*/) {
  {
    TSectionGuard guard(SectionOf(isMemory));
    bool found = false;
    FindFile(ListOf(isMemory), name, found);
    if (found) return true;
  }
  return !isMemory && os::FileExists(TrimBlanks(name));
}

int32_t TDataEngine::CreateFile(std::string_view name, bool isMemory, bool hidden, bool temporary,
                                TBaseFile*& baseFile) {
  TSectionGuard guard(SectionOf(isMemory));
  TFileList& list = ListOf(isMemory);
  bool found = false;
  size_t at = FindFile(list, name, found);
  // A listed but closed object (a memory file kept after its last close) is recreated in place; an
  // open one refuses with access denied.
  if (found) {
    TBaseFile* file = list[at].get();
    if (file->IsOpen()) return kAccessDenied;
    file->FHidden = hidden;
    file->FTemporary = temporary;
    int32_t handle = file->CreateNew();
    if (handle < 0) return handle;
    baseFile = file;
    return handle;
  }
  // The new object enters the list only after CreateNew succeeds; on failure it is freed when the
  // pointer goes out of scope.
  std::string fileName(TrimBlanks(name));
  std::unique_ptr<TBaseFile> file;
  if (isMemory) {
    file = std::make_unique<TMemoryFile>(this, fileName);
  } else {
    file = std::make_unique<TPhysicalFile>(this, fileName);
  }
  file->FHidden = hidden;
  file->FTemporary = temporary;
  int32_t handle = file->CreateNew();
  if (handle < 0) return handle;
  baseFile = file.get();
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(file));
  return handle;
}

int32_t TDataEngine::OpenFile(std::string_view name, bool isMemory, bool hidden, bool temporary, bool exclusive,
                              bool& readOnly, bool& markedReadOnly, TBaseFile*& baseFile) {
  TSectionGuard guard(SectionOf(isMemory));
  TFileList& list = ListOf(isMemory);
  bool found = false;
  size_t at = FindFile(list, name, found);
  TBaseFile* file = found ? list[at].get() : nullptr;
  // A second open of an open file is allowed only when neither the existing open nor this request
  // is exclusive; its read-only state is added to the caller's request, never removed from it.
  if (file && file->IsOpen()) {
    if (file->FExclusive || exclusive) return kAccessDenied;
    int32_t handle = file->Open();
    if (handle < 0) return handle;
    readOnly = readOnly || file->FReadOnly;
    markedReadOnly = file->FMarkedReadOnly;
    baseFile = file;
    return handle;
  }
  std::unique_ptr<TBaseFile> created;
  if (!file) {
    // A memory file that is not listed does not exist, since its contents live only in the listed
    // object.
    if (isMemory) return kNotFound;
    created = std::make_unique<TPhysicalFile>(this, std::string(TrimBlanks(name)));
    file = created.get();
  }
  file->FExclusive = exclusive;
  file->FReadOnly = readOnly;
  file->FMarkedReadOnly = false;
  file->FHidden = hidden;
  file->FTemporary = temporary;
  int32_t handle = file->Open();
  // A listed disk object that failed to open is removed (and freed) so the list holds only open
  // disk files.
  if (handle < 0) {
    // A physical object is listed only while open.
    if (!created && !isMemory) Unlist(list, file);
    return handle;
  }
  if (created) list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(created));
  readOnly = file->FReadOnly;
  markedReadOnly = file->FMarkedReadOnly;
  baseFile = file;
  return handle;
}

int32_t TDataEngine::CloseFile(TBaseFile* baseFile, bool isMemory, int32_t fileHandle) {
  // A null object gives the bad-file error without touching either list.
  if (!baseFile) return -static_cast<int32_t>(VORLEX_OSEBADF);
  TSectionGuard guard(SectionOf(isMemory));
  TFileList& list = ListOf(isMemory);
  int32_t result = baseFile->Close(fileHandle);
  // Only after the last handle closes: a temporary file is deleted, and a deletion error is
  // reported only when the close itself succeeded.
  if (!baseFile->IsOpen()) {
    bool deleted = false;
    if (baseFile->FTemporary) {
      int32_t r = baseFile->Delete();
      if (r < 0 && result >= 0) result = r;
      deleted = r >= 0;
    }
    // A memory object stays listed after its last close unless it was deleted, so its data
    // survives for later opens.
    if (!isMemory || deleted) Unlist(list, baseFile);
  }
  return result;
}

int32_t TDataEngine::RenameFile(std::string_view name, bool isMemory, std::string_view newName) {
  TSectionGuard guard(SectionOf(isMemory));
  TFileList& list = ListOf(isMemory);
  bool found = false;
  size_t at = FindFile(list, name, found);
  TBaseFile* file = found ? list[at].get() : nullptr;
  if (file && file->IsOpen()) return kAccessDenied;
  bool newFound = false;
  size_t newAt = FindFile(list, newName, newFound);
  // The target name may match only the object being renamed, for example a change in letter case
  // of the same file.
  if (newFound && list[newAt].get() != file) return kAccessDenied;
  if (file) {
    int32_t r = file->Rename(std::string(TrimBlanks(newName)));
    if (r < 0) return r;
    // Taken out and reinserted because the new name can belong at another place in the sorted
    // list.
    std::unique_ptr<TBaseFile> moved = std::move(list[at]);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
    Insert(list, std::move(moved));
    return 0;
  }
  if (isMemory) return kNotFound;
  if (int err = os::MoveFile(TrimBlanks(name), TrimBlanks(newName))) return RegistryOSFailure(err);
  return 0;
}

int32_t TDataEngine::DeleteFile(std::string_view name, bool isMemory) {
  TSectionGuard guard(SectionOf(isMemory));
  TFileList& list = ListOf(isMemory);
  bool found = false;
  size_t at = FindFile(list, name, found);
  if (found) {
    TBaseFile* file = list[at].get();
    if (file->IsOpen()) return kAccessDenied;
    int32_t r = file->Delete();
    if (r < 0) return r;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
    return 0;
  }
  if (isMemory) return kNotFound;
  if (int err = os::DeleteFile(TrimBlanks(name))) return RegistryOSFailure(err);
  return 0;
}

void TDataEngine::GetFileNames(bool isMemory, std::string_view dirMask, std::vector<std::string>& list) {
  if (!isMemory) {
    for (const os::FindEntry& entry : os::FindFiles(dirMask, false)) list.push_back(entry.Name);
    return;
  }
  // Memory files have no directory listing, so the mask's directory part must match the file's
  // directory by name and only the file part is matched against the mask's pattern.
  std::string maskDir = NormalizeFileKey(os::ExtractFilePath(dirMask));
  std::string maskName = os::ExtractFileName(dirMask);
  TSectionGuard guard(FMemoryFileListSection);
  for (const auto& file : FMemoryFileList) {
    if (os::CompareNames(NormalizeFileKey(os::ExtractFilePath(file->FFileName)), maskDir) != 0) continue;
    std::string fileName = os::ExtractFileName(file->FFileName);
    if (os::MatchesMask(fileName, maskName)) list.push_back(fileName);
  }
}

std::string TDataEngine::GetTempFileName(std::string_view tempDirectory, std::string_view extension) {
  // Names are the directory, at most the first five digits of the thread id, a counter and the
  // extension: thread 4711 tries "4711" then "0", "1" and so on, in the given directory, until a
  // name is free both on disk and in memory.
  std::string prefix = std::to_string(os::CurrentThreadId()).substr(0, 5);
  std::string directory = os::IncludeTrailingBackslash(tempDirectory);
  for (uint64_t counter = 0;; ++counter) {
    std::string name = directory + prefix + std::to_string(counter) + std::string(extension);
    if (!FileExists(name, false) && !FileExists(name, true)) return name;
  }
}

size_t TDataEngine::PhysicalFileCount() {
  TSectionGuard guard(FPhysicalFileListSection);
  return FPhysicalFileList.size();
}

size_t TDataEngine::MemoryFileCount() {
  TSectionGuard guard(FMemoryFileListSection);
  return FMemoryFileList.size();
}

}  // namespace vorlex
