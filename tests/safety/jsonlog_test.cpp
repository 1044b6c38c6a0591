// The JSON progress log: one valid JSON object per line, the run's start and
// end, a line per unit with its outcome and a line per table it worked on,
// with the losses of an alteration; a resumed run logs what it skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <optional>

#include "access/vorlexdb.h"
#include "access/vorlextb.h"
#include "demo/DemoTables.h"
#include "driver/driverfixture.h"
#include "safetyfixture.h"

namespace vorlex::test {
namespace {

// A strict reader of one JSON value, enough to tell a valid line.
class TJson {
 public:
  // Parses one value and then requires that only whitespace is left, so {"a":1} passes while
  // {"a":1}x or two objects on one line fail; the comma operator runs Blank before the position
  // check.
  static bool Valid(const std::string& text) {
    TJson j(text);
    return j.Value() && (j.Blank(), j.FAt == text.size());
  }

 private:
  explicit TJson(const std::string& text) : FText(text) {}
  void Blank() {
    while (FAt < FText.size() && std::isspace(static_cast<unsigned char>(FText[FAt]))) ++FAt;
  }
  // Whitespace before the expected character is skipped, so any token may be preceded by blanks.
  bool Eat(char c) {
    Blank();
    if (FAt < FText.size() && FText[FAt] == c) return ++FAt, true;
    return false;
  }
  // Raw characters below 0x20 fail the line, and a backslash only skips the character after it, so
  // escapes are not checked further. Running off the end before a closing quote returns false;
  // otherwise the post-increment consumes the closing quote.
  bool String() {
    if (!Eat('"')) return false;
    while (FAt < FText.size() && FText[FAt] != '"') {
      if (static_cast<unsigned char>(FText[FAt]) < 0x20) return false;
      if (FText[FAt] == '\\') ++FAt;
      ++FAt;
    }
    return FAt++ < FText.size();
  }
  bool Value() {
    Blank();
    if (FAt >= FText.size()) return false;
    const char c = FText[FAt];
    if (c == '"') return String();
    // Empty containers are taken by the early close. Otherwise each element must parse, and in an
    // object it must be preceded by a string key and a colon. A comma always demands another
    // element, so [1,] fails.
    if (c == '{' || c == '[') {
      ++FAt;
      const char close = c == '{' ? '}' : ']';
      if (Eat(close)) return true;
      do {
        if (c == '{' && !(String() && Eat(':'))) return false;
        if (!Value()) return false;
      } while (Eat(','));
      return Eat(close);
    }
    // true, false and null are matched as prefixes at the current position.
    for (const char* word : {"true", "false", "null"}) {
      if (FText.compare(FAt, std::strlen(word), word) == 0) return FAt += std::strlen(word), true;
    }
    // Anything else must be a nonempty run of sign, digit, dot or exponent characters, in any
    // order.
    const size_t start = FAt;
    while (FAt < FText.size() && std::strchr("+-0123456789.eE", FText[FAt])) ++FAt;
    return FAt > start;
  }
  // Only a reference to the text is held, so the text must outlive the reader; Valid keeps both
  // within one call.
  const std::string& FText;
  size_t FAt = 0;
};

// The text of a member's value in a line of the log ("" when absent): a
// string with its quotes, an array with its brackets, or a bare value.
std::string Campo(const std::string& line, const std::string& name) {
  // The first occurrence of the quoted name followed by a colon is taken, wherever it sits in the
  // line.
  const std::string key = "\"" + name + "\":";
  const size_t at = line.find(key);
  if (at == std::string::npos) return "";
  const size_t start = at + key.size();
  size_t end = start;
  int depth = 0;
  bool quoted = false;
  for (; end < line.size(); ++end) {
    const char c = line[end];
    if (quoted) {
      // A backslash skips the escaped character, so an escaped quote does not end the string.
      if (c == '\\') ++end;
      else if (c == '"') quoted = false;
      if (!quoted && depth == 0 && c == '"') return line.substr(start, end + 1 - start);
      continue;
    }
    if (c == '"') quoted = true;
    else if (c == '[' || c == '{') ++depth;
    else if ((c == ']' || c == '}') && depth > 0) {
      // For {"b":[1,{"c":2}],"d":3} and name b, depth is 1 at '[', 2 at '{', back to 1 at '}' and
      // 0 at ']', so the scan returns [1,{"c":2}].
      if (--depth == 0) return line.substr(start, end + 1 - start);
    } else if ((c == ',' || c == '}') && depth == 0) {
      // A bare value ends at a comma, or at a closing brace at depth 0; for "simulacion":false}
      // this yields false.
      break;
    }
  }
  return line.substr(start, end - start);
}

// After the base step, only the call with an empty directory removes field B from the data
// directory's table; this is the loss the log entry checked below expects.
class TFormaRegistrada : public TRecordingForm {
 public:
  void CompararEstructuras(const std::string& dir) override {
    TRecordingForm::CompararEstructuras(dir);
    if (!dir.empty()) return;
    QuitarCampoB(*TSource, Dir(TDirField::Datos));
  }
};

std::vector<std::string> Lineas(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The two rows give the alteration records from which field B is lost. The first run is made to
// fail at UpdateFixed, and the second run resumes it.
TEST(JsonLog, StepsAndTablesWithTheirTimesAndOutcome) {
  TInstallation inst;
  TempDir logs;
  demo::CreateTable(inst.Field() + "EMPRE001\\DATA\\", "T", {{"A", ftInteger}, {"B", ftString, 10}}, "A");
  demo::AppendRows(inst.Field() + "EMPRE001\\DATA\\", "T",
                   {{{"A", int32_t{1}}, {"B", std::string("x")}}, {{"A", int32_t{2}}, {"B", std::string("y")}}});
  Session().Close();
  TFormaRegistrada form;
  form.DiarioDurable = false;
  form.CheckRespaldo.Checked = false;
  form.RegistroJson = logs.File("run.json");
  form.FormCreate();
  form.FailAt = "UpdateFixed";
  EXPECT_THROW(form.B_IniciarClick(), ErrorHandles);
  Session().Close();

  const std::vector<std::string> first = Lineas(logs.File("run.json"));
  // At least the start line, one unit line and the end line.
  ASSERT_GE(first.size(), 3u);
  for (const std::string& line : first) EXPECT_TRUE(TJson::Valid(line)) << line;
  EXPECT_EQ(Campo(first.front(), "estado"), "\"inicio\"");
  EXPECT_EQ(Campo(first.front(), "simulacion"), "false");
  EXPECT_EQ(Campo(first.back(), "estado"), "\"error\"");
  EXPECT_EQ(Campo(first.back(), "error"), "\"Fallo en UpdateFixed\"");
  std::vector<std::string> units, outcomes;
  for (const std::string& line : first) {
    if (Campo(line, "evento") != "\"paso\"") continue;
    units.push_back(Campo(line, "unidad"));
    outcomes.push_back(Campo(line, "estado"));
    EXPECT_FALSE(Campo(line, "segundos").empty());
    EXPECT_FALSE(Campo(line, "inicio").empty());
  }
  ASSERT_FALSE(units.empty());
  EXPECT_EQ(units.front(), "\"2:CopiarPersonalizacion(viRerir.kw)\"");
  EXPECT_EQ(units.back(), "\"13:UpdateFixed()\"");
  EXPECT_EQ(outcomes.back(), "\"error\"");
  // Every unit line except the failed last one reports hecho.
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), "\"hecho\""), static_cast<long>(outcomes.size()) - 1);

