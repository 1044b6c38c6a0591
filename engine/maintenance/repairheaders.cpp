// Verify and repair: the checks of the data, index and BLOB file headers and
// of the field and index descriptors.
#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "engine/format/blobblocks.h"
#include "engine/maintenance/repair.h"
#include "engine/maintenance/repairinternal.h"
#include "engine/format/records.h"
#include "engine/storage/datasession.h"
#include "engine/storage/datatable.h"
#include "engine/errors/vorlexerr.h"

namespace vorlex {

using repair::Num;
using repair::Trimmed;

namespace {

// Offset of the field descriptors and of the index descriptors in their
// files.
constexpr int64_t kFieldDescriptorsOffset = static_cast<int64_t>(HEADER_SIZE);
constexpr int64_t kIndexDescriptorsOffset = static_cast<int64_t>(INDEX_DEFINITIONS_OFFSET);
// Offset of the BLOB blocks in the BLOB file.
constexpr int64_t kBlobBlocksOffset = static_cast<int64_t>(HEADER_SIZE);

// Stored length byte of a text field of a descriptor beyond its room.
bool Overlong(const uint8_t* descriptor, size_t offset, size_t room) { return descriptor[offset] > room; }

// The types whose declared Length must lie between 1 and the string limit; every other type must
// declare a Length of 0.
bool IsSizedType(uint8_t type) { return type == TYPE_ZSTRING || type == TYPE_BYTES || type == TYPE_VARBYTES; }

// The declared length that gives a sized field one of the value sizes the
// stored layout shows (its stored size, or the room before the next field),
// so that the records keep being read as they were written; the longest
// length allowed when neither fits.
uint16_t LengthForLayout(const TFieldDefinition& d, uint32_t storedSize, uint32_t room, uint16_t longest) {
  // The stored size is tried first, then the room up to the next field, and sizes below 2 are
  // skipped for strings. A plain string of size 21 gives 20. A Unicode string needs an odd size:
  // 41 gives 20, while an even size gives 0 and falls through to the next candidate.
  for (uint32_t size : {storedSize, room}) {
    uint32_t length = size;
    if (d.DataType == TYPE_ZSTRING) {
      if (size < 2) continue;
      length = d.SubType == SUBTYPE_UNICODE ? (size % 2 == 1 ? (size - 1) / 2 : 0) : size - 1;
    }
    // A candidate of 0, such as the room of a last field, or one above the limit is not taken.
    if (length >= 1 && length <= longest) return static_cast<uint16_t>(length);
  }
  return longest;
}

// The name a field is renamed to when an earlier field has the same name:
// its position and its name, behind an underscore so that it starts the way
// a field name must; further numbers keep it apart from the other fields.
bool FieldNameTaken(const std::vector<TFieldDefinition>& fields, size_t self, std::string_view name,
                    bool earlierOnly) {
  // With earlierOnly set, only the fields before self are compared, so of two equal names the
  // first keeps its own. Otherwise every other field counts. Names are compared trimmed.
  const size_t end = earlierOnly ? self : fields.size();
  for (size_t i = 0; i < end; ++i) {
    if (i != self && SameFieldName(Trimmed(fields[i].FieldName), Trimmed(name))) return true;
  }
  return false;
}

std::string UniqueFieldName(const std::vector<TFieldDefinition>& fields, size_t self,
                            const std::string& name) {
  // Example: field 3 named "Name" becomes "_3Name". While that is taken it becomes "_3_2Name",
  // then "_3_3Name", and so on, each cut to MAX_FIELDNAME_SIZE. The tries stop after fields.size()
  // + 1 numbers.
  const std::string position = Num(static_cast<int64_t>(self) + 1);
  std::string candidate = ("_" + position + name).substr(0, MAX_FIELDNAME_SIZE);
  for (size_t n = 2; FieldNameTaken(fields, self, candidate, false) && n <= fields.size() + 2; ++n) {
    candidate = ("_" + position + "_" + Num(static_cast<int64_t>(n)) + name).substr(0, MAX_FIELDNAME_SIZE);
  }
  return candidate;
}

bool IndexNameTaken(const std::array<TIndexDefinition, INDEX_SLOT_COUNT>& defs, uint8_t self,
                    std::string_view name) {
  // Only the secondary slots before self are compared, and slot 0, the primary, is skipped. Of two
  // equal names, the first keeps its own.
  for (uint8_t k = 1; k < self; ++k) {
    if (SameIndexName(defs[k].IndexName, name)) return true;
  }
  return false;
}

}  // namespace

// The order matters. The data header pass stores FFields and FBlobFields: the index pass reads the
// fields for key lengths, and the BLOB fields decide here whether the BLOB header is checked at
// all. The data pass also raises on a bad BLOB block size before RepairBlobHeader divides by it.
void TTableRepair::RepairHeaders(bool verifyOnly, bool& dataValid, bool& indexValid, bool& blobValid) {
  FVerifyOnly = verifyOnly;
  CheckReadableStructure();
  dataValid = RepairDataHeader();
  indexValid = RepairIndexHeader();
  blobValid = FBlobFields.empty() ? true : RepairBlobHeader();
}

// These two checks raise an error instead of repairing. The page size is later used to count the
// pages in the index file and to cap key lengths. A LocaleID of 0 is accepted without a lookup.
void TTableRepair::CheckReadableStructure() {
  const TDataHeader& header = FTable->FDataFile->FHeader;
  if (header.LocaleID != 0 && !IsValidEngineLocale(header.LocaleID))
    FTable->RaiseError(VORLEX_CANNOTLOADLDDRV);
  if (header.IndexPageSize < static_cast<int32_t>(MIN_PAGE_SIZE) ||
      header.IndexPageSize > static_cast<int32_t>(MAX_PAGE_SIZE)) {
    FTable->RaiseError(VORLEX_HEADERCORRUPT);
  }
}

// ---- data file ------------------------------------------------------------------------------------

void TTableRepair::CheckFieldDescriptors(std::vector<TFieldDefinition>& fields, bool& valid) {
  TDataFile& data = *FTable->FDataFile;
  // The stored descriptors, for the lengths of their texts (decoding cuts
  // them to their room).
  std::vector<uint8_t> raw(fields.size() * FIELD_DEFINITION_SIZE);
  if (!raw.empty()) {
    data.ReadAt(kFieldDescriptorsOffset, raw.data(), static_cast<int64_t>(raw.size()));
    // The raw bytes are decrypted for an encrypted table, so the length bytes read by Overlong are
    // the plain ones.
    if (FTable->IsEncrypted()) FTable->Decrypt(raw.data(), raw.size());
  }
  // Each fault marks the data header invalid. The default suffix reports the value as corrected,
  // while faults that only report pass ", error cannot be fixed".
  auto fault = [&](const std::string& line, const char* suffix = ", error fixed") {
    valid = false;
    Fault(line, suffix);
  };
  const std::string tail = " in table header";
  // The layout places the corrected fields one after another, so each field's expected offset
  // follows from the fields already checked.
  TRecordLayout layout;
  for (size_t i = 0; i < fields.size(); ++i) {
    TFieldDefinition& d = fields[i];
    const uint8_t* stored = raw.data() + i * FIELD_DEFINITION_SIZE;
    const int64_t position = static_cast<int64_t>(i) + 1;
    // The stored layout: this field's size and the room up to the next
    // field. They tell the length a damaged one stood for.
    const uint32_t storedSize = d.DataSize;
    // Example: a field at offset 10 followed by one at 31 has room 20. The last field, or one
    // whose follower does not lie after it, has room 0.
    const uint32_t room = i + 1 < fields.size() && fields[i + 1].Offset > d.Offset
                              ? static_cast<uint32_t>(fields[i + 1].Offset - d.Offset - 1)
                              : 0;
    // storedSize was taken before this call, which may change DataSize.
    UpdateFieldSize(d);
    UpdateFieldDecimals(d);

    // A blank name is replaced by its position, so field 4 becomes "Repaired_Fld4".
    if (Trimmed(d.FieldName).empty()) {
      fault("Invalid field name (blank) for field # " + Num(position) + tail);
      d.FieldName = "Repaired_Fld" + Num(position);
    } else {
      if (!IsValidIndexNameStart(d.FieldName)) {
        fault("Invalid field name (first character) for field " + d.FieldName + tail);
        d.FieldName = ("_" + d.FieldName).substr(0, MAX_FIELDNAME_SIZE);
      }
      // The stored length byte can claim more than its room even when the decoded name fits, so
      // both are tested, and the name is cut to the limit.
      if (Overlong(stored, fdef::kFieldName, fdef::kNameSize) || d.FieldName.size() > MAX_FIELDNAME_SIZE) {
        fault("Invalid field name (too long) for field " + d.FieldName + tail);
        d.FieldName.resize(std::min(d.FieldName.size(), MAX_FIELDNAME_SIZE));
      }
    }
    // Because fields is edited in place, this compares against the names the earlier fields
    // already got from their repairs.
    if (FieldNameTaken(fields, i, d.FieldName, true)) {
      fault("Invalid field name (duplicate) for field " + d.FieldName + tail);
      d.FieldName = UniqueFieldName(fields, i, d.FieldName);
    }
    const std::string& name = d.FieldName;

    if (d.DataType == TYPE_UNKNOWN) {
      // This is reported only, and the type stays unknown.
      fault("Invalid field data type (Unknown) for field " + name + tail, ", error cannot be fixed");
    }
    if (IsSizedType(d.DataType)) {
      const uint16_t longest = d.SubType == SUBTYPE_UNICODE ? MAX_UNICODE_STRING_LENGTH : MAX_STRING_LENGTH;
      // A length above the limit is replaced by one matching the stored layout, so records are
      // read the way they were written.
      if (d.Length > longest) {
        fault("Invalid field length for field " + name + tail + " (" + Num(d.Length) + ")");
        d.Length = LengthForLayout(d, storedSize, room, longest);
      } else if (d.Length == 0) {
        fault("Invalid field length for field " + name + tail + " (0)", ", error cannot be fixed");
      }
    } else if (d.Length != 0) {
      fault("Invalid field length for field " + name + tail);
      d.Length = 0;
    }
    // Length may have changed above, so the size is recomputed before the layout places the field.
    UpdateFieldSize(d);

    struct TText {
      std::string* Text;
      size_t Offset;
      const char* Line;
    };
    // Each of the three texts is emptied when its stored length byte exceeds its room or
    // VerifyBasicExpression rejects it for the field's type.
    for (const TText& text : {TText{&d.Default, fdef::kDefault, "Invalid default value for field "},
                              TText{&d.Minimum, fdef::kMinimum, "Invalid minimum value for field "},
                              TText{&d.Maximum, fdef::kMaximum, "Invalid maximum value for field "}}) {
      if (Overlong(stored, text.Offset, fdef::kTextSize) || !VerifyBasicExpression(d.DataType, *text.Text)) {
        fault(text.Line + name + tail);
        text.Text->clear();
      }
    }
    // A description longer than its room keeps what fits.
    if (Overlong(stored, fdef::kDescription, fdef::kTextSize)) {
      fault("Invalid field description for field " + name + tail);
    }
    if (d.Decimals != 0 && d.DataType != TYPE_BCD) {
      fault("Invalid field decimals for field " + name + tail);
      d.Decimals = 0;
    }
    UpdateFieldDecimals(d);
    // Place returns the offset this field gets right after the fields placed before it, and a
    // differing stored offset is overwritten.
    const uint32_t offset = layout.Place(d);
    if (d.Offset != offset) {
      fault("Invalid field offset for field " + name + tail);
      d.Offset = static_cast<uint16_t>(offset);
    }
    // FieldNum must equal the 1-based position.
    if (d.FieldNum != position) {
      fault("Invalid field number for field " + name + tail);
      d.FieldNum = static_cast<uint16_t>(position);
    }
  }
}

// Example: head 5, slot 5 deleted and naming 2, slot 2 naming 5 again. The revisit of 5 returns
// false. A slot that cannot be read throws, and RepairDataHeader catches that.
bool TTableRepair::CheckFreeRecordChain(int32_t head, int32_t slots) {
  // Every slot on the chain must be a deleted one, and the chain must end:
  // an append takes the head slot whatever it holds.
  std::vector<bool> seen(static_cast<size_t>(slots) + 1, false);
  // seen is indexed by slot number, hence slots + 1 entries with entry 0 unused.
  for (int32_t number = head; number != 0;) {
    if (number < 1 || number > slots || seen[static_cast<size_t>(number)]) return false;
    seen[static_cast<size_t>(number)] = true;
    repair::TSlotPin slot(*FTable, number);
    if (slot->GetStatus() != RECORD_DELETED) return false;
    number = slot->GetNextFreeNumber();
  }
  return true;
}

bool TTableRepair::RepairDataHeader() {
  TDataFile& data = *FTable->FDataFile;
  // The header is copied because data.FHeader is updated during this pass, while every comparison
  // below uses the stored values.
  const TDataHeader original = data.FHeader;
  bool valid = true;

  // The descriptors are copied, so the corrections reach the table only through AddFields.
  std::vector<TFieldDefinition> fields(data.Fields().Definitions().begin(),
                                       data.Fields().Definitions().end());
  CheckFieldDescriptors(fields, valid);
  std::vector<uint16_t> blobFields;
  std::vector<uint16_t> autoIncFields;
  // blobFields and autoIncFields hold 0-based positions in fields.
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].DataType == TYPE_BLOB) blobFields.push_back(static_cast<uint16_t>(i));
    if (fields[i].DataType == TYPE_INT32 && fields[i].SubType == SUBTYPE_AUTOINC) {
      autoIncFields.push_back(static_cast<uint16_t>(i));
    }
  }
  const TRecordLayout layout = MeasureFields(fields);
  const uint32_t recordLength = layout.RecordLength();
  // Without a record layout a table can have, and without the BLOB block
  // size, nothing of the records can be read: that is not repaired.
  if (!layout.Fits() || blobFields.size() > MAX_NUM_BLOBS)
    FTable->RaiseError(VORLEX_HEADERCORRUPT);
  if (!blobFields.empty()) {
    if (!IsValidBlobBlockSize(original.BlobBlockSize)) FTable->RaiseError(VORLEX_HEADERCORRUPT);
    // A header that counted no BLOB field left the BLOB file closed.
    if (!FTable->FBlobFile->FIsOpen) FTable->FBlobFile->OpenFile();
  }

  if (original.RecordLength != recordLength) {
    valid = false;
    Fault("Invalid physical record length in table header");
  }
  // The walk reads the records with the corrected layout in both modes; in
  // verify mode it stays in memory (the table is open read-only).
  data.AddFields(fields);
  // The buffers are freed and created again after AddFields so that they fit the measured record
  // length.
  data.FreeBuffers();
  data.InitializeBuffers();

  // The header size grows with the number of field descriptors.
  const int64_t headerSize = DataFileHeaderSize(static_cast<int64_t>(fields.size()));
  const int64_t area = std::max<int64_t>(data.GetSize() - headerSize, 0);
  // Example: 1000 bytes after the header with 300-byte records gives 3 whole records and 100 bytes
  // left over. The count is capped so that whole + 1 still fits an int32.
  const int64_t whole = std::min<int64_t>(area / recordLength, std::numeric_limits<int32_t>::max() - 1);
  if (area % recordLength != 0) {
    valid = false;
    Fault("Physical records not aligned on even record size boundaries");
    if (!FVerifyOnly) {
      // In repair mode the file is written with zero bytes at the end of the last whole record,
      // then flushed when the table forces buffer flushes.
      data.WriteAt(headerSize + whole * recordLength, nullptr, 0);
      if (FTable->ForceBufferFlush()) data.Flush();
      FTable->SetWrittenTo();
    }
  }
  // NextEndingRecord names the slot after the last one, so 3 whole records must store 4. It is set
  // in both modes, so later reads cover exactly the whole slots.
  if (original.NextEndingRecord != whole + 1) {
    valid = false;
    Fault("Physical record count not correct");
  }
  data.FHeader.NextEndingRecord = static_cast<int32_t>(whole + 1);
  FSlots = static_cast<int32_t>(whole);

  // A head of 0 means an empty chain. Any other head must be a whole slot, and the chain is then
  // walked.
  const int32_t freeHead = original.NextFreeRecord;
  bool freeValid = freeHead >= 0 && freeHead <= whole;
  if (freeValid && freeHead != 0) {
    // A slot that cannot be read counts as a broken chain instead of stopping the repair.
    try {
      freeValid = CheckFreeRecordChain(freeHead, FSlots);
    } catch (const EVORLEXEngineError&) {
      freeValid = false;
    }
  }
  if (!freeValid) {
    valid = false;
    Fault("Invalid next free record pointer");
    data.FHeader.NextFreeRecord = 0;
  }
  if (original.BlobFieldCount != blobFields.size()) {
    valid = false;
    Fault("Invalid BLOB field count in table header");
  }
  if (!FVerifyOnly) {
    data.FHeader.VersionNum = VERSION_NUMBER;
    // The record pass puts every deleted slot back on the chain.
    data.FHeader.NextFreeRecord = 0;
    data.MarkHeaderDirty();
  }

  // Later passes work from these members instead of the header: the index pass reads FFields, and
  // RepairHeaders reads FBlobFields.
  FFields = std::move(fields);
  FBlobFields = std::move(blobFields);
  FAutoIncFields = std::move(autoIncFields);
  FRecordLength = recordLength;
  return valid;
}

