// The schema document of a table: its field and index definitions in the
// table component's terms and the table's properties, as JSON.
//
//   {"localeId": 0, "indexPageSize": 4096, "blobBlockSize": 512, "description": "",
//    "encrypted": false, "userMajorVersion": 0, "userMinorVersion": 0, "textIndexFields": "",
//    "fields": [{"name": "Code", "type": "ftInteger", "size": 0, "required": true, "default": "",
//                "min": "", "max": "", "description": "", "charCase": "fcNoChange",
//                "compression": 0, "fieldNo": 1}, ...],
//    "indexes": [{"name": "", "fields": "Code", "descFields": "", "options": ["ixPrimary", "ixUnique"],
//                 "compression": "icNone", "noKeyStatistics": false}, ...]}
//
// Reading a document, every key may be left out except a field's "name"
// and "type" and an index's "fields"; a key left out takes the definition's
// default (a field's size the default size of its type). An index with
// "ixPrimary" among its options is the primary index. Unknown keys are
// refused, so that a misspelt key is not silently ignored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "access/vorlexdefs.h"
#include "access/vorlextb.h"
#include "vorlex/json.h"

namespace vorlex::tool {

// Texts are the engine's (Windows-1252); the JSON side is UTF-8.
struct TTableSchema {
  int32_t LocaleID = 0;
  int32_t IndexPageSize = static_cast<int32_t>(DEFAULT_PAGE_SIZE);
  int32_t BlobBlockSize = DEFAULT_BLOCK_SIZE;
  std::string Description;
  bool Encrypted = false;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  std::string TextIndexFields;
  std::vector<TVORLEXFieldDefData> Fields;
  std::vector<TVORLEXIndexDefData> Indexes;

  bool operator==(const TTableSchema&) const = default;
};

json::TValue SchemaToJson(const TTableSchema& schema);
// Raises EInput naming the place of the fault ("fields[2].type: ...").
TTableSchema SchemaFromJson(const json::TValue& document);

// The definitions and properties of a table (open or closed).
TTableSchema ReadTableSchema(TVORLEXTable& table);
// Replaces the definition lists by the schema's (checked as the lists
// check them).
void ApplySchema(const TTableSchema& schema, TVORLEXFieldDefs& fieldDefs, TVORLEXIndexDefs& indexDefs);

// "fcNoChange", "fcLowerCase", "fcUpperCase" and "icNone",
// "icDuplicateByte", "icTrailingByte", "icFull".
std::string_view CharCaseName(TFieldCharCase value);
std::string_view IndexCompressionName(TIndexCompression value);

}  // namespace vorlex::tool
