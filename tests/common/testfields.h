// Field definitions for the tests that create tables: a field with the
// sizes its type gives it, a field as a caller asks for it, and the layout
// of a list of fields the way a new table has it.
//
// The layout here is written out on purpose rather than taken from the
// engine, so that a test that creates a table checks the engine's own
// layout against an independent one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/format/fielddefs.h"

namespace vorlex::test {

// A field with DataSize and DataDecimals derived from type and length.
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

// A field as a caller hands it over: sizes, number and offset left to the
// engine (or to an earlier format's writer).
inline TFieldDefinition PlainField(const std::string& name, uint8_t type, uint16_t length = 0,
                                   uint8_t subType = 0, uint8_t decimals = 0) {
  TFieldDefinition d;
  d.FieldName = name;
  d.DataType = type;
  d.Length = length;
  d.SubType = subType;
  d.Decimals = decimals;
  return d;
}

// Numbers the fields from 1 and gives every stored field its offset: from
// 25, each field's null-indicator byte and DataSize value bytes (expression
// fields take no room and keep their offset). Returns the record length,
// raised to a multiple of 8.
inline uint16_t LayoutFields(std::vector<TFieldDefinition>& fields) {
  uint32_t running = 25;
  for (size_t i = 0; i < fields.size(); ++i) {
    fields[i].FieldNum = static_cast<uint16_t>(i + 1);
    if (fields[i].ExpressionField) continue;
    fields[i].Offset = static_cast<uint16_t>(running);
    running += fields[i].DataSize + 1u;
  }
  return static_cast<uint16_t>((running + 7u) & ~7u);
}

}  // namespace vorlex::test