// ---- index file -----------------------------------------------------------------------------------

bool TTableRepair::RepairIndexDefinition(uint8_t pos, TIndexDefinition& d, bool& remove, bool& structural) {
  TIndexDefinitions& indexes = FTable->FIndexFile->FIndexes;
  // Slot 0 is named PRIMARY_INDEX_NAME in messages, whatever name it stores.
  const std::string name = pos == 0 ? std::string(PRIMARY_INDEX_NAME) : d.IndexName;
  bool valid = true;
  // Every fault here also sets structural, so the index pages get rebuilt.
  auto fault = [&](const std::string& line, const char* suffix = ", error fixed") {
    valid = false;
    structural = true;
    Fault(line, suffix);
  };

  // Key fields: each must name a field that can be indexed, without gaps.
  std::array<uint16_t, MAX_NUM_FLDSINKEY> keyFields{};
  std::array<bool, MAX_NUM_FLDSINKEY> descending{};
  size_t count = 0;
  uint32_t length = 0;
  bool ended = false;
  // A 0 entry ends the list. A field after it is a gap and is dropped, as are numbers naming no
  // field and BLOB fields. The kept fields move forward in order, with their descending flags.
  for (size_t k = 0; k < MAX_NUM_FLDSINKEY; ++k) {
    const uint16_t fieldNum = d.KeyFields[k];
    if (fieldNum == 0) {
      ended = true;
      continue;
    }
    uint32_t fieldLength = 0;
    if (fieldNum == RECORDID_FIELD_NUM) {
      fieldLength = RECORDID_KEY_SIZE;
    } else if (fieldNum == RECORDHASH_FIELD_NUM) {
      fieldLength = RECORDHASH_KEY_SIZE;
    } else if (fieldNum >= 1 && fieldNum <= FFields.size() && FFields[fieldNum - 1u].DataType != TYPE_BLOB) {
      const TFieldDefinition& field = FFields[fieldNum - 1u];
      // Each field counts its data size plus one, and BCD counts 8 plus one. Example: a string of
      // DataSize 21 and an INT32 of DataSize 4 give 22 + 5 = 27.
      fieldLength = (field.DataType == TYPE_BCD ? 8u : field.DataSize) + 1u;
    }
    if (ended || fieldLength == 0) {
      fault("Invalid field number " + Num(fieldNum) + " in index " + name,
            ", error fixed and field removed from index");
      continue;
    }
    keyFields[count] = fieldNum;
    descending[count] = d.KeyDescendingFields[k];
    ++count;
    length += fieldLength;
  }
  d.KeyFields = keyFields;
  d.KeyDescendingFields = descending;

  const uint32_t pageSize = static_cast<uint32_t>(FTable->FDataFile->FHeader.IndexPageSize);
  const uint32_t longest = std::min(MAX_KEYLEN, MaxKeyLengthForPageSize(pageSize));
  // With no usable field left, or a key longer than MAX_KEYLEN or than the page size allows, the
  // index is marked for removal and its remaining checks are skipped.
  if (length == 0 || length > longest) {
    fault("Invalid key size of " + Num(length) + " for index " + name, ", error fixed and index removed");
    remove = true;
    return false;
  }
  // Keys of a non-unique index carry KEY_RECORDID_SUFFIX_SIZE more bytes, so 27 becomes 27 plus
  // that suffix.
  const uint32_t keySize = length + (d.KeyUnique ? 0u : KEY_RECORDID_SUFFIX_SIZE);
  if (d.KeySize != keySize) {
    fault("Invalid key size of " + Num(d.KeySize) + " for index " + name);
    d.KeySize = static_cast<uint16_t>(keySize);
  }
  if (d.KeyFieldCount != count) {
    fault("Invalid key field count of " + Num(d.KeyFieldCount) + " for index " + name);
    d.KeyFieldCount = static_cast<uint8_t>(count);
  }
  // A compression type above BOTH_COMPRESS is reset to NO_COMPRESS.
  if (d.KeyCompressionType > BOTH_COMPRESS) {
    fault("Invalid key compression type of " + Num(d.KeyCompressionType) + " for index " + name);
    d.KeyCompressionType = NO_COMPRESS;
  }
  // Bad page pointers are only reported here; structural makes the rebuild replace them.
  if (!indexes.IsValidPageNumber(indexes.GetRootPageNumber(pos))) {
    fault("Invalid root page pointer for index " + name);
  }
  if (!indexes.IsValidPageNumber(indexes.GetDataRootPageNumber(pos))) {
    fault("Invalid data root page pointer for index " + name);
  }
  return valid;
}

