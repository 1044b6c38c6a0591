// A restructure that copies the records tells a caller who asks of every
// record whose data no longer matches its stored hash: it carries such a
// record over as it is and gives it a new hash, so afterwards nothing shows
// the damage.
#include <fstream>

#include "alter/altertest.h"

namespace vorlex::test {
namespace {

class AlterDamagedTest : public AlterTest {};

TEST_F(AlterDamagedTest, ARestructureReportsTheRecordsWhoseDataNoLongerMatchesTheirHash) {
  TNewTableStructure s = People();
  Create("people", s);
  {
    TDataCursor& c = Open("people");
    for (const char* code : {"1", "2", "3"}) Append(c, {{"Code", code}, {"Name", "ann"}, {"City", "x"}});
    CloseAll();
  }
  // A byte of the second record's name changes on disk: after the 25-byte
  // record header come Code's null byte and 4 bytes, then Name's null byte
  // and its characters.
  const std::vector<uint8_t> bytes = ReadWholeFile(PathOf("people.dat"));
  TDataHeader header;
  DecodeDataHeader(bytes.data(), header);
  const size_t second = HEADER_SIZE + 3 * FIELD_DEFINITION_SIZE + header.RecordLength;
  {
    std::fstream f(PathOf("people.dat"), std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(second + RECORD_HEADER_SIZE + 5 + 1 + 1));
    f.put('X');
  }

  // A field more: every record is copied.
  s.FieldDefinitions.push_back(Field(4, "Extra", TYPE_INT32));
  std::vector<std::string> lines;
  TAlterOptions options;
  options.Log = [&](void*, const std::string& line) { lines.push_back(line); };
  EXPECT_EQ(Alter("people", s, options).Kind, TAlterKind::FullRestructure);
  EXPECT_EQ(lines, (std::vector<std::string>{"Checksum for physical record # 2 (logical record ID of 2) is invalid "
                                             "and the data is most likely corrupted"}));
  // Carried over as it was, with a hash that matches now.
  EXPECT_EQ(Rows("people", {"Code", "Name"}), (std::vector<std::string>{"1|ann", "2|aXn", "3|ann"}));
  s.FieldDefinitions.push_back(Field(5, "More", TYPE_INT32));
  lines.clear();
  Alter("people", s, options);
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace vorlex::test
