/*
 * Implements per-file objects that hold one operating-system handle, or an in-memory content, and
 * give each open its own handle number and file position. TBaseFile keeps the list of opens under
 * FFileSection and does seeking for both kinds. TPhysicalFile maps each call onto an os::File with
 * positional reads and writes, so opens share one handle without moving a shared position.
 * TMemoryFile keeps the bytes in MEMORY_FILE_CHUNK-sized chunks and its byte-range locks in a
 * sorted list. Every failure passes through OSFailure, and CreateNew, Rename and Delete refuse
 * while any open exists.
 */
#include "engine/storage/basefile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "engine/errors/errors.h"

namespace vorlex {

// ---- TBaseFile -------------------------------------------------------------

TBaseFile::TBaseFile(TDataEngine* engine, std::string fileName)
    : FDataEngine(engine), FFileName(std::move(fileName)) {}

TBaseFile::~TBaseFile() = default;

// Handle numbers come from a counter that only grows, so a closed handle's number is not handed
// out again by this object; each new open starts at position 0. CreateNew and Open call this while
// already holding FFileSection, which it enters again.
int32_t TBaseFile::AddHandle() {
  TSectionGuard guard(FFileSection);
  int32_t handle = ++FLastHandle;
  FHandlesList.push_back({handle, 0});
  ++FUseCount;
  return handle;
}

// Takes no lock; each caller here holds FFileSection. The returned pointer goes into FHandlesList
// and is valid only until the next push_back or erase.
int64_t* TBaseFile::FindHandle(int32_t fileHandle) {
  for (auto& entry : FHandlesList) {
    if (entry.Handle == fileHandle) return &entry.Position;
  }
  return nullptr;
}

// FUseCount moves together with the list, so it always equals the number of open handles and
// IsOpen follows from it.
bool TBaseFile::RemoveHandle(int32_t fileHandle) {
  auto it = std::find_if(FHandlesList.begin(), FHandlesList.end(),
                         [fileHandle](const THandleEntry& e) { return e.Handle == fileHandle; });
  if (it == FHandlesList.end()) return false;
  FHandlesList.erase(it);
  --FUseCount;
  return true;
}

// The sign is normalised, so -n and n record the same OS error number; the returned engine code is
// always negative, which keeps it apart from valid results.
int32_t TBaseFile::OSFailure(int err) {
  if (err < 0) err = -err;
  EngineErrors().SetOSErrorNumber(err);
  return -static_cast<int32_t>(os::OSErrorToEngineCode(err));
}

// Only the stored position of this handle changes; the OS handle is not touched because reads and
// writes pass the position explicitly. Moving past the end is allowed: with a 1000-byte file,
// FROM_EOF with -200 gives 800 and FROM_EOF with +50 gives 1050, while FROM_BOF with -5 fails with
// EINVAL.
int64_t TBaseFile::Seek(int32_t fileHandle, int from, int64_t position) {
  TSectionGuard guard(FFileSection);
  int64_t* pos = FindHandle(fileHandle);
  if (!pos) return OSFailure(EBADF);
  int64_t base = 0;
  switch (from) {
    case FROM_BOF:
      base = 0;
      break;
    case FROM_CURRENT:
      base = *pos;
      break;
    case FROM_EOF: {
      base = GetFileSize();
      // GetFileSize has already recorded the OS error and turned it into a negative engine code,
      // so it is returned as is.
      if (base < 0) return base;
      break;
    }
    default:
      return OSFailure(EINVAL);
  }
  int64_t target = base + position;
  if (target < 0) return OSFailure(EINVAL);
  *pos = target;
  return target;
}

// ---- TPhysicalFile ---------------------------------------------------------

TPhysicalFile::~TPhysicalFile() = default;

// While the file is open the shared handle is asked; otherwise the size comes from the attributes
// found by name, so a closed file reports its size on disk and a missing one fails with ENOENT.
int64_t TPhysicalFile::GetFileSize() {
  TSectionGuard guard(FFileSection);
  if (FPhysicalHandle.IsOpen()) {
    int64_t size = FPhysicalHandle.Size();
    // Size reports failure as a negated error number, flipped positive for OSFailure.
    return size < 0 ? OSFailure(static_cast<int>(-size)) : size;
  }
  os::FileAttributes attributes;
  if (int err = os::GetAttributes(FFileName, attributes)) return OSFailure(err);
  if (!attributes.Exists) return OSFailure(ENOENT);
  return attributes.Size;
}

// The new handle replaces FPhysicalHandle and the list of opens is emptied, so the handle returned
// is the only open. FExclusive stays true afterwards, which makes later first Opens request
// exclusive sharing too.
int32_t TPhysicalFile::CreateNew() {
  TSectionGuard guard(FFileSection);
  if (FUseCount > 0) return OSFailure(EACCES);
  // Create-always, read-write, no sharing. The temporary and hidden
  // attributes have no equivalent here.
  os::File file;
  if (int err = os::File::CreateAlways(FFileName, os::Share::Exclusive, file)) return OSFailure(err);
  FPhysicalHandle = std::move(file);
  FExclusive = true;
  FReadOnly = false;
  FMarkedReadOnly = false;
  FHandlesList.clear();
  FUseCount = 0;
  return AddHandle();
}

// Only the first open touches the OS; later opens share FPhysicalHandle and just add a handle at
// position 0. A file marked read-only on disk sets both read-only flags, and the share mode
// follows FExclusive as set on the object beforehand.
int32_t TPhysicalFile::Open() {
  TSectionGuard guard(FFileSection);
  if (FUseCount == 0) {
    os::FileAttributes attributes;
    if (int err = os::GetAttributes(FFileName, attributes)) return OSFailure(err);
    if (!attributes.Exists) return OSFailure(ENOENT);
    if (attributes.Directory) return OSFailure(EACCES);
    if (attributes.ReadOnly) {
      FReadOnly = true;
      FMarkedReadOnly = true;
    }
    os::Share share = FExclusive ? os::Share::Exclusive : os::Share::Shared;
    os::File file;
    int err = os::File::OpenExisting(FFileName, FReadOnly ? os::Access::Read : os::Access::ReadWrite, share, file);
    // The fallback sets FReadOnly but not FMarkedReadOnly, so FMarkedReadOnly tells a file marked
    // read-only apart from one that merely could not be opened for writing. If the fallback fails
    // as well, the first error is reported.
    if (err && !FReadOnly) {
      // No write access: fall back to reading only.
      if (os::File::OpenExisting(FFileName, os::Access::Read, share, file) == 0) {
        err = 0;
        FReadOnly = true;
      }
    }
    if (err) return OSFailure(err);
    FPhysicalHandle = std::move(file);
    FHandlesList.clear();
  }
  return AddHandle();
}

// The handle is removed even when closing the OS handle then fails; FUseCount is already 0 in that
// case and the error is still returned.
int32_t TPhysicalFile::Close(int32_t fileHandle) {
  TSectionGuard guard(FFileSection);
  if (!RemoveHandle(fileHandle)) return OSFailure(EBADF);
  if (FUseCount == 0) {
    if (int err = FPhysicalHandle.Close()) return OSFailure(err);
  }
  return 0;
}

int32_t TPhysicalFile::Rename(const std::string& newName) {
  TSectionGuard guard(FFileSection);
  if (FUseCount > 0) return OSFailure(EACCES);
  // FFileName changes only after a successful move, so the object keeps naming the file where it
  // actually is.
  if (int err = os::MoveFile(FFileName, newName)) return OSFailure(err);
  FFileName = newName;
  return 0;
}

int32_t TPhysicalFile::Delete() {
  TSectionGuard guard(FFileSection);
  if (FUseCount > 0) return OSFailure(EACCES);
  // FFileName is kept, so CreateNew can later make the file again under the same name.
  if (int err = os::DeleteFile(FFileName)) return OSFailure(err);
  return 0;
}

int64_t TPhysicalFile::Read(int32_t fileHandle, void* buffer, int64_t numBytes) {
  TSectionGuard guard(FFileSection);
  int64_t* pos = FindHandle(fileHandle);
  if (!pos) return OSFailure(EBADF);
  if (numBytes <= 0) return 0;
  // The position advances by the bytes actually read: at position 900 of a 1000-byte file, asking
  // for 200 returns 100 and leaves the position at 1000. A count of zero or less returns 0 and
  // leaves the position alone.
  int64_t n = FPhysicalHandle.ReadAt(*pos, buffer, static_cast<size_t>(numBytes));
  if (n < 0) return OSFailure(static_cast<int>(-n));
  *pos += n;
  return n;
}

// A positive count writes at the handle's position and advances it by the bytes written; zero or
// less sets the end of the file there instead.
int64_t TPhysicalFile::Write(int32_t fileHandle, const void* buffer, int64_t numBytes) {
  TSectionGuard guard(FFileSection);
  int64_t* pos = FindHandle(fileHandle);
  if (!pos) return OSFailure(EBADF);
  if (numBytes <= 0) {
    // A write of nothing sets the end of the file at the current position.
    if (int err = FPhysicalHandle.Truncate(*pos)) return OSFailure(err);
    return 0;
  }
  int64_t n = FPhysicalHandle.WriteAt(*pos, buffer, static_cast<size_t>(numBytes));
  if (n < 0) return OSFailure(static_cast<int>(-n));
  *pos += n;
  return n;
}

int32_t TPhysicalFile::Flush(int32_t fileHandle) {
  TSectionGuard guard(FFileSection);
  if (!FindHandle(fileHandle)) return OSFailure(EBADF);
  if (int err = FPhysicalHandle.Flush()) return OSFailure(err);
  return 0;
}

int32_t TPhysicalFile::Reserve(int32_t fileHandle, int64_t offset, int64_t length) {
  TSectionGuard guard(FFileSection);
  if (!FindHandle(fileHandle)) return OSFailure(EBADF);
  if (int err = FPhysicalHandle.Reserve(offset, length)) return OSFailure(err);
  return 0;
}

// FLockSection is used instead of FFileSection, so locking does not wait for reads and writes.
// Negative offsets and empty ranges fail before any OS call, and a refused lock returns false
// without recording an OS error.
bool TPhysicalFile::Lock(int64_t offset, int64_t length) {
  if (offset < 0 || length <= 0) return false;
  TSectionGuard guard(FLockSection);
  return FPhysicalHandle.LockRange(static_cast<uint64_t>(offset), static_cast<uint64_t>(length)) == 0;
}

bool TPhysicalFile::Unlock(int64_t offset, int64_t length) {
  if (offset < 0 || length <= 0) return false;
  TSectionGuard guard(FLockSection);
  return FPhysicalHandle.UnlockRange(static_cast<uint64_t>(offset), static_cast<uint64_t>(length)) == 0;
}

// ---- TMemoryFile -----------------------------------------------------------

TMemoryFile::TMemoryFile(TDataEngine* engine, std::string fileName)
    : TBaseFile(engine, std::move(fileName)) {
  // Room for DEFAULT_LOCK_COUNT locks up front; Lock widens it in LOCK_EXPAND steps.
  FLocksList.reserve(DEFAULT_LOCK_COUNT);
}

TMemoryFile::~TMemoryFile() = default;

int64_t TMemoryFile::GetFileSize() {
  TSectionGuard guard(FFileSection);
  // The file's size, not the allocated FFileBufferSize, which is always a whole number of chunks
  // and at least as large.
  return FFileSize;
}

// Grows the chunk list to hold newSize bytes, or shrinks the file: bytes past
// the new end are zeroed (and whole chunks released) so that a later growth
// reads zeros there.
void TMemoryFile::SetSize(int64_t newSize) {
  // With 65536-byte chunks, growing from empty to 100000 adds two chunks, making FFileBufferSize
  // 131072. Growth inside the allocation only moves FFileSize, and those bytes read as zero
  // because shrinking zeroed them. SetSize takes no lock; its callers hold FFileSection.
  if (newSize > FFileBufferSize) {
    while (FFileBufferSize < newSize) {
      FFileBuffers.push_back(std::make_unique<uint8_t[]>(MEMORY_FILE_CHUNK));  // zeroed
      FFileBufferSize += MEMORY_FILE_CHUNK;
    }
  } else if (newSize < FFileSize) {
    // Example: shrinking to 70000 keeps two chunks and zeroes chunk two from byte 4464 on;
    // shrinking to 65536 keeps one chunk with tail 0, and shrinking to 0 frees every chunk.
    size_t keep = static_cast<size_t>((newSize + MEMORY_FILE_CHUNK - 1) / MEMORY_FILE_CHUNK);
    FFileBuffers.resize(keep);
    FFileBufferSize = static_cast<int64_t>(keep) * MEMORY_FILE_CHUNK;
    int64_t tail = newSize % MEMORY_FILE_CHUNK;
    if (tail != 0) std::memset(FFileBuffers.back().get() + tail, 0, static_cast<size_t>(MEMORY_FILE_CHUNK - tail));
  }
  FFileSize = newSize;
}

int32_t TMemoryFile::CreateNew() {
  TSectionGuard guard(FFileSection);
  if (FUseCount > 0) return OSFailure(EACCES);
  // The content is dropped here, not at Close, so a memory file keeps its bytes across closes
  // until Delete or CreateNew.
  FFileBuffers.clear();
  FFileBufferSize = 0;
  FFileSize = 0;
  {
    // Lock and Unlock use only FLockSection, so the lock list is cleared under that section.
    TSectionGuard lockGuard(FLockSection);
    FLocksList.clear();
  }
  FExclusive = true;
  FReadOnly = false;
  FMarkedReadOnly = false;
  FHandlesList.clear();
  return AddHandle();
}

int32_t TMemoryFile::Open() {
  TSectionGuard guard(FFileSection);
  // There is no content to load; the first open only starts the list of opens afresh.
  if (FUseCount == 0) FHandlesList.clear();
  return AddHandle();
}

int32_t TMemoryFile::Close(int32_t fileHandle) {
  TSectionGuard guard(FFileSection);
  if (!RemoveHandle(fileHandle)) return OSFailure(EBADF);
  return 0;
}

int32_t TMemoryFile::Rename(const std::string& newName) {
  TSectionGuard guard(FFileSection);
  if (FUseCount > 0) return OSFailure(EACCES);
  FFileName = newName;
  return 0;
}

int32_t TMemoryFile::Delete() {
  TSectionGuard guard(FFileSection);
  if (FUseCount > 0) return OSFailure(EACCES);
  FFileBuffers.clear();
  FFileBufferSize = 0;
  FFileSize = 0;
  return 0;
}

int64_t TMemoryFile::Read(int32_t fileHandle, void* buffer, int64_t numBytes) {
  TSectionGuard guard(FFileSection);
  int64_t* pos = FindHandle(fileHandle);
  if (!pos) return OSFailure(EBADF);
  int64_t start = *pos;
  // A read at or past the end returns 0 without moving the position.
  if (numBytes <= 0 || start >= FFileSize) return 0;
  int64_t count = std::min(numBytes, FFileSize - start);
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    int64_t at = start + done;
    int64_t inChunk = at % MEMORY_FILE_CHUNK;
    // The copy goes chunk by chunk: reading 1000 bytes at position 65000 copies 536 bytes from the
    // end of chunk 0, then 464 from the start of chunk 1.
    int64_t n = std::min(count - done, MEMORY_FILE_CHUNK - inChunk);
    std::memcpy(out + done, FFileBuffers[static_cast<size_t>(at / MEMORY_FILE_CHUNK)].get() + inChunk,
                static_cast<size_t>(n));
    done += n;
  }
  *pos += count;
  return count;
}

