/*
 * Inspects and writes table data files of the current and earlier engine formats. ClassifyDataFile
 * and ReadFormatVersion look at the format byte in a file's header. OutlineEarlierTable walks an
 * earlier table's slots through TOldTableReader, counting live records and handing chosen field
 * values to a callback. OutlineCurrentDataFile reads the record count from a current header and
 * field names from the descriptors read right after it. WriteEarlierFormatTable builds an
 * earlier-format table and writes it out.
 */
#include "access/vorlexfileformats.h"

#include <fstream>

#include "engine/format/coding.h"
#include "engine/format/fielddefs.h"
#include "engine/format/headers.h"
#include "engine/platform/osfile.h"

namespace vorlex {

int CurrentFormatVersion() { return VERSION_NUMBER; }

// Negative values, such as the -1 ReadFormatVersion gives for a short file, are never earlier
// versions.
bool IsEarlierFormatVersion(int version) { return version >= 0 && version <= LAST_OLD_VERSION; }

// version receives the format byte whenever the shorter header could be read, even when the file
// is then rejected.
TDataFileKind ClassifyDataFile(const std::string& dataFile, int* version) {
  os::File file;
  if (os::File::OpenExisting(dataFile, os::Access::Read, os::Share::Shared, file) != 0) return TDataFileKind::NotATable;
  // An earlier header is the shorter one; both carry the format byte at the
  // same place.
  uint8_t header[OLD_DATA_HEADER_SIZE] = {};
  if (file.ReadAt(0, header, sizeof header) != static_cast<int64_t>(sizeof header)) return TDataFileKind::NotATable;
  const uint8_t format = header[hdr::kVersionNum];
  if (version) *version = format;
  if (format == VERSION_NUMBER)
    return file.Size() >= static_cast<int64_t>(HEADER_SIZE) ? TDataFileKind::Current : TDataFileKind::NotATable;
  if (format > LAST_OLD_VERSION) return TDataFileKind::NotATable;
  // An earlier table has fields, and records that hold at least their
  // header and a null indicator per field.
  const uint16_t fields = coding::GetU16(&header[olddata::kFieldCount]);
  const uint16_t recordLength = coding::GetU16(&header[olddata::kRecordLength]);
  // For example, with 3 fields the record length must be at least OLD_RECORD_HEADER_SIZE + 3.
  if (fields == 0 || recordLength < OLD_RECORD_HEADER_SIZE + fields) return TDataFileKind::NotATable;
  return TDataFileKind::Earlier;
}

int ReadFormatVersion(const std::string& dataFile) {
  std::ifstream in(dataFile, std::ios::binary);
  char header[16] = {};
  in.read(header, sizeof header);
  // The byte at kVersionNum was read only when more than kVersionNum bytes came in; a missing or
  // too short file gives -1.
  return in.gcount() > static_cast<std::streamsize>(hdr::kVersionNum) ? static_cast<uint8_t>(header[hdr::kVersionNum])
                                                                      : -1;
}

TTableFileOutline OutlineEarlierTable(const std::string& directory, const std::string& name,
                                      const std::vector<std::string>& valueFields,
                                      const std::function<void(std::span<const std::string> values)>& onRecord) {
  TTableFileOutline outline;
  std::unique_ptr<TOldTableReader> reader = TOldTableReader::Open(directory, name, os::Share::Shared);
  const std::vector<TOldFieldDefinition>& fields = reader->Fields();
  for (const TOldFieldDefinition& f : fields) outline.FieldNames.push_back(f.FieldName);
  if (reader->HasIndexFile()) {
    const TOldIndexHeader& ih = reader->IndexHeader();
    // Index entries are taken from 1 through IndexCount.
    for (int i = 1; i <= ih.IndexCount; ++i) outline.IndexNames.push_back(ih.Indexes[i].IndexName);
  }
  // Positions of the fields whose values are asked for; none asked when one
  // of them is missing.
  std::vector<size_t> positions;
  for (const std::string& wanted : valueFields) {
    // fields.size() marks "not found"; the loop does not stop at a match, so with duplicate names
    // the last one wins.
    size_t found = fields.size();
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i].FieldName == wanted) found = i;
    if (found == fields.size()) {
      positions.clear();
      break;
    }
    positions.push_back(found);
  }
  const bool values = onRecord && !positions.empty();
  // One buffer is reused for every record, in valueFields order; a callback that keeps values must
  // copy them.
  std::vector<std::string> recordValues(positions.size());
  // Slots are numbered from 1; deleted slots count neither toward Records nor toward callbacks.
  for (int32_t slot = 1; slot <= reader->SlotCount(); ++slot) {
    const TOldRecordSlot s = reader->ReadSlot(slot);
    if (s.Deleted()) continue;
    ++outline.Records;
    if (!values) continue;
    for (size_t k = 0; k < positions.size(); ++k) recordValues[k] = reader->GetValue(s, positions[k]).Data;
    onRecord(recordValues);
  }
  return outline;
}

TTableFileOutline OutlineCurrentDataFile(const std::string& dataFile) {
  TTableFileOutline outline;
  std::ifstream in(dataFile, std::ios::binary);
  std::vector<uint8_t> header(HEADER_SIZE);
  // A file shorter than the header yields an empty outline.
  if (!in.read(reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(header.size()))) return outline;
  TDataHeader h;
  DecodeDataHeader(header.data(), h);
  outline.Records = h.RecordCount;
  std::vector<uint8_t> field(FIELD_DEFINITION_SIZE);
  for (uint16_t i = 0; i < h.FieldCount; ++i) {
    // A short read stops the loop, leaving fewer names than the header's FieldCount.
    if (!in.read(reinterpret_cast<char*>(field.data()), static_cast<std::streamsize>(field.size()))) break;
    outline.FieldNames.push_back(DecodeFieldDefinition(field.data()).FieldName);
  }
  return outline;
}

void WriteEarlierFormatTable(std::string_view directory, const std::string& tableName, const TOldTableSchema& schema,
                             std::span<const TOldRecord> records, const TOldTableOptions& options) {
  WriteOldTable(directory, tableName, BuildOldTable(tableName, schema, records, options));
}

}  // namespace vorlex
