// The three files of a table packed into one input of the fuzz target, and
// the in-memory table they become.
//
// An input is the length of the data file and the length of the index file
// (each 4 bytes, little-endian), the data file, the index file and then the
// BLOB file (whatever is left). Lengths past the end of the input are cut;
// a file of length 0 is not made at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/format/coding.h"
#include "engine/storage/datadirectory.h"
#include "engine/storage/dataengine.h"
#include "engine/storage/enginefile.h"

namespace vorlex::fuzz {

inline constexpr size_t kLengthsSize = 8;
inline constexpr const char* kTableName = "fuzzed";
// Encrypted seed tables use it; the session knows it.
inline constexpr const char* kPassword = "fuzz";

struct TTableFiles {
  std::vector<uint8_t> Data;
  std::vector<uint8_t> Index;
  std::vector<uint8_t> Blob;
};

inline std::vector<uint8_t> Pack(const TTableFiles& files) {
  std::vector<uint8_t> input(kLengthsSize);
  coding::PutU32(input.data(), static_cast<uint32_t>(files.Data.size()));
  coding::PutU32(input.data() + 4, static_cast<uint32_t>(files.Index.size()));
  for (const auto* part : {&files.Data, &files.Index, &files.Blob})
    input.insert(input.end(), part->begin(), part->end());
  return input;
}

inline TTableFiles Unpack(const uint8_t* input, size_t size) {
  TTableFiles files;
  if (size < kLengthsSize) return files;
  size_t at = kLengthsSize;
  auto take = [&](size_t length, std::vector<uint8_t>& out) {
    length = std::min(length, size - at);
    out.assign(input + at, input + at + length);
    at += length;
  };
  take(coding::GetU32(input), files.Data);
  take(coding::GetU32(input + 4), files.Index);
  take(size - at, files.Blob);
  return files;
}

// Writes one file of the table into the directory (a memory file when the
// directory is the in-memory store).
inline void WriteTableFile(TDataDirectory& directory, const std::string& extension,
                           const std::vector<uint8_t>& bytes) {
  TEngineFile file(directory.FDataEngine);
  file.FFileName = directory.GetTableFileName(kTableName, extension);
  file.FInMemory = directory.FInMemory;
  file.CreateFile();
  if (!bytes.empty()) file.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  file.CloseFile();
}

inline void RemoveTableFiles(TDataDirectory& directory) {
  TDataEngine& engine = directory.FDataEngine;
  for (const std::string* extension :
       {&engine.FDataExtension, &engine.FIndexExtension, &engine.FBlobExtension}) {
    engine.DeleteFile(directory.GetTableFileName(kTableName, *extension), directory.FInMemory);
  }
}

inline void PlaceTable(TDataDirectory& directory, const TTableFiles& files) {
  RemoveTableFiles(directory);
  TDataEngine& engine = directory.FDataEngine;
  if (!files.Data.empty()) WriteTableFile(directory, engine.FDataExtension, files.Data);
  if (!files.Index.empty()) WriteTableFile(directory, engine.FIndexExtension, files.Index);
  if (!files.Blob.empty()) WriteTableFile(directory, engine.FBlobExtension, files.Blob);
}

inline std::vector<uint8_t> ReadTableFile(TDataDirectory& directory, const std::string& extension) {
  TEngineFile file(directory.FDataEngine);
  file.FFileName = directory.GetTableFileName(kTableName, extension);
  file.FInMemory = directory.FInMemory;
  if (!file.Exists()) return {};
  file.FReadOnly = true;
  file.OpenFile();
  std::vector<uint8_t> bytes(static_cast<size_t>(file.GetSize()));
  if (!bytes.empty()) file.ReadAt(0, bytes.data(), static_cast<int64_t>(bytes.size()));
  file.CloseFile();
  return bytes;
}

inline TTableFiles ReadTable(TDataDirectory& directory) {
  TDataEngine& engine = directory.FDataEngine;
  return {ReadTableFile(directory, engine.FDataExtension), ReadTableFile(directory, engine.FIndexExtension),
          ReadTableFile(directory, engine.FBlobExtension)};
}

}  // namespace vorlex::fuzz