  // The altered table comes before the line of its unit, with its losses.
  size_t table = 0, unit = 0;
  for (size_t i = 0; i < first.size(); ++i) {
    if (Campo(first[i], "evento") == "\"tabla\"" && Campo(first[i], "tabla") == "\"" + inst.Disk("Empre001/Data/T") + "\"")
      table = i;
    if (Campo(first[i], "unidad") == "\"13:CompararEstructuras()\"" && Campo(first[i], "evento") == "\"paso\"") unit = i;
  }
  ASSERT_GT(table, 0u);
  EXPECT_LT(table, unit);
  EXPECT_EQ(Campo(first[table], "operaciones"), "[\"alterar\"]");
  EXPECT_NE(first[table].find("\"perdidas\":[{\"causa\":\"campo eliminado\",\"contexto\":\"B\"},{"), std::string::npos)
      << first[table];

  // The run taken up logs the units it skips.
  form.FailAt.clear();
  EXPECT_EQ(form.B_IniciarClick(), TUnitRovalenti4Form::TRunResult::Completed);
  Session().Close();
  const std::vector<std::string> second = Lineas(logs.File("run.json"));
  for (const std::string& line : second) EXPECT_TRUE(TJson::Valid(line)) << line;
  EXPECT_EQ(Campo(second.back(), "estado"), "\"terminada\"");
  for (const std::string& line : second) {
    if (Campo(line, "evento") != "\"paso\"") continue;
    const std::string u = Campo(line, "unidad");
    // units.end() - 1 leaves out the unit that failed, so it runs again and is logged as hecho.
    // Because every paso line must be one of the two states, the file must hold only the resumed
    // run's lines, not the first run's error line.
    const bool before = std::find(units.begin(), units.end() - 1, u) != units.end() - 1;
    EXPECT_EQ(Campo(line, "estado"), before ? "\"omitido\"" : "\"hecho\"") << u;
  }
}

}  // namespace
}  // namespace vorlex::test
