// The monetary reconversion marker: a marker dated before 2018 goes, a later
// one stays, one that cannot be read is left alone; and the date reading
// behind it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/testutil.h"
#include "driver/Costos.h"
#include "driver/UnitRovalenti4.h"
#include "engine/platform/oslocale.h"

namespace vorlex::test {
namespace {

// Day, month and year in the order of the system's short date format,
// joined by sep.
std::string InSystemOrder(const std::string& day, const std::string& month, const std::string& year,
                          const std::string& sep) {
  // Sorts the parts by where the first day, month and year letter sits in the format: "dd/MM/yyyy"
  // gives positions 0, 3, 6 and so day, month, year, while "M/d/yyyy" puts the month first. A
  // missing letter gives npos and sends that part last.
  const std::string format = os::SystemShortDateFormat();
  std::vector<std::pair<size_t, std::string>> parts = {
      {format.find_first_of("dD"), day},
      {format.find_first_of("M"), month},
      {format.find_first_of("yY"), year}};
  std::sort(parts.begin(), parts.end());
  return parts[0].second + sep + parts[1].second + sep + parts[2].second;
}

// A marker file: 256-byte records, the first holding a text with a length
// byte.
void WriteMarker(const std::string& path, const std::string& text, size_t size = 256) {
  // Built as a full 256-byte record and then resized, so size 255 cuts its last byte and 600 pads
  // it with zeros.
  std::string record(256, '\0');
  record[0] = static_cast<char>(text.size());
  record.replace(1, text.size(), text);
  record.resize(size, '\0');
  // A temporary stream that truncates the file, so each case starts from its own marker.
  std::ofstream(path, std::ios::binary) << record;
}

// Any single non-digit separator counts, even a letter or a space, as do surrounding spaces and
// the two-digit year 17; a doubled separator, month 13 or a trailing time are not dates.
TEST(ChequearReconversion, MarkersBefore2018AreRemoved) {
  struct Case {
    std::string Text;
    bool Removed;
  } cases[] = {
      {InSystemOrder("31", "12", "2017", "/"), true},
      {InSystemOrder("31", "12", "2017", "-"), true},
      {InSystemOrder("31", "12", "2017", "."), true},
      {InSystemOrder("31", "12", "2017", " "), true},
      {InSystemOrder("31", "12", "2017", "x"), true},
      {"  " + InSystemOrder("31", "12", "2017", "/") + "  ", true},
      {InSystemOrder("31", "12", "17", "/"), true},
      {InSystemOrder("15", "06", "1999", "/"), true},
      {InSystemOrder("1", "1", "2018", "/"), false},
      {InSystemOrder("01", "01", "2018", "-"), false},
      {InSystemOrder("20", "08", "2018", "."), false},
      // Text that is no date leaves the marker alone.
      {"", false},
      {"sin fecha", false},
      {InSystemOrder("31", "13", "2017", "/"), false},
      {InSystemOrder("31", "12", "2017", "//"), false},
      {InSystemOrder("31", "12", "2017", "/") + " 10:00", false},
  };
  // One form and one marker path serve every case; each case writes the marker again, so a removed
  // one comes back.
  TempDir dir;
  TUnitRovalenti4Form form;
  form.Directorio_Datos.SetText(dir.Path());
  const std::string marker = dir.File("kwConversion.Dat");
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.Text + "'");
    WriteMarker(marker, c.Text);
    form.ChequearReconversion();
    EXPECT_EQ(std::filesystem::exists(marker), !c.Removed);
  }
}