bool TTableRepair::RepairTextIndexDefinition(TIndexDefinition& d, bool& structural) {
  TIndexDefinitions& indexes = FTable->FIndexFile->FIndexes;
  bool valid = true;
  const std::string name = TEXT_INDEX_NAME;
  // The text index must hold these fixed values. Correcting them, or dropping key fields, does not
  // set structural, so the changed definition is written back in place.
  if (d.IndexName != name || d.KeySize != TEXT_KEY_SIZE || d.KeyCompressionType != BOTH_COMPRESS ||
      !d.NoKeyStatistics) {
    valid = false;
    Fault("Invalid index definition for index " + name);
    d.IndexName = name;
    d.KeySize = TEXT_KEY_SIZE;
    d.KeyCompressionType = BOTH_COMPRESS;
    d.NoKeyStatistics = true;
  }
  // Words are taken from string fields and memo BLOB fields.
  std::array<uint16_t, MAX_NUM_FLDSINKEY> keyFields{};
  std::array<bool, MAX_NUM_FLDSINKEY> descending{};
  size_t count = 0;
  // Unlike other indexes, 0 entries are skipped and the fields after them kept. Only string fields
  // and memo BLOB fields stay.
  for (size_t k = 0; k < MAX_NUM_FLDSINKEY; ++k) {
    const uint16_t fieldNum = d.KeyFields[k];
    if (fieldNum == 0) continue;
    const TFieldDefinition* field =
        fieldNum >= 1 && fieldNum <= FFields.size() ? &FFields[fieldNum - 1u] : nullptr;
    if (!field) {
      valid = false;
      Fault("Invalid field number " + Num(fieldNum) + " in index " + name,
            ", error fixed and field removed from index");
      continue;
    }
    if (field->DataType != TYPE_ZSTRING &&
        !(field->DataType == TYPE_BLOB && field->SubType == SUBTYPE_MEMO)) {
      valid = false;
      Fault("Invalid field type " + Num(field->DataType) + " in index " + name,
            ", error fixed and field removed from index");
      continue;
    }
    keyFields[count] = fieldNum;
    descending[count] = d.KeyDescendingFields[k];
    ++count;
  }
  d.KeyFields = keyFields;
  d.KeyDescendingFields = descending;
  if (d.KeyFieldCount != count) {
    valid = false;
    Fault("Invalid key field count of " + Num(d.KeyFieldCount) + " for index " + name);
    d.KeyFieldCount = static_cast<uint8_t>(count);
  }
  // Only bad page pointers make the text index structural.
  if (!indexes.IsValidPageNumber(indexes.GetRootPageNumber(TEXT_INDEX_POS))) {
    valid = false;
    structural = true;
    Fault("Invalid root page pointer for index " + name);
  }
  if (!indexes.IsValidPageNumber(indexes.GetDataRootPageNumber(TEXT_INDEX_POS))) {
    valid = false;
    structural = true;
    Fault("Invalid data root page pointer for index " + name);
  }
  return valid;
}

