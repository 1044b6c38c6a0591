// The table tool's subcommands, run in-process on tables in a scratch
// directory.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "component/tablefixture.h"
#include "vorlex/command.h"
#include "vorlex/json.h"
#include "vorlex/schema.h"

namespace vorlex::test {
namespace {

struct TRun {
  int Code = 0;
  std::string Out;
  std::string Err;
};

// Runs the tool in the test's own process through RunTool. String streams take the places of
// standard input, output and error, and what they hold is returned with the exit code.
TRun Vorlex(std::vector<std::string> args, const std::string& input = {}) {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  TRun run;
  run.Code = tool::RunTool(args, in, out, err);
  run.Out = out.str();
  run.Err = err.str();
  return run;
}

// Splits on '\n'; a final newline adds no empty line, so the count equals the number of records.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Binary mode keeps the text's bytes and newlines as given.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

class ToolTest : public TableTest {
 protected:
  // Table paths name a file in the fixture's directory; "Customers" is the default.
  std::string Table(const std::string& name = "Customers") const { return Dir.File(name); }
};

// Records in the tool's encodings, one of each kind of value.
const std::vector<std::string> kRecords = {
    R"({"Code":1,"Name":"Mu\u00f1oz","City":"C\u00e1diz","Amount":"1234.5","Born":"1931-12-31",)"
    R"("Active":true,"Notes":"l\u00ednea 1\nl\u00ednea 2","Photo":"AP8BAg==","Rate":2.5,"Count":-5,)"
    R"("Big":1099511627776,)"
    R"("Stamp":"2024-02-29 23:59:58.999","At":"13:45:30.250","Raw":"AQACAA==","Word":65535,"Price":19.99})",
    R"({"Code":2,"Name":"Berta","Amount":"-0.01","Active":false,"Rate":-0.125,"Big":-9223372036854775807})",
    R"({"Code":3})",
};

TEST_F(ToolTest, ExportOfAnImportedFileGivesTheSameRecordsBack) {
  std::string file;
  for (const std::string& line : kRecords) file += line + "\n";
  WriteFile(Dir.File("in.jsonl"), file);
  const TRun imported = Vorlex({"import", Table(), Dir.File("in.jsonl")});
  ASSERT_EQ(imported.Code, 0) << imported.Err;
  EXPECT_EQ(imported.Out, "3 records appended\n");

  // Export also accepts the path with the ".dat" ending of the data file.
  const TRun exported = Vorlex({"export", Table("Customers.dat")});
  ASSERT_EQ(exported.Code, 0) << exported.Err;
  const std::vector<std::string> lines = Lines(exported.Out);
  ASSERT_EQ(lines.size(), kRecords.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    const json::TValue got = json::Parse(lines[i]);
    const json::TValue given = json::Parse(kRecords[i]);
    // RecordID counts from 1 in the order the records were imported.
    EXPECT_EQ(got.Find("RecordID")->AsInteger(), static_cast<int64_t>(i + 1));
    // Every field is written; those the file gave come back as given.
    EXPECT_EQ(got.Members().size(), 17u);
    for (const auto& [key, value] : got.Members()) {
      if (key == "RecordID") continue;
      const json::TValue* expected = given.Find(key);
      // Fields the input left out must come back as null.
      EXPECT_EQ(json::Write(value), expected ? json::Write(*expected) : "null")
          << "record " << i << " " << key;
    }
  }
  // The export imports into an empty copy and exports the same text again.
  CreateEngineTable(Dir.Path(), "Copy", StandardTable());
  EXPECT_EQ(Vorlex({"import", Table("Copy"), "-"}, exported.Out).Code, 0);
  EXPECT_EQ(Vorlex({"export", Table("Copy")}).Out, exported.Out);

  // Another index, and CSV.
  const TRun byName = Vorlex({"export", Table(), "--index", "ByName", "--format=csv"});
  ASSERT_EQ(byName.Code, 0) << byName.Err;
  EXPECT_EQ(byName.Out,
            "RecordID,Code,Name,City,Amount,Born,Active,Notes,Photo,Rate,Count,Big,Stamp,At,Raw,Word,Price\n"
            "3,3,,,,,,,,,,,,,,,\n"
            "2,2,Berta,,-0.01,,false,,,-0.125,,-9223372036854775807,,,,,\n"
            "1,1,Mu\xC3\xB1oz,C\xC3\xA1"
            "diz,1234.5,1931-12-31,true,\"l\xC3\xADnea 1\nl\xC3\xADnea 2\",AP8BAg==,2.5,-5,"
            "1099511627776,2024-02-29 23:59:58.999,13:45:30.250,AQACAA==,65535,19.99\n");
}

TEST_F(ToolTest, ImportStopsAtTheFirstBadLineKeepingTheRecordsBeforeIt) {
  struct Case {
    std::string line;
    std::string error;
  } cases[] = {
      {R"({"Code":1})", "vorlex: line 4: VORLEX Engine Error # 9729 Duplicate key found in the index"},
      {R"({"Code":1)", "vorlex: line 4: JSON error at line 1, column 10: ',' or '}' expected"},
      {R"({"Code":7,"Nope":1})", "vorlex: line 4: Field 'Nope' not found"},
      {R"({"Code":7,"Name":"\u20ac\u0100"})",
       "vorlex: line 4: field 'Name': text \"\xE2\x82\xAC\xC4\x80\" has characters outside Windows-1252"},
      {R"({"Code":7,"Born":"31/12/1931"})",
       "vorlex: line 4: field 'Born': \"31/12/1931\" is not a date or time"},
      {R"({"Code":7,"Count":70000})",
       "vorlex: line 4: field 'Count': 70000 is not a valid value for field 'Count'. The allowed range is "
       "-32768 to 32767"},
      {R"({"Code":7.5})", "vorlex: line 4: field 'Code': integer expected, found 7.5"},
      {R"({"Code":7,"Photo":"***"})", "vorlex: line 4: field 'Photo': invalid base64 text"},
      {R"([1])", "vorlex: line 4: a record is a JSON object, found array"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "T" + std::to_string(n++);
    CreateEngineTable(Dir.Path(), name, StandardTable());
    const TRun run = Vorlex({"import", Table(name), "-"}, R"({"Code":1})"
                                                          "\n\n"
                                                          R"({"Code":2})"
                                                          "\n" +
                                                              c.line +
                                                              "\n"
                                                              R"({"Code":9})"
                                                              "\n");
    // Exit code 2 is expected for a refused line. The first case fails because Code 1 repeats the
    // primary key, and the JSON error's column 10 is the end of the 9-character line.
    EXPECT_EQ(run.Code, 2) << c.line;
    EXPECT_EQ(run.Out, "2 records appended\n") << c.line;
    // Only the start of stderr is compared, so text after the expected message is allowed.
    EXPECT_EQ(run.Err.substr(0, c.error.size()), c.error) << c.line;
    EXPECT_EQ(Lines(Vorlex({"export", Table(name)}).Out).size(), 2u) << c.line;
  }
}

TEST_F(ToolTest, InfoOfANewTableShowsTheHeaderValuesItWasCreatedWith) {
  TCreateTableParams params = StandardTable();
  params.NewUserMajorVersion = 4;
  params.NewUserMinorVersion = 2;
  // The description is given as Windows-1252 bytes, where 0xF1 is ñ; info writes it as UTF-8
  // "\xC3\xB1".
  params.NewDescription =
      "Clientes de Espa\xF1"
      "a";
  params.NewIndexPageSize = 2048;
  params.NewBlobBlockSize = 128;
  params.NewLastAutoIncID = 17;
  params.FieldDefinitions[1].Description = "Nombre";
  params.FieldDefinitions[1].Required = true;
  params.FieldDefinitions[1].Default = "nadie";
  params.FieldDefinitions[1].CharCase = UPPER_CASE;
  params.FieldDefinitions[6].Compression = 6;
  CreateEngineTable(Dir.Path(), "Info", params);
  const TRun run = Vorlex({"info", Table("Info")});
  ASSERT_EQ(run.Code, 0) << run.Err;
  const json::TValue info = json::Parse(run.Out);

  const json::TValue& header = *info.Find("dataHeader");
  const std::vector<std::pair<std::string, int64_t>> numbers = {
      {"VersionNum", 6},      {"UserMajorVersion", 4}, {"UserMinorVersion", 2}, {"IndexPageSize", 2048},
      {"BlobBlockSize", 128}, {"LastAutoIncID", 17},   {"RecordCount", 0},      {"FieldCount", 16},
      {"BlobFieldCount", 2},  {"LocaleID", 0},         {"LastRecordID", 0},     {"NextEndingRecord", 1},
      {"NextFreeRecord", 0}};
  // Every listed header value must appear as an integer with exactly this value.
  for (const auto& [key, value] : numbers) EXPECT_EQ(header.Find(key)->AsInteger(), value) << key;
  EXPECT_EQ(header.Find("Description")->AsString(),
            "Clientes de Espa\xC3\xB1"
            "a");
  EXPECT_FALSE(header.Find("Encrypted")->AsBoolean());
  // These header fields are left out of the info document.
  for (const char* absent : {"FileSignature", "Digest", "LastUpdated", "IsDirty", "EmptySpace1"}) {
    EXPECT_EQ(header.Find(absent), nullptr) << absent;
  }

  const auto& fields = info.Find("fields")->Items();
  ASSERT_EQ(fields.size(), 16u);
  const json::TValue& name = fields[1];
  EXPECT_EQ(
      json::Write(name),
      R"({"FieldNum":2,"FieldName":"Name","Description":"Nombre","DataType":1,"SubType":0,"Length":20,)"
      R"("Decimals":0,"DataSize":21,"Offset":30,"Required":true,"CharCase":2,"Minimum":"","Maximum":"",)"
      R"("Default":"nadie","Compression":0,"Hidden":false})");
  EXPECT_EQ(fields[6].Find("Compression")->AsInteger(), 6);
  EXPECT_EQ(fields[3].Find("Decimals")->AsInteger(), 2);

  const json::TValue& indexHeader = *info.Find("indexHeader");
  EXPECT_EQ(indexHeader.Find("IndexCount")->AsInteger(), 2);
  // RootPages always lists 32 entries, while only the indexes listed below have positions.
  EXPECT_EQ(indexHeader.Find("RootPages")->Items().size(), 32u);
  const auto& indexes = info.Find("indexes")->Items();
  ASSERT_EQ(indexes.size(), 4u);
  std::vector<int64_t> positions;
  for (const json::TValue& index : indexes) positions.push_back(index.Find("Position")->AsInteger());
  // The index positions are 0, 1, 2 and 31, and position 31 holds "Sys Text".
  EXPECT_EQ(positions, (std::vector<int64_t>{0, 1, 2, 31}));
  EXPECT_EQ(json::Write(indexes[2]),
            R"({"Position":2,"IndexName":"ByCityName","KeySize":38,"KeyDescending":false,)"
            R"("KeyCaseInsensitive":false,"KeyUnique":false,"KeyCompressionType":0,"KeyFieldCount":2,)"
            R"("KeyFields":[3,2],"KeyDescendingFields":[false,false],"NoKeyStatistics":false})");
  EXPECT_EQ(indexes[3].Find("IndexName")->AsString(), "Sys Text");
  EXPECT_TRUE(info.Find("blobHeader")->IsObject());
  EXPECT_EQ(info.Find("blobHeader")->Find("NextEndingBlock")->AsInteger(), 1);

  // A table without BLOB fields has no BLOB file.
  TCreateTableParams plain;
  // A table with a single integer field, so it has no BLOB fields.
  plain.FieldDefinitions = {Field("Code", TYPE_INT32)};
  LayoutFields(plain.FieldDefinitions);
  CreateEngineTable(Dir.Path(), "Plain", plain);
  const TRun plainRun = Vorlex({"info", Table("Plain")});
  ASSERT_EQ(plainRun.Code, 0) << plainRun.Err;
  // Without BLOB fields there is no BLOB file, so blobHeader is null.
  EXPECT_TRUE(json::Parse(plainRun.Out).Find("blobHeader")->IsNull());
}

TEST_F(ToolTest, FindPrintsTheRecordOrExitsWithOne) {
  WriteFile(Dir.File("in.jsonl"), R"({"Code":10,"Name":"Ana","City":"Madrid"})"
                                  "\n"
                                  R"({"Code":20,"Name":"Berta","City":"Sevilla"})"
                                  "\n"
                                  R"({"Code":30,"Name":"Carla","City":"Madrid"})"
                                  "\n");
  ASSERT_EQ(Vorlex({"import", Table(), Dir.File("in.jsonl")}).Code, 0);
  // With no --index, the value is matched against the primary index on Code.
  const TRun found = Vorlex({"find", Table(), "20"});
  EXPECT_EQ(found.Code, 0) << found.Err;
  EXPECT_EQ(json::Parse(found.Out).Find("Name")->AsString(), "Berta");
  // A key that is absent gives exit 1 and no output.
  EXPECT_EQ(Vorlex({"find", Table(), "25"}).Code, 1);
  EXPECT_EQ(Vorlex({"find", Table(), "25"}).Out, "");
  // Two values match both key fields of ByCityName, City then Name.
  const TRun composite = Vorlex({"find", Table(), "--index", "ByCityName", "Madrid", "Carla"});
  EXPECT_EQ(json::Parse(composite.Out).Find("Code")->AsInteger(), 30);
  // A single value matches only the leading City field, and the first Madrid record in index order
  // is the one with Code 10.
  EXPECT_EQ(
      json::Parse(Vorlex({"find", Table(), "--index=ByCityName", "Madrid"}).Out).Find("Code")->AsInteger(),
      10);
  const TRun badValue = Vorlex({"find", Table(), "ten"});
  // A value that cannot be read for the key field's type gives exit 2.
  EXPECT_EQ(badValue.Code, 2);
  EXPECT_EQ(badValue.Err, "vorlex: 'ten' is not a valid integer value for field 'Code'\n");
  const TRun tooMany = Vorlex({"find", Table(), "20", "Berta"});
  // Too many values is a usage error with exit 64. The 58 characters compared cover the message,
  // its newline and the "us" that starts the usage line.
  EXPECT_EQ(tooMany.Code, 64);
  EXPECT_EQ(tooMany.Err.substr(0, 58), "vorlex find: 2 values given, the index has 1 key fields\nus");
  const TRun badIndex = Vorlex({"find", Table(), "--index", "Nope", "1"});
  EXPECT_EQ(badIndex.Code, 2);
  EXPECT_EQ(badIndex.Err, "vorlex: Index 'Nope' not found\n");
}

TEST_F(ToolTest, SchemaDocumentDescribesTheTableAndReadsBack) {
  const TRun run = Vorlex({"schema", Table()});
  ASSERT_EQ(run.Code, 0) << run.Err;
  // The schema document parsed back must equal what ReadTableSchema reads from the fixture's table
  // object.
  const tool::TTableSchema schema = tool::SchemaFromJson(json::Parse(run.Out));
  auto table = NewTable();
  EXPECT_EQ(schema, tool::ReadTableSchema(*table));
  EXPECT_EQ(schema.IndexPageSize, 1024);
  EXPECT_EQ(schema.BlobBlockSize, 64);
  ASSERT_EQ(schema.Fields.size(), 16u);
  EXPECT_EQ(schema.Fields[3], (TVORLEXFieldDefData{4, "Amount", ftBCD, 2}));
  ASSERT_EQ(schema.Indexes.size(), 3u);
  EXPECT_EQ(schema.Indexes[0], (TVORLEXIndexDefData{"", "Code", "", {ixPrimary, ixUnique}}));
  EXPECT_EQ(schema.Indexes[1], (TVORLEXIndexDefData{"ByName", "Name", "", {ixCaseInsensitive}}));
  EXPECT_NE(run.Out.find(R"("options": ["ixPrimary", "ixUnique"])"), std::string::npos);
  EXPECT_NE(run.Out.find(R"("type": "ftBCD")"), std::string::npos);
}

TEST(Schema, OmittedKeysTakeTheDefaultsAndFaultsNameTheirPlace) {
  const tool::TTableSchema schema = tool::SchemaFromJson(json::Parse(
      R"({"fields":[{"name":"Code","type":"ftInteger"},{"name":"Name","type":"ftString"},)"
      R"({"name":"Amount","type":"ftbcd","size":2,"charCase":"fcUpperCase"}],)"
      R"("indexes":[{"fields":"Code","options":["ixPrimary"]},)"
      R"({"name":"ByName","fields":"Name","compression":"icFull"}]})"));
  // Keys that are left out take their defaults: index page size 4096, BLOB block size 512, and
  // size 20 for an ftString. Type names are matched without case, so "ftbcd" is read as ftBCD.
  EXPECT_EQ(schema.IndexPageSize, 4096);
  EXPECT_EQ(schema.BlobBlockSize, 512);
  ASSERT_EQ(schema.Fields.size(), 3u);
  EXPECT_EQ(schema.Fields[0], (TVORLEXFieldDefData{0, "Code", ftInteger, 0}));
  EXPECT_EQ(schema.Fields[1].Size, 20);
  EXPECT_EQ(schema.Fields[2].CharCase, fcUpperCase);
  EXPECT_EQ(schema.Indexes[0], (TVORLEXIndexDefData{"", "Code", "", {ixPrimary}}));
  EXPECT_EQ(schema.Indexes[1].Compression, icFull);

  // The definitions go into the component's lists as they are.
  TVORLEXFieldDefs fields(nullptr);
  TVORLEXIndexDefs indexes(nullptr);
  tool::ApplySchema(schema, fields, indexes);
  EXPECT_EQ(fields.Count(), 3);
  EXPECT_EQ(indexes.Count(), 2);
  // The primary index, which has no name, is shown as "<Primary>".
  EXPECT_EQ(indexes[0].DisplayName(), "<Primary>");

  struct Case {
    std::string document;
    std::string error;
  } cases[] = {
      {R"({"fields":[{"type":"ftString"}]})", "schema: fields[0]: \"name\" is required"},
      {R"({"fields":[{"name":"A"}]})", "schema: fields[0]: \"type\" is required"},
      {R"({"fields":[{"name":"A","type":"ftText"}]})",
       "schema: fields[0].type: unknown field type \"ftText\""},
      {R"({"fields":[{"name":"A","type":"ftString","sise":3}]})", "schema: fields[0]: unknown key \"sise\""},
      {R"({"fields":[{"name":"A","type":"ftString","size":"3"}]})",
       "schema: fields[0].size: integer expected"},
      {R"({"fields":[{"name":"A","type":"ftMemo","compression":10}]})",
       "schema: fields[0].compression: 10 is out of range 0..9"},
      {R"({"indexes":[{"name":"X"}]})", "schema: indexes[0]: \"fields\" is required"},
      {R"({"indexes":[{"fields":"A","options":["ixUniq"]}]})",
       "schema: indexes[0].options: unknown index option \"ixUniq\""},
      {R"({"userMajorVersion":70000})", "schema: userMajorVersion: 70000 is out of range 0..65535"},
      {R"({"fields":{}})", "schema: fields: array expected"},
      {R"([])", "schema: object expected, found array"},
  };
  // Each message names the faulty key by its place in the document, such as "fields[0].size"; "(no
  // error)" stays only when SchemaFromJson throws no EInput.
  for (const Case& c : cases) {
    std::string error = "(no error)";
    try {
      tool::SchemaFromJson(json::Parse(c.document));
    } catch (const tool::EInput& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error) << c.document;
  }
}

TEST_F(ToolTest, UsageErrorsAndPasswords) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string errStart;
  } cases[] = {
      {{}, 64, "usage: vorlex"},
      {{"nope"}, 64, "vorlex: unknown command 'nope'"},
      {{"info"}, 64, "vorlex info: one TABLE expected\nusage: vorlex info TABLE\n"},
      {{"export", "t", "--format", "xml"}, 64, "vorlex export: unknown format 'xml'"},
      {{"export", "t", "--bogus"}, 64, "vorlex export: unknown option --bogus"},
      {{"export", "t", "--index"}, 64, "vorlex export: --index needs a value"},
      {{"find", "t"}, 64, "vorlex find: TABLE and at least one VALUE expected"},
      {{"import", "t"}, 64, "vorlex import: TABLE and FILE expected"},
      {{"info", "--password"}, 64, "vorlex: --password needs a value"},
      {{"info", Dir.File("Missing")}, 2, "vorlex: VORLEX Engine Error # 11010"},
  };
  // Usage errors exit with 64 and engine errors with 2; only the start of stderr is compared.
  for (const Case& c : cases) {
    const TRun run = Vorlex(c.args);
    EXPECT_EQ(run.Code, c.code) << testing::PrintToString(c.args);
    EXPECT_EQ(run.Err.substr(0, c.errStart.size()), c.errStart) << testing::PrintToString(c.args);
  }
  EXPECT_EQ(Vorlex({"--help"}).Code, 0);
  EXPECT_NE(Vorlex({"help"}).Out.find("vorlex info TABLE"), std::string::npos);
  // Passwords are accepted anywhere and the run works as before.
  EXPECT_EQ(Vorlex({"--password", "secreto", "info", Table(), "--password=otra"}).Code, 0);
}

}  // namespace
}  // namespace vorlex::test
