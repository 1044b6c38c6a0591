// The engine root: engine-wide settings, the registry of the shared file
// objects (one per physical file and one per in-memory file in the process),
// the last-error context, the cipher hooks and the trigger and error
// callbacks of record writes.
//
// Registry operations return a handle (> 0) or 0 on success and a negative
// engine error code on failure; the engine file raises it (see enginefile.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/errors/errors.h"
#include "engine/platform/critsec.h"
#include "engine/storage/locks.h"
#include "engine/crypto/vorlexcr.h"

namespace vorlex {

class TBaseFile;
class TDataCursor;
class TDataDirectory;
class TDataSession;

// Called before and after each record write of a cursor (trigger types in
// datacursor.h).
using TTriggerCallback =
    std::function<void(void* clientData, uint16_t triggerType, TDataSession* session, const uint8_t* oldRecordBuffer,
                       uint8_t* recordBuffer, int32_t recordNumber, TDataCursor* cursor, TDataDirectory* directory)>;
// Called when a record write failed; response (0 on entry) chooses what
// happens: 0 the error is passed on, 1 it becomes a silent abort, 2 the whole
// operation runs again.
using TErrorCallback =
    std::function<void(void* clientData, uint16_t errorType, TDataSession* session, uint8_t& response,
                       const EVORLEXEngineError& error, uint8_t* recordBuffer, int32_t recordNumber,
                       TDataCursor* cursor, TDataDirectory* directory)>;

// The callbacks of an engine with their client-data pointers.
struct TEngineCallbacks {
  TTriggerCallback Trigger;
  TErrorCallback Error;
  void* TriggerClientData = nullptr;
  void* ErrorClientData = nullptr;
};

// Default signature string; its digest is stamped into every file header and
// files carrying it are accepted whatever signature the engine is set to.
inline constexpr std::string_view DEFAULT_SIGNATURE = "HISSBZ_YAR";

// File size and record limits of the normal and the large-file settings.
inline constexpr int64_t MAX_FILE_SIZE_NORMAL = 4000000000LL;
inline constexpr int64_t MAX_FILE_SIZE_LARGE = 128000000000LL;
inline constexpr int64_t MAX_NUM_RECORDS_NORMAL = 200000000LL;
inline constexpr int64_t MAX_NUM_RECORDS_LARGE = 1000000000LL;

class TDataEngine {
 public:
  TDataEngine();
  ~TDataEngine();
  TDataEngine(const TDataEngine&) = delete;
  TDataEngine& operator=(const TDataEngine&) = delete;

  // ---- settings ------------------------------------------------------------

  std::string FDataExtension = ".dat";
  std::string FIndexExtension = ".idx";
  std::string FBlobExtension = ".blb";
  std::string FDataBackupExtension = ".dbk";
  std::string FIndexBackupExtension = ".ibk";
  std::string FBlobBackupExtension = ".bbk";
  std::string FDataUpgradeExtension = ".dup";
  std::string FIndexUpgradeExtension = ".iup";
  std::string FBlobUpgradeExtension = ".bup";
  std::string FDataTempExtension = ".dat";
  std::string FIndexTempExtension = ".idx";
  std::string FBlobTempExtension = ".blb";
  std::string FLockFileName = "vorlex.lck";

  // Cache budgets per file kind: bytes and block count.
  int32_t FMaxDataBufferSize = 32768;
  int32_t FMaxDataBufferCount = 8192;
  int32_t FMaxIndexBufferSize = 65536;
  int32_t FMaxIndexBufferCount = 8192;
  int32_t FMaxBlobBufferSize = 32768;
  int32_t FMaxBlobBufferCount = 8192;

  // Size limits of a table (see SetLargeFileSupport).
  bool FLargeFileSupport = false;
  int64_t FMaximumFileSize = MAX_FILE_SIZE_NORMAL;
  int64_t FMaximumNumRecords = MAX_NUM_RECORDS_NORMAL;

  // Lock offsets of the selected set, and the waits and retries of the
  // table read, write and transaction locks and of the lock file
  // (FReadLockWaitTime, FWriteLockRetries, ...) with FMaxReadLockCount.
  // Directories and tables take a copy when they are opened, so changes
  // apply to later opens.
  TLockSettings FLockSettings;

  // Selects the normal or the large-file limits and lock offsets; the waits
  // and retries are kept.
  void SetLargeFileSupport(bool value);

  // Signature string and its MD5 digest, kept together.
  const std::string& GetSignature() const { return FSignature; }
  void SetSignature(std::string_view signature);
  const TMD5Digest& GetSignatureDigest() const { return FSignatureDigest; }
  // Digest of DEFAULT_SIGNATURE.
  const TMD5Digest& GetDefaultSignatureDigest() const { return FDefaultSignatureDigest; }