bool TTableRepair::RepairIndexHeader() {
  TIndexFile& file = *FTable->FIndexFile;
  TIndexDefinitions& indexes = file.FIndexes;
  // Slots beyond MAX_USER_INDEXES are not checked.
  const uint8_t count = std::min(indexes.GetIndexCount(), MAX_USER_INDEXES);
  // Anything that changes how keys or pages are read means the index pages
  // cannot be trusted: they are rebuilt. Names alone do not.
  bool structural = false;

  // Pages the header counts must exist in the file.
  const int64_t pageSize = FTable->FDataFile->FHeader.IndexPageSize;
  const int64_t fileSize = file.GetSize();
  // Example: a file holding INDEX_PAGES_OFFSET plus three and a half pages has 3 whole pages, so
  // NextEndingPage must lie in 1..4. Any other value forces a rebuild without a message.
  const int64_t pagesInFile =
      fileSize > static_cast<int64_t>(INDEX_PAGES_OFFSET) ? (fileSize - INDEX_PAGES_OFFSET) / pageSize : 0;
  if (indexes.GetNextEndingPage() < 1 || indexes.GetNextEndingPage() - 1 > pagesInFile) structural = true;

  if (!indexes.IsValidPageNumber(indexes.GetNextFreePage())) {
    structural = true;
    Fault("Invalid free index page pointer");
  }

  // All slots, the text slot included, are repaired in these copies and written back only in
  // repair mode.
  std::array<TIndexDefinition, INDEX_SLOT_COUNT> defs;
  for (uint8_t pos = 0; pos < INDEX_SLOT_COUNT; ++pos) defs[pos] = indexes.GetIndexDefinition(pos);
  // The raw descriptors supply the stored length byte of each name.
  std::vector<uint8_t> raw(INDEX_DEFINITIONS_SIZE);
  file.ReadAt(kIndexDescriptorsOffset, raw.data(), static_cast<int64_t>(raw.size()));
  if (FTable->IsEncrypted()) FTable->Decrypt(raw.data(), raw.size());

  // Names of the secondary indexes.
  std::array<bool, INDEX_SLOT_COUNT> renamed{};
  // Renames alone do not make the header structural; renamed slots are written back in place.
  for (uint8_t pos = 1; pos <= count; ++pos) {
    std::string& name = defs[pos].IndexName;
    if (!IsValidIndexNameStart(name)) {
      Fault("Invalid index name for index " + name);
      name = ("_" + name).substr(0, MAX_INDEXNAME_SIZE);
      renamed[pos] = true;
    }
    if (raw[pos * INDEX_DEFINITION_SIZE + idef::kIndexName] > MAX_INDEXNAME_SIZE) {
      Fault("Invalid index name (too long) for index " + name);
      renamed[pos] = true;
    }
    // Example: "Idx" in slot 3, after an earlier "Idx", becomes "_Idx". If that is taken too, it
    // becomes "_3_1_Idx", and each further try puts "_3_<n>" in front of the name so far, cut to
    // MAX_INDEXNAME_SIZE.
    if (IndexNameTaken(defs, pos, name)) {
      Fault("Duplicate index name for index " + name);
      name = ("_" + name).substr(0, MAX_INDEXNAME_SIZE);
      // Names of 60 characters lose their end to the underscores; a number
      // settles what they cannot.
      for (int n = 1; IndexNameTaken(defs, pos, name) && n <= MAX_USER_INDEXES + 1; ++n) {
        const std::string number = "_" + Num(pos) + "_" + Num(n);
        name = number + defs[pos].IndexName.substr(0, MAX_INDEXNAME_SIZE - number.size());
      }
      renamed[pos] = true;
    }
  }

  // The primary index.
  TIndexDefinition& primary = defs[0];
  // The primary must be unnamed and unique and must have a first key field. Without key fields it
  // is replaced by MakeAutoPrimaryIndexDefinition.
  if (!primary.IndexName.empty() || !primary.KeyUnique || primary.KeyFields[0] == 0) {
    structural = true;
    Fault("Invalid primary index definition");
    primary.IndexName.clear();
    primary.KeyUnique = true;
    if (primary.KeyFields[0] == 0) primary = MakeAutoPrimaryIndexDefinition();
  }

  std::array<bool, INDEX_SLOT_COUNT> removed{};
  for (uint8_t pos = 0; pos <= count; ++pos) {
    bool remove = false;
    // The outcome comes back through remove and structural.
    RepairIndexDefinition(pos, defs[pos], remove, structural);
    removed[pos] = remove;
  }
  RepairTextIndexDefinition(defs[TEXT_INDEX_POS], structural);

  if (!FVerifyOnly) {
    if (structural) {
      // The index rebuild that follows replaces every page.
      for (uint8_t pos = 0; pos <= count; ++pos) {
        // Each checked definition is rewritten and its data root cleared. A primary marked for
        // removal is replaced by the automatic definition instead.
        indexes.SetIndexDefinition(pos,
                                   removed[pos] && pos == 0 ? MakeAutoPrimaryIndexDefinition() : defs[pos]);
        indexes.SetDataRootPageNumber(pos, 0);
      }
      indexes.SetIndexDefinition(TEXT_INDEX_POS, defs[TEXT_INDEX_POS]);
      indexes.SetDataRootPageNumber(TEXT_INDEX_POS, 0);
      if (!indexes.IsValidPageNumber(indexes.GetNextFreePage())) indexes.SetNextFreePage(0);
      // The removed secondary indexes are deleted starting from the highest slot.
      for (uint8_t pos = count; pos >= 1; --pos) {
        if (removed[pos]) indexes.DeleteIndex(pos, true);
      }
    } else {
      for (uint8_t pos = 1; pos <= count; ++pos) {
        if (renamed[pos]) indexes.UpdateIndexDefinition(pos, defs[pos]);
      }
      // The text definition is written only when it differs. Its root page number is read before
      // and set again after, so it keeps its tree.
      if (defs[TEXT_INDEX_POS] != indexes.GetIndexDefinition(TEXT_INDEX_POS)) {
        const int32_t root = indexes.GetRootPageNumber(TEXT_INDEX_POS);
        indexes.SetIndexDefinition(TEXT_INDEX_POS, defs[TEXT_INDEX_POS]);
        indexes.SetRootPageNumber(TEXT_INDEX_POS, root);
      }
    }
    file.FHeader.VersionNum = VERSION_NUMBER;
    file.MarkHeaderDirty();
    indexes.MarkHeaderDirty();
    indexes.MarkIndexesDirty();
  }
  // Name faults leave the header valid; only structural faults make it invalid.
  return !structural;
}