TEST(ChequearReconversion, ShortOrMissingMarkersAreLeftAlone) {
  TempDir dir;
  TUnitRovalenti4Form form;
  form.Directorio_Datos.SetText(dir.Path());
  // No marker at all is not an error.
  EXPECT_NO_THROW(form.ChequearReconversion());

  const std::string marker = dir.File("KWCONVERSION.DAT");  // any letter case on disk
  // A 255-byte file lacks a full first record and is kept, while 600 bytes are read through their
  // first 256 and the old date removes the marker.
  WriteMarker(marker, InSystemOrder("31", "12", "2017", "/"), 255);
  form.ChequearReconversion();
  EXPECT_TRUE(std::filesystem::exists(marker));
  WriteMarker(marker, InSystemOrder("31", "12", "2017", "/"), 600);
  form.ChequearReconversion();
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ReplaceSeparador, EveryNonDigitBecomesTheDateSeparator) {
  const std::string sep(1, os::SystemDateSeparator());
  // Each non-digit becomes one separator character, so the length never changes: "a1 b" gives sep,
  // "1", sep, sep.
  EXPECT_EQ(ReplaceSeparador("31-12.2017"), "31" + sep + "12" + sep + "2017");
  EXPECT_EQ(ReplaceSeparador("a1 b"), sep + "1" + sep + sep);
  EXPECT_EQ(ReplaceSeparador("0123456789"), "0123456789");
}

// The arguments are text, format, separator and the current year 2025. A missing year takes 2025,
// an empty format reads month before day, spaces around parts, one trailing separator and leading
// zeros are accepted, and two-digit years fall in 1975 to 2074, so 75 is 1975 and 74 is 2074.
// Invalid days, a five-digit year, a fourth part, another separator, an empty part, a lone part
// and day 0 fail.
TEST(TryStrToDate, ReadsTheFormatsOrder) {
  struct Case {
    const char* Text;
    const char* Format;
    char Sep;
    bool Ok;
    int Y, M, D;
  } cases[] = {
      {"31/12/2017", "dd/MM/yyyy", '/', true, 2017, 12, 31},
      {"12/31/2017", "M/d/yyyy", '/', true, 2017, 12, 31},
      {"2017-12-31", "yyyy-MM-dd", '-', true, 2017, 12, 31},
      {"31.12", "dd.MM.yyyy", '.', true, 2025, 12, 31},
      {"12.31", "MM.dd.yyyy", '.', true, 2025, 12, 31},
      {"1/2/2018", "", '/', true, 2018, 1, 2},
      {" 31 / 12 / 2017 ", "dd/MM/yyyy", '/', true, 2017, 12, 31},
      {"31/12/2017/", "dd/MM/yyyy", '/', true, 2017, 12, 31},
      {"0031/012/2017", "dd/MM/yyyy", '/', true, 2017, 12, 31},
      // Two-digit years fall within 50 years around the current one.
      {"31/12/17", "dd/MM/yyyy", '/', true, 2017, 12, 31},
      {"1/1/75", "dd/MM/yyyy", '/', true, 1975, 1, 1},
      {"1/1/74", "dd/MM/yyyy", '/', true, 2074, 1, 1},
      {"29/2/2016", "dd/MM/yyyy", '/', true, 2016, 2, 29},
      {"29/2/2017", "dd/MM/yyyy", '/', false, 0, 0, 0},
      {"31/12/20170", "dd/MM/yyyy", '/', false, 0, 0, 0},
      {"31/12/2017/1", "dd/MM/yyyy", '/', false, 0, 0, 0},
      {"31-12-2017", "dd/MM/yyyy", '/', false, 0, 0, 0},
      {"31//12/2017", "dd/MM/yyyy", '/', false, 0, 0, 0},
      {"31", "dd/MM/yyyy", '/', false, 0, 0, 0},
      {"", "dd/MM/yyyy", '/', false, 0, 0, 0},
      {"0/12/2017", "dd/MM/yyyy", '/', false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Text) + " as " + c.Format);
    TDateTime value, expected;
    EXPECT_EQ(TryStrToDate(c.Text, c.Format, c.Sep, 2025, value), c.Ok);
    if (c.Ok) {
      // The expected value comes from TryEncodeDate, so the test compares encoded TDateTime
      // values, not parts.
      ASSERT_TRUE(TryEncodeDate(c.Y, c.M, c.D, expected));
      EXPECT_EQ(value, expected);
    }
  }
}

}  // namespace
}  // namespace vorlex::test
