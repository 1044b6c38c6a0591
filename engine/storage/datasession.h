// An engine session: the passwords and settings one user of the engine works
// with, and the directories (databases) it has open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/crypto/passwords.h"

namespace vorlex {

class TDataEngine;
class TDataDirectory;

inline constexpr int32_t DEFAULT_RECORD_LOCK_WAIT = 100;
inline constexpr int32_t DEFAULT_RECORD_LOCK_RETRIES = 15;
inline constexpr int32_t DEFAULT_PROGRESS_STEPS = 20;

// Record lock protocols: pessimistic edits hold the record lock from reading
// the record for editing until it is written or cancelled; optimistic edits
// lock only while writing and find changes made meanwhile by the record hash.
inline constexpr uint8_t LOCK_PESSIMISTIC = 0;
inline constexpr uint8_t LOCK_OPTIMISTIC = 1;

class TDataSession {
 public:
  explicit TDataSession(TDataEngine& engine);
  ~TDataSession();
  TDataSession(const TDataSession&) = delete;
  TDataSession& operator=(const TDataSession&) = delete;

  TDataEngine& FDataEngine;
  TPasswordList FPasswords;

  // Write every change through to the operating system at each flush.
  bool FForceBufferFlush = false;
  // Take the table read lock (and so re-read the header) at every check for
  // other processes' changes, not only on cache misses.
  bool FStrictChangeDetection = false;
  // Record, table and semaphore locks: wait between tries and retries.
  int32_t FLockWait = DEFAULT_RECORD_LOCK_WAIT;
  int32_t FLockRetries = DEFAULT_RECORD_LOCK_RETRIES;
  // Where temporary tables of maintenance operations are made.
  std::string FPrivateDirectory;
  int32_t FProgressSteps = DEFAULT_PROGRESS_STEPS;
  // Record lock protocol of the session's cursors.
  uint8_t FLockProtocol = LOCK_PESSIMISTIC;
  // The last auto-increment value any cursor of the session assigned.
  int32_t FSessionLastAutoInc = 0;
  // A trigger or error callback of the engine is running for this session.
  bool FInsideEngine = false;

  // Passwords (see passwords.h).
  void AddPassword(std::string_view password) { FPasswords.AddPassword(password); }
  void DeletePassword(std::string_view password) { FPasswords.DeletePassword(password); }
  void DeleteAllPasswords() { FPasswords.DeleteAllPasswords(); }
  bool CheckForPassword(std::string_view password) const { return FPasswords.CheckForPassword(password); }

  // Directories: one object per path (trimmed, with a trailing backslash,
  // compared as a file name; "Memory" is the in-memory store), counted per
  // user. OpenDirectory returns the shared object; CloseDirectory frees it
  // when its last user leaves.
  TDataDirectory& OpenDirectory(std::string_view path);
  void CloseDirectory(TDataDirectory& directory);
  size_t DirectoryCount() const { return FDirectories.size(); }

  // Percentage step between progress reports: 100 div ProgressSteps, or 100
  // when the steps are 0.
  int ProgressPercent() const;

 private:
  struct TDirectoryEntry {
    std::unique_ptr<TDataDirectory> Directory;
    int UseCount = 0;
  };
  std::vector<TDirectoryEntry> FDirectories;
};

// "dir" -> "dir\"; "Memory" (any case) stays as it is.
std::string NormalizeDirectoryPath(std::string_view path);
bool IsMemoryDirectory(std::string_view path);

}  // namespace vorlex