// ---- BLOB file ------------------------------------------------------------------------------------

bool TTableRepair::RepairBlobHeader() {
  TBlobFile& blob = *FTable->FBlobFile;
  // An invalid block size has already raised in RepairDataHeader, which runs before this.
  const int64_t blockSize = FTable->FDataFile->FHeader.BlobBlockSize;
  bool valid = true;
  const int64_t size = blob.GetSize();
  const int64_t area = std::max<int64_t>(size - kBlobBlocksOffset, 0);
  // Example: 4096 bytes after the BLOB header with 1024-byte blocks gives 4 whole blocks, so
  // NextEndingBlock must be 5.
  const int64_t whole = std::min<int64_t>(area / blockSize, std::numeric_limits<int32_t>::max() - 1);
  if (area % blockSize != 0) {
    valid = false;
    Fault("BLOB blocks not aligned on even block size boundaries");
    if (!FVerifyOnly) {
      blob.WriteAt(kBlobBlocksOffset + whole * blockSize, nullptr, 0);
      if (FTable->ForceBufferFlush()) blob.Flush();
      FTable->SetWrittenTo();
    }
  }
  if (blob.FHeader.NextEndingBlock != whole + 1) {
    valid = false;
    Fault("Physical BLOB block count not correct");
  }
  blob.FHeader.NextEndingBlock = static_cast<int32_t>(whole + 1);
  // Only the range of the free head is checked here. The chain itself is walked by
  // CheckFreeBlockChain, which needs FBlocksInUse.
  const int32_t freeBlock = blob.FHeader.NextFreeBlock;
  if (freeBlock < 0 || freeBlock > whole) {
    valid = false;
    Fault("Invalid free BLOB block pointer in header");
    blob.FHeader.NextFreeBlock = 0;
  }
  if (!FVerifyOnly) {
    blob.FHeader.VersionNum = VERSION_NUMBER;
    blob.MarkHeaderDirty();
  }
  // Later passes bound block numbers by FBlobBlocks.
  FBlobBlocks = static_cast<int32_t>(whole);
  return valid;
}

