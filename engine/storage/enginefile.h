// One open of a file by one owner (a table's data file, a lock file, a backup
// copy), over the process-wide shared file object of its name.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/platform/critsec.h"
#include "engine/storage/basefile.h"

namespace vorlex {

class TDataEngine;

// Progress of a whole-file copy: the percentage done and the name of the
// source file.
using TCopyProgress = std::function<void(int percent, const std::string& fileName)>;

class TEngineFile {
 public:
  explicit TEngineFile(TDataEngine& engine);
  // Closes the file when still open, ignoring errors.
  virtual ~TEngineFile();
  TEngineFile(const TEngineFile&) = delete;
  TEngineFile& operator=(const TEngineFile&) = delete;

  // Name used in error messages (the table name for table files).
  virtual std::string GetProperFileName() const;
  // Database name carried by raised errors.
  virtual std::string GetErrorDatabaseName() const;

  // Opens FFileName with the flags set on this object (FInMemory, FExclusive,
  // FReadOnly, FTemporary, FHidden); FReadOnly and FMarkedReadOnly then hold
  // what was obtained. Raises 11010 when the file does not exist, 11013 on an
  // exclusive conflict, or the code the registry returned. Does nothing when
  // already open.
  virtual void OpenFile();
  virtual void CloseFile();
  // Creates (truncates) the file and leaves it open, exclusively.
  virtual void CreateFile();
  // The file must not be open (11013 otherwise).
  virtual void DeleteFile();
  virtual void RenameFile(const std::string& newName);

  // Copies this whole file into a new file of the given name (same kind,
  // physical or in memory), uncompressed.
  virtual void CopyToFile(const std::string& toFileName, int progressPercent = 0,
                          const TCopyProgress& progress = {});
  // Replaces the content of this (open) file by the whole file of the given
  // name.
  virtual void CopyFromFile(const std::string& fromFileName, int progressPercent = 0,
                            const TCopyProgress& progress = {});
  // Stream copies (see filecopy.h): this whole file onto `to` at its
  // position; the content of this file from `from` at its position; skipping
  // over a copied file of numBytes in `from`.
  virtual void CopyTo(TEngineFile& to, int progressPercent, const TCopyProgress& progress, int compression);
  virtual void CopyFrom(TEngineFile& from, int64_t numBytes, bool compressed, int progressPercent,
                        const TCopyProgress& progress);
  virtual void SkipFrom(TEngineFile& from, int64_t numBytes, bool compressed);

  // Reads at the current position; raises 9217 when fewer bytes arrive,
  // unless ignoreLessBytes. Returns the bytes read.
  virtual int64_t Read(void* buffer, int64_t numBytes, bool ignoreLessBytes = false);
  // A length byte, then the characters.
  virtual std::string ReadString();
  // Raises 9218 when fewer bytes are written. Writing 0 bytes truncates the
  // file at the current position.
  virtual void Write(const void* buffer, int64_t numBytes);
  // Operating-system flush.
  virtual void Flush();
  // Disk space set aside for offset..offset+length: a full disk fails here
  // (9218 with the system's reason) rather than in the middle of later
  // writes.
  void Reserve(int64_t offset, int64_t length);

  bool Exists();
  // At most 255 characters.
  void WriteString(std::string_view text);
  // From: FROM_BOF, FROM_CURRENT or FROM_EOF. Returns the new position.
  int64_t Seek(int from, int64_t position);
  int64_t GetPos();
  // Physical size (seeks to the end and back).
  int64_t GetSize();

  // Positioned transfers inside the file's critical section, so that the seek
  // and the transfer of different opens never interleave.
  int64_t ReadAt(int64_t position, void* buffer, int64_t numBytes, bool ignoreLessBytes = false);
  void WriteAt(int64_t position, const void* buffer, int64_t numBytes);

  // Enter and leave the shared object's file critical section.
  void LockFile();
  void UnlockFile();
  TCriticalSection& FileSection();
  // Byte-range lock or unlock; false when refused.
  bool LockRegion(bool lockIt, int64_t length, int64_t offset);

  TDataEngine& FDataEngine;
  bool FInMemory = false;
  TBaseFile* FBaseFile = nullptr;
  std::string FFileName;
  int32_t FHandle = 0;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FMarkedReadOnly = false;
  bool FIsOpen = false;
  bool FTemporary = false;
  bool FHidden = false;

 protected:
  // Raises with this file's names in the context.
  [[noreturn]] void RaiseFileError(uint16_t errorCode) const;
  // Raises for a negative registry/base-file result.
  [[noreturn]] void RaiseResult(int64_t result) const;
  void CheckOpen() const;
};

}  // namespace vorlex
