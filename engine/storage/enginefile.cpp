/*
 * Manages one open of an engine file. The name and open flags live on this object; opening,
 * creating, closing, deleting and renaming go through the data engine, which hands back a shared
 * base file and a handle. Transfers, seeks, flushes and region locks then go to that base file
 * with the handle, once CheckOpen has confirmed the file is open. Every negative result becomes an
 * engine error carrying this file's names, through RaiseFileError or RaiseResult. GetSize, ReadAt
 * and WriteAt hold the base file's critical section so that a seek and the transfer after it stay
 * together. Whole-file copies are handed to the filecopy functions.
 */
#include "engine/storage/enginefile.h"

#include <algorithm>
#include <cerrno>

#include "engine/errors/errors.h"
#include "engine/storage/dataengine.h"
#include "engine/storage/filecopy.h"

namespace vorlex {

TEngineFile::TEngineFile(TDataEngine& engine) : FDataEngine(engine) {}

TEngineFile::~TEngineFile() {
  // Closes through the engine directly rather than through CloseFile, so a failing close result is
  // dropped instead of being raised out of the destructor.
  if (FIsOpen && FBaseFile) FDataEngine.CloseFile(FBaseFile, FInMemory, FHandle);
}

std::string TEngineFile::GetProperFileName() const { return FFileName; }

std::string TEngineFile::GetErrorDatabaseName() const { return {}; }

void TEngineFile::RaiseFileError(uint16_t errorCode) const {
  // The names come from the two virtual getters, so an overriding class decides which table and
  // database a failure is reported against.
  FDataEngine.RaiseError(errorCode, {.TableName = GetProperFileName(), .DatabaseName = GetErrorDatabaseName()});
}

void TEngineFile::RaiseResult(int64_t result) const {
  // Negative results carry the error code negated, so a result of -11010 raises 11010. Any other
  // value raises VORLEX_OSUNKNOWN.
  RaiseFileError(result < 0 ? static_cast<uint16_t>(-result) : VORLEX_OSUNKNOWN);
}

void TEngineFile::CheckOpen() const {
  // Both are checked because every transfer that follows dereferences FBaseFile.
  if (!FIsOpen || !FBaseFile) RaiseFileError(VORLEX_OSEBADF);
}

void TEngineFile::OpenFile() {
  if (FIsOpen) return;
  bool readOnly = FReadOnly;
  bool markedReadOnly = false;
  TBaseFile* baseFile = nullptr;
  // The engine gets copies of readOnly and markedReadOnly and may change them. The fields take
  // these values over only after a successful open, so a failed open leaves the object closed and
  // its flags as they were.
  int32_t handle = FDataEngine.OpenFile(FFileName, FInMemory, FHidden, FTemporary, FExclusive, readOnly,
                                        markedReadOnly, baseFile);
  if (handle < 0) RaiseResult(handle);
  FBaseFile = baseFile;
  FHandle = handle;
  FReadOnly = readOnly;
  FMarkedReadOnly = markedReadOnly;
  FIsOpen = true;
}

void TEngineFile::CloseFile() {
  if (!FIsOpen) return;
  TBaseFile* baseFile = FBaseFile;
  int32_t handle = FHandle;
  // State is cleared before the engine call. Even when closing fails, the object counts as closed,
  // and the destructor will not close the handle a second time.
  FIsOpen = false;
  FBaseFile = nullptr;
  FHandle = 0;
  int32_t result = FDataEngine.CloseFile(baseFile, FInMemory, handle);
  if (result < 0) RaiseResult(result);
}

void TEngineFile::CreateFile() {
  // An error from closing the previous open propagates before anything is created.
  if (FIsOpen) CloseFile();
  TBaseFile* baseFile = nullptr;
  int32_t handle = FDataEngine.CreateFile(FFileName, FInMemory, FHidden, FTemporary, baseFile);
  if (handle < 0) RaiseResult(handle);
  FBaseFile = baseFile;
  FHandle = handle;
  FReadOnly = false;
  FMarkedReadOnly = false;
  FIsOpen = true;
}

void TEngineFile::DeleteFile() {
  int32_t result = FDataEngine.DeleteFile(FFileName, FInMemory);
  if (result < 0) RaiseResult(result);
}

void TEngineFile::RenameFile(const std::string& newName) {
  int32_t result = FDataEngine.RenameFile(FFileName, FInMemory, newName);
  if (result < 0) RaiseResult(result);
  // The name changes only after the engine reports success; a failed rename raises under the old
  // name.
  FFileName = newName;
}

bool TEngineFile::Exists() { return FDataEngine.FileExists(FFileName, FInMemory, FHidden); }

// ---- copies ------------------------------------------------------------------

void TEngineFile::CopyToFile(const std::string& toFileName, int progressPercent, const TCopyProgress& progress) {
  CheckOpen();
  // The target is a local object, so when the copy raises, its destructor still closes it. Only
  // the name and the in-memory kind are taken over, not FHidden or FTemporary.
  TEngineFile target(FDataEngine);
  target.FFileName = toFileName;
  target.FInMemory = FInMemory;
  target.CreateFile();
  // Compression 0 makes CopyToHandle write the source bytes unchanged.
  CopyTo(target, progressPercent, progress, 0);
  target.CloseFile();
}

void TEngineFile::CopyFromFile(const std::string& fromFileName, int progressPercent,
                               const TCopyProgress& progress) {
  CheckOpen();
  TEngineFile source(FDataEngine);
  source.FFileName = fromFileName;
  source.FInMemory = FInMemory;
  // The source is opened read-only; if the copy raises, its destructor closes it.
  source.FReadOnly = true;
  source.OpenFile();
  {
    // This file's section is held across the rewind, the copy and the final cut, so another open
    // of the same shared file cannot move the position in between.
    TSectionGuard guard(FileSection());
    Seek(FROM_BOF, 0);
    CopyToHandle(source, progressPercent, progress, 0, *this);
    // The copy is the whole content: cut whatever this file held beyond it.
    Write(nullptr, 0);
  }
  source.CloseFile();
}

void TEngineFile::CopyTo(TEngineFile& to, int progressPercent, const TCopyProgress& progress, int compression) {
  // This file is the source here; CopyFrom below makes it the target instead.
  CopyToHandle(*this, progressPercent, progress, compression, to);
}

void TEngineFile::CopyFrom(TEngineFile& from, int64_t numBytes, bool compressed, int progressPercent,
                           const TCopyProgress& progress) {
  CopyFromHandle(from, numBytes, compressed, progressPercent, progress, *this);
}

void TEngineFile::SkipFrom(TEngineFile& from, int64_t numBytes, bool compressed) {
  SkipFromHandle(from, numBytes, compressed);
}

// ---- transfers ---------------------------------------------------------------

int64_t TEngineFile::Read(void* buffer, int64_t numBytes, bool ignoreLessBytes) {
  CheckOpen();
  int64_t n = FBaseFile->Read(FHandle, buffer, numBytes);
  // A negative count always raises. A short count raises only without ignoreLessBytes, so a reader
  // near the end can ask for 65536 bytes and get back just the remainder.
  if (n < 0 || (n < numBytes && !ignoreLessBytes)) RaiseFileError(VORLEX_READERR);
  return n;
}

std::string TEngineFile::ReadString() {
  uint8_t length = 0;
  // The single length byte caps strings at 255 characters; for an empty string only that byte is
  // read.
  Read(&length, 1);
  std::string text(length, '\0');
  if (length) Read(text.data(), length);
  return text;
}

void TEngineFile::Write(const void* buffer, int64_t numBytes) {
  CheckOpen();
  // A negative count is clamped to 0, which the base file treats as a truncation at the current
  // position.
  int64_t n = FBaseFile->Write(FHandle, buffer, std::max<int64_t>(numBytes, 0));
  if (n < 0 || n < numBytes) RaiseFileError(VORLEX_WRITEERR);
}

void TEngineFile::WriteString(std::string_view text) {
  uint8_t buffer[256];
  // Longer text is cut, so 300 characters go out as 256 bytes: length byte 255 and the first 255
  // characters, all in one Write.
  size_t length = std::min<size_t>(text.size(), 255);
  buffer[0] = static_cast<uint8_t>(length);
  std::copy_n(text.data(), length, buffer + 1);
  Write(buffer, static_cast<int64_t>(length) + 1);
}

void TEngineFile::Flush() {
  CheckOpen();
  int32_t result = FBaseFile->Flush(FHandle);
  if (result < 0) RaiseFileError(VORLEX_WRITEERR);
}

void TEngineFile::Reserve(int64_t offset, int64_t length) {
  CheckOpen();
  int32_t result = FBaseFile->Reserve(FHandle, offset, length);
  if (result < 0) RaiseFileError(VORLEX_WRITEERR);
}

int64_t TEngineFile::Seek(int from, int64_t position) {
  CheckOpen();
  int64_t result = FBaseFile->Seek(FHandle, from, position);
  if (result < 0) RaiseResult(result);
  return result;
}

// A zero seek from the current position returns the position without moving it.
int64_t TEngineFile::GetPos() { return Seek(FROM_CURRENT, 0); }

int64_t TEngineFile::GetSize() {
  CheckOpen();
  // Holds the shared section so another open cannot seek between the jump to the end and the jump
  // back. The caller's position is restored afterwards.
  TSectionGuard guard(FBaseFile->FFileSection);
  int64_t current = Seek(FROM_CURRENT, 0);
  int64_t size = Seek(FROM_EOF, 0);
  Seek(FROM_BOF, current);
  return size;
}

int64_t TEngineFile::ReadAt(int64_t position, void* buffer, int64_t numBytes, bool ignoreLessBytes) {
  CheckOpen();
  TSectionGuard guard(FBaseFile->FFileSection);
  Seek(FROM_BOF, position);
  return Read(buffer, numBytes, ignoreLessBytes);
}

void TEngineFile::WriteAt(int64_t position, const void* buffer, int64_t numBytes) {
  CheckOpen();
  TSectionGuard guard(FBaseFile->FFileSection);
  Seek(FROM_BOF, position);
  Write(buffer, numBytes);
}

// ---- sections and locks --------------------------------------------------------

void TEngineFile::LockFile() {
  CheckOpen();
  // The section stays entered until UnlockFile, so the two calls must be paired.
  FBaseFile->FFileSection.Enter();
}

void TEngineFile::UnlockFile() {
  CheckOpen();
  FBaseFile->FFileSection.Leave();
}

TCriticalSection& TEngineFile::FileSection() {
  CheckOpen();
  return FBaseFile->FFileSection;
}

bool TEngineFile::LockRegion(bool lockIt, int64_t length, int64_t offset) {
  CheckOpen();
  // Note the parameter order: length comes before offset here, but offset comes before length on
  // the base file.
  return lockIt ? FBaseFile->Lock(offset, length) : FBaseFile->Unlock(offset, length);
}

}  // namespace vorlex