bool TTableRepair::CheckFreeBlockChain() {
  TBlobFile& blob = *FTable->FBlobFile;
  // A block on the free chain is handed out for new values: the chain must
  // not run into blocks a value uses, nor loop.
  std::vector<bool> seen(static_cast<size_t>(FBlobBlocks) + 1, false);
  int32_t previous = 0;
  for (int32_t number = blob.FHeader.NextFreeBlock; number != 0;) {
    // A link is bad when it lies outside 1..FBlobBlocks, was visited before, or belongs to a
    // value. FBlocksInUse and seen are indexed by block number.
    bool bad = number < 1 || number > FBlobBlocks || seen[static_cast<size_t>(number)] ||
               FBlocksInUse[static_cast<size_t>(number)];
    int32_t next = 0;
    if (!bad) {
      seen[static_cast<size_t>(number)] = true;
      try {
        repair::TBlockPin block(*FTable, number);
        next = block->GetNextNumber();
      } catch (const EVORLEXEngineError&) {
        bad = true;
      }
    }
    // The chain is cut just before the bad link: in the header when the first link is bad,
    // otherwise in the previous block. Example: 7 → 9 → 7 is cut in block 9, and 7 and 9 stay
    // free.
    if (bad) {
      Fault("Invalid free BLOB block pointer in header");
      if (!FVerifyOnly) {
        if (previous == 0) {
          blob.SetNextFreeBlockNumber(0);
        } else {
          repair::TBlockPin block(*FTable, previous);
          block->SetNextNumber(0);
        }
      }
      // The result is false in both modes; verify mode writes nothing.
      return false;
    }
    previous = number;
    number = next;
  }
  return true;
}

}  // namespace vorlex
