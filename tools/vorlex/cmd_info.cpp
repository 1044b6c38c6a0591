// vorlex info TABLE: the headers and descriptors of a table as one JSON
// object.
#include <algorithm>
#include <ostream>

#include "access/vorlextb.h"
#include "vorlex/command.h"
#include "vorlex/json.h"

namespace vorlex::tool {

namespace {

// Members narrower than 32 bits are widened to int32_t before being added, so each header value
// goes into the JSON as a number; the description goes through ToUtf8, as every text in this
// document does.
json::TValue DataHeaderJson(const TDataHeader& h) {
  json::TValue out = json::TValue::Object();
  out.Add("UpdateStamp", h.UpdateStamp);
  out.Add("VersionNum", static_cast<int32_t>(h.VersionNum));
  out.Add("NextFreeRecord", h.NextFreeRecord);
  out.Add("NextEndingRecord", h.NextEndingRecord);
  out.Add("LastRecordID", h.LastRecordID);
  out.Add("LastAutoIncID", h.LastAutoIncID);
  out.Add("RecordCount", h.RecordCount);
  out.Add("RecordLength", static_cast<int32_t>(h.RecordLength));
  out.Add("FieldCount", static_cast<int32_t>(h.FieldCount));
  out.Add("BlobFieldCount", static_cast<int32_t>(h.BlobFieldCount));
  out.Add("BlobBlockSize", h.BlobBlockSize);
  out.Add("LastBlobSignature", h.LastBlobSignature);
  out.Add("IndexPageSize", h.IndexPageSize);
  out.Add("Description", ToUtf8(h.Description));
  out.Add("Encrypted", h.Encrypted);
  out.Add("LocaleID", h.LocaleID);
  out.Add("UserMajorVersion", static_cast<int32_t>(h.UserMajorVersion));
  out.Add("UserMinorVersion", static_cast<int32_t>(h.UserMinorVersion));
  return out;
}

// One object per field, carrying the raw engine type codes and the minimum, maximum and default as
// text.
json::TValue FieldJson(const TFieldDefinition& f) {
  json::TValue out = json::TValue::Object();
  out.Add("FieldNum", static_cast<int32_t>(f.FieldNum));
  out.Add("FieldName", ToUtf8(f.FieldName));
  out.Add("Description", ToUtf8(f.Description));
  out.Add("DataType", static_cast<int32_t>(f.DataType));
  out.Add("SubType", static_cast<int32_t>(f.SubType));
  out.Add("Length", static_cast<int32_t>(f.Length));
  out.Add("Decimals", static_cast<int32_t>(f.Decimals));
  out.Add("DataSize", static_cast<int32_t>(f.DataSize));
  out.Add("Offset", static_cast<int32_t>(f.Offset));
  out.Add("Required", f.Required);
  out.Add("CharCase", static_cast<int32_t>(f.CharCase));
  out.Add("Minimum", ToUtf8(f.Minimum));
  out.Add("Maximum", ToUtf8(f.Maximum));
  out.Add("Default", ToUtf8(f.Default));
  out.Add("Compression", static_cast<int32_t>(f.Compression));
  out.Add("Hidden", f.Hidden);
  return out;
}

json::TValue IndexHeaderJson(const TIndexHeader& h) {
  json::TValue out = json::TValue::Object();
  out.Add("UpdateStamp", h.UpdateStamp);
  out.Add("NextFreePage", h.NextFreePage);
  out.Add("NextEndingPage", h.NextEndingPage);
  out.Add("IndexCount", static_cast<int32_t>(h.IndexCount));
  // One root page number per entry of RootPages, in array order.
  json::TValue& roots = out.Add("RootPages", json::TValue::Array());
  for (int32_t root : h.RootPages) roots.Push(root);
  return out;
}

json::TValue IndexJson(uint8_t position, const TIndexDefinition& d) {
  json::TValue out = json::TValue::Object();
  out.Add("Position", static_cast<int32_t>(position));
  out.Add("IndexName", ToUtf8(d.IndexName));
  out.Add("KeySize", static_cast<int32_t>(d.KeySize));
  out.Add("KeyDescending", d.KeyDescending);
  out.Add("KeyCaseInsensitive", d.KeyCaseInsensitive);
  out.Add("KeyUnique", d.KeyUnique);
  out.Add("KeyCompressionType", static_cast<int32_t>(d.KeyCompressionType));
  // The key field lists are cut at MAX_NUM_FLDSINKEY so a larger stored count never reads past the
  // arrays, while KeyFieldCount itself is written as stored.
  const size_t count = std::min<size_t>(d.KeyFieldCount, MAX_NUM_FLDSINKEY);
  out.Add("KeyFieldCount", static_cast<int32_t>(d.KeyFieldCount));
  json::TValue& fields = out.Add("KeyFields", json::TValue::Array());
  json::TValue& descending = out.Add("KeyDescendingFields", json::TValue::Array());
  for (size_t k = 0; k < count; ++k) {
    fields.Push(static_cast<int32_t>(d.KeyFields[k]));
    // KeyFields and KeyDescendingFields are filled in step, so entry k of each describes the same
    // key field.
    descending.Push(d.KeyDescendingFields[k]);
  }
  out.Add("NoKeyStatistics", d.NoKeyStatistics);
  return out;
}

int RunInfo(TToolContext& context) {
  const TArgs args(context.Args, {});
  if (args.Positional().size() != 1) throw EUsage("one TABLE expected");
  std::unique_ptr<TVORLEXTable> table = OpenTable(context, args.Positional()[0], true);
  const TTableDescription described = table->Describe();
  json::TValue document = json::TValue::Object();
  document.Add("dataHeader", DataHeaderJson(described.DataHeader));
  json::TValue& fields = document.Add("fields", json::TValue::Array());
  for (const TFieldDefinition& field : described.Fields) fields.Push(FieldJson(field));
  document.Add("indexHeader", IndexHeaderJson(described.IndexHeader));
  json::TValue& indexes = document.Add("indexes", json::TValue::Array());
  // Position 0 is the primary index and positions 1 to IndexCount the secondary ones, so the loop
  // below runs to count inclusive: an IndexCount of 2 gives positions 0, 1 and 2. The count is
  // clamped to MAX_USER_INDEXES.
  const uint8_t count = std::min(described.IndexHeader.IndexCount, MAX_USER_INDEXES);
  for (uint8_t position = 0; position <= count; ++position) indexes.Push(IndexJson(position, described.Indexes[position]));
  // The text index sits at its own position, TEXT_INDEX_POS, outside the numbered range, and is
  // listed last.
  indexes.Push(IndexJson(TEXT_INDEX_POS, described.Indexes[TEXT_INDEX_POS]));
  if (described.HasBlobFile) {
    json::TValue& blob = document.Add("blobHeader", json::TValue::Object());
    blob.Add("UpdateStamp", described.BlobHeader.UpdateStamp);
    blob.Add("NextFreeBlock", described.BlobHeader.NextFreeBlock);
    blob.Add("NextEndingBlock", described.BlobHeader.NextEndingBlock);
  } else {
    // Without a BLOB file the key is still present, as JSON null, so the document always carries
    // the same top-level keys.
    document.Add("blobHeader", json::TValue());
  }
  table->Close();
  context.Out << json::Write(document, true) << "\n";
  return 0;
}

const TRegisterCommand kInfo{
    {"info", "info TABLE", "prints the headers and descriptors of a table as JSON", RunInfo}};

}  // namespace

}  // namespace vorlex::tool
