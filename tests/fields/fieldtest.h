// Small helpers shared by the field, record and BLOB block tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/raisedcode.h"
#include "engine/errors/errors.h"
#include "engine/format/fielddefs.h"

namespace vorlex::test {

// A field with its DataSize derived from type and length.
inline TFieldDefinition Field(const std::string& name, uint8_t type, uint16_t length = 0, uint8_t subType = 0,
                              uint8_t decimals = 0) {
  TFieldDefinition d;
  d.FieldName = name;
  d.DataType = type;
  d.Length = length;
  d.SubType = subType;
  d.Decimals = decimals;
  UpdateFieldSize(d);
  UpdateFieldDecimals(d);
  return d;
}

// Numbers the fields from 1 and lays out their offsets the way a new table
// is created; returns the record length.
inline uint16_t Layout(std::vector<TFieldDefinition>& fields) {
  uint32_t running = 25;
  for (size_t i = 0; i < fields.size(); ++i) {
    fields[i].FieldNum = static_cast<uint16_t>(i + 1);
    if (fields[i].ExpressionField) continue;
    fields[i].Offset = static_cast<uint16_t>(running);
    running += fields[i].DataSize + 1u;
  }
  return static_cast<uint16_t>((running + 7) & ~7u);
}

}  // namespace vorlex::test