int64_t TMemoryFile::Write(int32_t fileHandle, const void* buffer, int64_t numBytes) {
  TSectionGuard guard(FFileSection);
  int64_t* pos = FindHandle(fileHandle);
  if (!pos) return OSFailure(EBADF);
  // The read-only refusal covers the zero-length truncating write as well.
  if (FReadOnly) return OSFailure(EACCES);
  int64_t start = *pos;
  if (numBytes <= 0) {
    // A write of nothing sets the end of the file at the current position.
    SetSize(start);
    return 0;
  }
  // Allocation happens only when the write runs past the allocated chunks. If it fails, ENOMEM is
  // returned with nothing written and the position unchanged; on success SetSize already moves
  // FFileSize, and any gap between the old end and start reads as zeros.
  if (start + numBytes > FFileBufferSize) {
    try {
      SetSize(std::max(FFileSize, start + numBytes));
    } catch (const std::bad_alloc&) {
      return OSFailure(ENOMEM);
    }
  }
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < numBytes) {
    int64_t at = start + done;
    int64_t inChunk = at % MEMORY_FILE_CHUNK;
    int64_t n = std::min(numBytes - done, MEMORY_FILE_CHUNK - inChunk);
    std::memcpy(FFileBuffers[static_cast<size_t>(at / MEMORY_FILE_CHUNK)].get() + inChunk, in + done,
                static_cast<size_t>(n));
    done += n;
  }
  // Needed when the write ends inside the allocated chunks but past the old size.
  FFileSize = std::max(FFileSize, start + numBytes);
  *pos += numBytes;
  return numBytes;
}

