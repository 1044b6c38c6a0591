// Shared file objects: one per file name in the process, owning the single
// operating-system handle (or the in-memory content) of the file and keeping
// one file position per open.
//
// Every operation returns a non-negative result (a handle, a byte count, a
// position, 0) or a negative engine error code. When an operating-system call
// failed, its error number has been handed to the engine's error context as
// the pending OS error number before returning.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/platform/critsec.h"
#include "engine/platform/osfile.h"

namespace vorlex {

class TDataEngine;

// Seek origins.
inline constexpr int FROM_BOF = 0;
inline constexpr int FROM_CURRENT = 1;
inline constexpr int FROM_EOF = 2;

// Size of one chunk of a memory file.
inline constexpr int64_t MEMORY_FILE_CHUNK = 65536;
// Initial room and growth step of a memory file's lock list.
inline constexpr size_t DEFAULT_LOCK_COUNT = 8192;
inline constexpr size_t LOCK_EXPAND = 1024;

class TBaseFile {
 public:
  TBaseFile(TDataEngine* engine, std::string fileName);
  virtual ~TBaseFile();
  TBaseFile(const TBaseFile&) = delete;
  TBaseFile& operator=(const TBaseFile&) = delete;

  virtual int64_t GetFileSize() = 0;
  // Creates (truncating) the file, exclusively; returns the first handle.
  virtual int32_t CreateNew() = 0;
  // Opens on the first use (with the flags set on the object) and adds an
  // open; returns its handle.
  virtual int32_t Open() = 0;
  virtual int32_t Close(int32_t fileHandle) = 0;
  // Only while not open.
  virtual int32_t Rename(const std::string& newName) = 0;
  virtual int32_t Delete() = 0;
  // Byte counts; a read stops short at the end of the file. Writing 0 bytes
  // truncates the file at the handle's position.
  virtual int64_t Read(int32_t fileHandle, void* buffer, int64_t numBytes) = 0;
  virtual int64_t Write(int32_t fileHandle, const void* buffer, int64_t numBytes) = 0;
  virtual int32_t Flush(int32_t fileHandle) = 0;
  // Sets disk space aside for offset..offset+length (see os::File::Reserve);
  // memory files need none.
  virtual int32_t Reserve(int32_t /*fileHandle*/, int64_t /*offset*/, int64_t /*length*/) { return 0; }
  // Returns the new position.
  virtual int64_t Seek(int32_t fileHandle, int from, int64_t position);
  // Non-blocking byte-range locks; false on conflict.
  virtual bool Lock(int64_t offset, int64_t length) = 0;
  virtual bool Unlock(int64_t offset, int64_t length) = 0;

  bool IsOpen() const { return FUseCount > 0; }

  TDataEngine* FDataEngine;
  TCriticalSection FLockSection;
  TCriticalSection FFileSection;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FMarkedReadOnly = false;
  bool FTemporary = false;
  bool FHidden = false;
  std::string FFileName;
  int64_t FFileSize = 0;
  int32_t FUseCount = 0;

 protected:
  struct THandleEntry {
    int32_t Handle;
    int64_t Position;
  };
  // Adds an open and returns its handle.
  int32_t AddHandle();
  // Position slot of a handle, nullptr when unknown.
  int64_t* FindHandle(int32_t fileHandle);
  bool RemoveHandle(int32_t fileHandle);
  // Records errno as the pending OS error number and returns the negative
  // engine code for it.
  static int32_t OSFailure(int err);

  std::vector<THandleEntry> FHandlesList;
  int32_t FLastHandle = 0;
};

class TPhysicalFile : public TBaseFile {
 public:
  using TBaseFile::TBaseFile;
  ~TPhysicalFile() override;

  int64_t GetFileSize() override;
  int32_t CreateNew() override;
  int32_t Open() override;
  int32_t Close(int32_t fileHandle) override;
  int32_t Rename(const std::string& newName) override;
  int32_t Delete() override;
  int64_t Read(int32_t fileHandle, void* buffer, int64_t numBytes) override;
  int64_t Write(int32_t fileHandle, const void* buffer, int64_t numBytes) override;
  int32_t Flush(int32_t fileHandle) override;
  int32_t Reserve(int32_t fileHandle, int64_t offset, int64_t length) override;
  bool Lock(int64_t offset, int64_t length) override;
  bool Unlock(int64_t offset, int64_t length) override;

  os::File FPhysicalHandle;
};

class TMemoryFile : public TBaseFile {
 public:
  TMemoryFile(TDataEngine* engine, std::string fileName);
  ~TMemoryFile() override;

  int64_t GetFileSize() override;
  int32_t CreateNew() override;
  int32_t Open() override;
  int32_t Close(int32_t fileHandle) override;
  int32_t Rename(const std::string& newName) override;
  int32_t Delete() override;
  int64_t Read(int32_t fileHandle, void* buffer, int64_t numBytes) override;
  int64_t Write(int32_t fileHandle, const void* buffer, int64_t numBytes) override;
  int32_t Flush(int32_t fileHandle) override;
  bool Lock(int64_t offset, int64_t length) override;
  bool Unlock(int64_t offset, int64_t length) override;

  // 64 KB chunks; the allocated size is FFileBufferSize.
  std::vector<std::unique_ptr<uint8_t[]>> FFileBuffers;
  int64_t FFileBufferSize = 0;

 private:
  struct TLockEntry {
    int64_t Begin;
    int64_t End;  // last byte
    int64_t Length;
  };
  void SetSize(int64_t newSize);
  std::vector<TLockEntry> FLocksList;  // sorted by Begin, never overlapping
};

}  // namespace vorlex
