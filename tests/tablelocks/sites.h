// Helpers of the table locking tests: a "site" is what one process of the
// application has on a directory (its own engine, session and directory),
// made inside whichever process uses it; records are read and written the
// way cursors do it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/testutil.h"
#include "engine/format/coding.h"
#include "engine/platform/osfile.h"
#include "engine/format/records.h"
#include "engine/storage/datadirectory.h"
#include "engine/storage/dataengine.h"
#include "engine/storage/datasession.h"
#include "engine/storage/datatable.h"
#include "engine/storage/locks.h"
#include "engine/errors/vorlexerr.h"
#include "tables/tabletest.h"

namespace vorlex::test {

// Short waits and few retries, so that a refused lock is reported at once.
class Site {
 public:
  explicit Site(const std::string& path) : Session(Engine) {
    TLockSettings& s = Engine.FLockSettings;
    s.FReadLockRetries = 20;
    s.FReadLockWaitTime = 1;
    s.FWriteLockRetries = 3;
    s.FWriteLockWaitTime = 1;
    s.FTransLockRetries = 3;
    s.FTransLockWaitTime = 1;
    Session.FLockWait = 1;
    Session.FLockRetries = 2;
    Directory = &Session.OpenDirectory(path);
  }
  ~Site() { Session.CloseDirectory(*Directory); }
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  TDataTable& Open(const std::string& name, bool exclusive = false) {
    TOpenTableOptions options;
    options.Exclusive = exclusive;
    return Directory->OpenDataTable(name, "", options);
  }
  void Close(TDataTable& table) { Directory->CloseDataTable(table, false, false); }

  TDataEngine Engine;
  TDataSession Session;
  TDataDirectory* Directory;
};

inline const TFieldDefinition& NameField(TDataTable& table) {
  return *table.FDataFile->GetFieldDefinitionByPos(1);
}

// A record fetched as a cursor fetches it: a fetch that reports changes of
// another process is made again.
inline TRecord* Fetch(TDataTable& table, int32_t number) {
  TRecord* record = nullptr;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (table.GetRecord(nullptr, number, false, READ_CURRENT, record)) return record;
  }
  ADD_FAILURE() << "record " << number << " could not be fetched";
  return nullptr;
}

// The name in a record; the read lock a cache miss took is let go again.
inline std::string NameAt(TDataTable& table, int32_t number) {
  TRecord* record = Fetch(table, number);
  if (!record) return {};
  std::string name = GetStringField(record->Bytes(), NameField(table), "");
  table.PutRecord(record);
  table.ReadUnlockTable();
  return name;
}

// Appends a record (code = its slot) to an open table, without flushing.
inline void AppendName(TDataTable& table, const std::string& name) {
  TDataFile& data = *table.FDataFile;
  const int32_t number = data.GetNextEndingRecord();
  TRecord* record = Fetch(table, number);
  ASSERT_NE(record, nullptr);
  record->SetStatus(RECORD_VALID);
  record->SetOriginalNumber(number);
  record->SetID(data.GetNextRecordID());
  uint8_t code[4];
  coding::PutI32(code, number);
  PutRawField(record->Bytes(), *data.GetFieldDefinitionByPos(0), code, table.FTableName);
  PutStringField(record->Bytes(), NameField(table), name, {}, table.FTableName);
  table.PutRecord(record);
  data.IncRecordCount();
  table.ReadUnlockTable();
}

// Changes a record the way a writer does: under the table write lock, and
// flushed before the lock is let go (inside a transaction the flush only
// moves the stamps).
inline void WriteName(TDataTable& table, int32_t number, const std::string& name) {
  table.WriteLockTable();
  TRecord* record = Fetch(table, number);
  ASSERT_NE(record, nullptr);
  PutStringField(record->Bytes(), NameField(table), name, {}, table.FTableName);
  record->MarkDirty();
  table.PutRecord(record);
  table.FlushBuffers(false, false, false, false, false);
  table.WriteUnlockTable();
}

// Creates the sample table (no BLOB field) holding the given names.
inline void MakeTable(const std::string& path, const std::string& name, const std::vector<std::string>& names) {
  Site site(path);
  TDataTable& table = site.Directory->CreateDataTable(name, SampleTable(false));
  for (const std::string& n : names) AppendName(table, n);
  site.Close(table);
}

// The lock file's update count and table names.
inline std::pair<int32_t, std::vector<std::string>> LockFileList(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadWholeFile(path);
  if (bytes.size() < 8) return {0, {}};
  std::vector<std::string> names;
  const size_t end = std::min(bytes.size(), size_t{4} + static_cast<size_t>(coding::GetI32(bytes.data() + 4)));
  for (size_t at = 8; at < end;) {
    const size_t length = bytes[at++];
    names.emplace_back(reinterpret_cast<const char*>(bytes.data() + at), std::min(length, end - at));
    at += length;
  }
  return {coding::GetI32(bytes.data()), names};
}

// A lock file listing the given names.
inline void WriteLockFileList(const std::string& path, int32_t updateCount, const std::vector<std::string>& names) {
  std::vector<uint8_t> bytes(8);
  for (const std::string& name : names) {
    bytes.push_back(static_cast<uint8_t>(name.size()));
    bytes.insert(bytes.end(), name.begin(), name.end());
  }
  coding::PutI32(bytes.data(), updateCount);
  coding::PutI32(bytes.data() + 4, static_cast<int32_t>(bytes.size() - 4));
  WriteWholeFile(path, bytes);
}

// Leaves a directory or file read-only for the scope, writable afterwards.
class ReadOnlyScope {
 public:
  explicit ReadOnlyScope(std::string path) : FPath(std::move(path)) {
    EXPECT_EQ(os::SetReadOnly(FPath, true), 0);
  }
  ~ReadOnlyScope() { os::SetReadOnly(FPath, false); }
  ReadOnlyScope(const ReadOnlyScope&) = delete;
  ReadOnlyScope& operator=(const ReadOnlyScope&) = delete;

 private:
  std::string FPath;
};

}  // namespace vorlex::test