int32_t TMemoryFile::Flush(int32_t fileHandle) {
  TSectionGuard guard(FFileSection);
  // Memory content needs no flushing; only the handle is checked.
  return FindHandle(fileHandle) ? 0 : OSFailure(EBADF);
}

bool TMemoryFile::Lock(int64_t offset, int64_t length) {
  // The overflow test keeps end = offset + length - 1 within int64_t. Locks belong to the file
  // object, not to a handle.
  if (offset < 0 || length <= 0 || offset > INT64_MAX - (length - 1)) return false;
  TSectionGuard guard(FLockSection);
  int64_t end = offset + (length - 1);
  auto next = std::lower_bound(FLocksList.begin(), FLocksList.end(), offset,
                               [](const TLockEntry& e, int64_t begin) { return e.Begin < begin; });
  // Example: with locks 100..199 and 300..399, Lock(200, 100) ends at 299, touches neither
  // neighbour and is inserted between them; Lock(150, 10) fails because the previous lock ends at
  // 199, at or after 150.
  if (next != FLocksList.end() && next->Begin <= end) return false;
  if (next != FLocksList.begin() && std::prev(next)->End >= offset) return false;
  if (FLocksList.size() == FLocksList.capacity()) FLocksList.reserve(FLocksList.capacity() + LOCK_EXPAND);
  // Inserting at the lower_bound position keeps the list sorted by Begin and, after the two
  // checks, free of overlaps.
  FLocksList.insert(next, {offset, end, length});
  return true;
}

bool TMemoryFile::Unlock(int64_t offset, int64_t length) {
  TSectionGuard guard(FLockSection);
  auto it = std::lower_bound(FLocksList.begin(), FLocksList.end(), offset,
                             [](const TLockEntry& e, int64_t begin) { return e.Begin < begin; });
  // Only a lock with exactly this offset and length is removed: after Lock(200, 100), Unlock(200,
  // 50) returns false and the whole range stays locked.
  if (it == FLocksList.end() || it->Begin != offset || it->Length != length) return false;
  FLocksList.erase(it);
  return true;
}

}  // namespace vorlex