  // Cipher routines used for encrypted tables.
  TCipherHooks FCipherHooks = DefaultCipherHooks();

  // The new files a multi-file change moves into place, its intent file and
  // the directory entries it changes reach the disk (fsync) at each step
  // (pendingops.h). Off only where something else stands for the changes of
  // a power failure (a journal of its own, tests).
  bool FFlushFileMoves = true;

  // Repairs a table whose write marker says that a process stopped while
  // writing it (pendingops.h), so that a writing open can go on: installed
  // by the maintenance layer (InstallTableRecovery). Without it such a table
  // is refused (VORLEX_UNFINISHED) by every open.
  using TTableRecovery = void (*)(TDataDirectory& directory, const std::string& tableName,
                                  const std::string& errorTableName);
  TTableRecovery FRecoverWrittenTable = nullptr;

  // ---- record write callbacks ----------------------------------------------

  // Set once, before cursors of the engine write (the cursors read them
  // without a lock); an empty function removes the callback.
  void SetTriggerCallback(TTriggerCallback callback, void* clientData);
  void SetErrorCallback(TErrorCallback callback, void* clientData);
  const TEngineCallbacks& GetCallbacks() const { return FCallbacks; }

  // ---- errors --------------------------------------------------------------

  TErrorContext& FErrors;
  [[noreturn]] void RaiseError(uint16_t errorCode, const TErrorInfo& info = {}) {
    FErrors.RaiseError(errorCode, info);
  }

  // ---- file registry -------------------------------------------------------

  // Listed as open, or (physical) present on disk.
  bool FileExists(std::string_view name, bool isMemory, bool isHidden = false);

  // Creates (truncates) the file; fails with -11013 while it is open. The new
  // open is exclusive (no sharing). Returns the handle.
  int32_t CreateFile(std::string_view name, bool isMemory, bool hidden, bool temporary, TBaseFile*& baseFile);

  // Opens the file or adds an open to the shared object. readOnly is asked on
  // entry and returns the access obtained; markedReadOnly tells whether the
  // file carries the read-only attribute. Fails with -11013 when the object is
  // open exclusively or exclusive is asked while it is open, with -11010 for a
  // memory file that is not listed. Returns the handle.
  int32_t OpenFile(std::string_view name, bool isMemory, bool hidden, bool temporary, bool exclusive,
                   bool& readOnly, bool& markedReadOnly, TBaseFile*& baseFile);

  // Closes one open. At the last close a temporary file is deleted and a
  // physical file's object is freed; a memory file keeps its content until
  // it is deleted.
  int32_t CloseFile(TBaseFile* baseFile, bool isMemory, int32_t fileHandle);

  // Refused with -11013 while the file (or the new name) is open.
  int32_t RenameFile(std::string_view name, bool isMemory, std::string_view newName);
  int32_t DeleteFile(std::string_view name, bool isMemory);

  // File names (without directory) matching the mask "dir\pattern".
  void GetFileNames(bool isMemory, std::string_view dirMask, std::vector<std::string>& list);

  // The first name in tempDirectory made of the first five digits of the
  // calling thread's identifier, a counter from 0 and extension, for which no
  // file exists (on disk or in the registry).
  std::string GetTempFileName(std::string_view tempDirectory, std::string_view extension);

  // Number of shared objects listed (for diagnostics and tests).
  size_t PhysicalFileCount();
  size_t MemoryFileCount();

  TCriticalSection FPhysicalFileListSection;
  TCriticalSection FMemoryFileListSection;

 private:
  using TFileList = std::vector<std::unique_ptr<TBaseFile>>;

  TFileList& ListOf(bool isMemory) { return isMemory ? FMemoryFileList : FPhysicalFileList; }
  TCriticalSection& SectionOf(bool isMemory) {
    return isMemory ? FMemoryFileListSection : FPhysicalFileListSection;
  }
  // Position of the name in the list (lower bound) and whether it is there.
  static size_t FindFile(const TFileList& list, std::string_view name, bool& found);
  static void Unlist(TFileList& list, const TBaseFile* file);
  static void Insert(TFileList& list, std::unique_ptr<TBaseFile> file);

  TEngineCallbacks FCallbacks;
  TFileList FPhysicalFileList;  // sorted by name, case-insensitive
  TFileList FMemoryFileList;
  std::string FSignature;
  TMD5Digest FSignatureDigest;
  TMD5Digest FDefaultSignatureDigest;
};

// Registry key of a file name: trimmed of blanks, both separators as '\'.
std::string NormalizeFileKey(std::string_view name);

}  // namespace vorlex
