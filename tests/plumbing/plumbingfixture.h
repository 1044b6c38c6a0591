// Fixtures of the tests that run the update's steps over real tables: tables
// made, filled and read back through the table component (the demo
// installation's table writer), and a test base
// that lets the default session go after each test so that the next one
// starts without databases of a directory that is gone.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "access/vorlexdb.h"
#include "access/vorlextb.h"
#include "demo/DemoTables.h"

namespace vorlex::test {

// Tables are made, filled and read back as the demo installation writes
// them.
using TColumn = demo::TFieldSpec;
using demo::TRow;
using demo::AppendRows;
using demo::CreateTable;
using demo::ReadRows;

inline TBytes Bytes(const std::string& text) { return TBytes(text.begin(), text.end()); }

inline TBytes Pattern(size_t size, uint8_t seed) {
  TBytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + seed);
  return bytes;
}

class PlumbingTest : public ::testing::Test {
 protected:
  ~PlumbingTest() override {
    try {
      Session().Close();
    } catch (...) {
    }
  }
};

}  // namespace vorlex::test
