/*
 * Checks how table fields read, write and convert values, using an in-memory table that is opened
 * and put into insert state before each test, so every field starts null. Most tests write through
 * one typed setter and read back through another. For refused conversions they catch the database
 * error and compare its message text. The last two tests check free helpers: type and index option
 * names that read back to the same value, index option bit sets, and the mapping between date-time
 * values and the engine's pair of day count and milliseconds.
 */
#include "access/fields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "access/dbconsts.h"
#include "access/fieldtypes.h"
#include "access/memtable.h"

namespace vorlex {
namespace {

using test::TMemTable;

// Runs the callable and returns the message of the EDatabaseError it throws, or the marker "(no
// error)" if it returns normally; any other exception type passes through to the test.
template <typename F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const EDatabaseError& e) {
    return e.Message();
  }
  return "(no error)";
}

// One record being inserted into a table with a column of every kind.
struct FieldsTest : ::testing::Test {
  // The sizes cap Name at 5 characters and Raw at 4 bytes, and give Price 4, which the Price cases
  // read back as four decimal places.
  TMemTable table{{{"ID", ftInteger},
                   {"Name", ftString, 5},
                   {"Small", ftSmallint},
                   {"Word", ftWord},
                   {"Big", ftLargeint},
                   {"Flag", ftBoolean},
                   {"Amount", ftFloat},
                   {"Price", ftBCD, 4},
                   {"Day", ftDate},
                   {"At", ftDateTime},
                   {"Raw", ftBytes, 4},
                   {"Notes", ftMemo}}};
  // Insert needs the table open; after it every field of the new record is null, which the first
  // test relies on.
  void SetUp() override {
    table.Open();
    table.Insert();
  }
  TField& F(const char* name) { return table.FieldByName(name); }
};

// A typed getter on a null field gives that kind's zero value rather than an error, while Value()
// keeps the null visible; Clear puts a written field back to null.
TEST_F(FieldsTest, NullReadsAsTheEmptyValueOfEachKind) {
  EXPECT_TRUE(F("Small").IsNull());
  EXPECT_EQ(F("Small").AsInteger(), 0);
  EXPECT_EQ(F("Name").AsString(), "");
  EXPECT_FALSE(F("Flag").AsBoolean());
  EXPECT_EQ(F("Amount").AsFloat(), 0.0);
  EXPECT_TRUE(VarIsNull(F("Day").Value()));
  F("Small").SetAsInteger(3);
  F("Small").Clear();
  EXPECT_TRUE(F("Small").IsNull());
}

// Each case writes through one setter and reads back as text, so it checks both the conversion
// into the column's kind and that kind's text form. For example, 2.5 into a smallint rounds to 3,
// eight characters into the 5-character Name keep "abcde", and a currency of 15000 reads as 1.5,
// so currency carries four implied decimals.
TEST_F(FieldsTest, WritesConvertIntoTheFieldsKind) {
  struct Case {
    const char* field;
    std::function<void(TField&)> write;
    std::string asString;  // read back as text
  } cases[] = {
      {"Name", [](TField& f) { f.SetAsString("abcdefgh"); }, "abcde"},
      {"Name", [](TField& f) { f.SetAsInteger(42); }, "42"},
      {"Name", [](TField& f) { f.SetAsBoolean(true); }, "True"},
      {"Small", [](TField& f) { f.SetAsFloat(2.5); }, "3"},
      {"Small", [](TField& f) { f.SetAsString(" -17 "); }, "-17"},
      {"Word", [](TField& f) { f.SetAsInteger(65535); }, "65535"},
      {"Big", [](TField& f) { f.SetAsString("1099511627776"); }, "1099511627776"},
      {"Flag", [](TField& f) { f.SetAsString("t"); }, "True"},
      {"Flag", [](TField& f) { f.SetAsString("FALSE"); }, "False"},
      {"Amount", [](TField& f) { f.SetAsString("1e3"); }, "1000"},
      {"Amount", [](TField& f) { f.SetAsCurrency({15000}); }, "1.5"},
      {"Price", [](TField& f) { f.SetAsFloat(12.34567); }, "12.3457"},
      {"Price", [](TField& f) { f.SetAsString("-0.0001"); }, "-0.0001"},
      {"Day", [](TField& f) { f.SetAsString("2024-02-29"); }, "2024-02-29"},
      {"At", [](TField& f) { f.SetAsString("2024-02-29 13:45:10.250"); }, "2024-02-29 13:45:10.250"},
      {"At", [](TField& f) { f.SetAsString("1899-12-29 06:00"); }, "1899-12-29 06:00:00"},
      {"Raw", [](TField& f) { f.SetAsString(std::string("\x01\x00\x02\x03\x04", 5)); },
       std::string("\x01\x00\x02\x03", 4)},
      {"Notes", [](TField& f) { f.SetAsString(std::string(40, 'x')); }, std::string(40, 'x')},
  };
  // Cases run in order on one record, so a later case for a field overwrites the earlier one; each
  // check reads only what its own write left.
  for (const Case& c : cases) {
    c.write(F(c.field));
    EXPECT_EQ(F(c.field).AsString(), c.asString) << c.field;
  }
  // -1.25 has a whole part of -1 (one day before the zero date) and 0.25 for the quarter-day, on
  // the same sign as the day part.
  F("At").SetAsString("1899-12-29 06:00");
  EXPECT_DOUBLE_EQ(F("At").AsDateTime().Value, -1.25);
  // 2.5 is held as currency 25000 and reads as integer 3, so 2.5 rounds up when read as an
  // integer.
  F("Price").SetAsString("2.5");
  EXPECT_EQ(F("Price").AsCurrency().Value, 25000);
  EXPECT_EQ(F("Price").AsInteger(), 3);
  // The empty text clears a field that does not hold text.
  F("Small").SetAsString("");
  EXPECT_TRUE(F("Small").IsNull());
}

// Each action must be refused with a message that names the value and the field, and for range
// errors the bounds of the field's kind.
TEST_F(FieldsTest, RefusedConversionsNameTheFieldAndValue) {
  struct Case {
    std::function<void()> action;
    std::string message;
  } cases[] = {
      {[&] { F("Small").SetAsInteger(70000); },
       "70000 is not a valid value for field 'Small'. The allowed range is -32768 to 32767"},
      {[&] { F("Word").SetAsInteger(-1); },
       "-1 is not a valid value for field 'Word'. The allowed range is 0 to 65535"},
      {[&] { F("Small").SetAsString("12x"); }, "'12x' is not a valid integer value for field 'Small'"},
      {[&] { F("Amount").SetAsString("abc"); },
       "'abc' is not a valid floating point value for field 'Amount'"},
      {[&] { F("Flag").SetAsString("maybe"); }, "'maybe' is not a valid boolean value for field 'Flag'"},
      {[&] { F("Day").SetAsString("2024-02-30"); },
       "'2024-02-30' is not a valid date and time for field 'Day'"},
      {[&] { F("Flag").SetAsInteger(1); }, "Cannot access field 'Flag' as type Integer"},
      {[&] { F("Small").AsBoolean(); }, "Cannot access field 'Small' as type Boolean"},
      {[&] { F("Day").SetAsBoolean(true); }, "Cannot access field 'Day' as type Boolean"},
  };
  // Small holds 1 before the refused writes, so the last check can see that none of them changed
  // it.
  F("Small").SetAsInteger(1);
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.action), c.message);

  // 2 to the 40th fits the Big column but not a 32-bit integer, so reading it as an integer is
  // refused with the 32-bit range instead of being cut.
  F("Big").SetAsLargeInt(int64_t{1} << 40);
  EXPECT_EQ(
      ErrorOf([&] { F("Big").AsInteger(); }),
      "1099511627776 is not a valid value for field 'Big'. The allowed range is -2147483648 to 2147483647");
  // Text that does not parse as an integer is refused on reading as well as on writing.
  F("Name").SetAsString("x1");
  EXPECT_EQ(ErrorOf([&] { F("Name").AsInteger(); }), "'x1' is not a valid integer value for field 'Name'");
  // A refused value leaves the field as it was.
  EXPECT_EQ(F("Small").AsInteger(), 1);
}

// Every type below FIELD_TYPE_COUNT must have a name that maps back to it. The lookup ignores
// letter case and gives an empty optional for an unknown name. The five index options together
// give 31, the low five bits, and ixDescending alone gives 4.
TEST(FieldTypes, NamesReadBack) {
  for (int i = 0; i < FIELD_TYPE_COUNT; ++i) {
    const auto type = static_cast<TFieldType>(i);
    EXPECT_EQ(FieldTypeFromName(FieldTypeName(type)), type);
  }
  EXPECT_EQ(FieldTypeFromName("FTSTRING"), ftString);
  EXPECT_FALSE(FieldTypeFromName("ftNothing").has_value());
  EXPECT_EQ(IndexOptionFromName(IndexOptionName(ixCaseInsensitive)), ixCaseInsensitive);
  EXPECT_EQ((TIndexOptions{ixPrimary, ixUnique, ixDescending, ixCaseInsensitive, ixExpression}).Bits(), 31u);
  EXPECT_EQ((TIndexOptions{ixDescending}).Bits(), 4u);
}

// Each case maps the engine's day count and milliseconds to a date-time value and back; day 693594
// is the zero point, so day 693595 with 43200000 ms (half of 86400000) gives 1.5.
TEST(FieldTypes, DateTimeAndEngineFormsAgree) {
  struct Case {
    int32_t days, msecs;
    double value;
  } cases[] = {
      {693594, 0, 0.0},           // 30 December 1899
      {693595, 43200000, 1.5},    // 31 December 1899, noon
      {693593, 21600000, -1.25},  // 29 December 1899, 06:00
      {1, 0, -693593.0},          // 1 January 0001
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(DateTimeFromEngine(c.days, c.msecs).Value, c.value);
    // days and msecs start at values the call must overwrite, so a success that wrote nothing
    // would fail the checks.
    int32_t days = 0, msecs = -1;
    ASSERT_TRUE(DateTimeToEngine(TDateTime{c.value}, days, msecs));
    EXPECT_EQ(days, c.days);
    EXPECT_EQ(msecs, c.msecs);
  }
  int32_t days, msecs;
  // A fraction that rounds up to midnight belongs to the next day.
  ASSERT_TRUE(DateTimeToEngine(TDateTime{1.9999999999}, days, msecs));
  EXPECT_EQ(days, 693596);
  EXPECT_EQ(msecs, 0);
  // A value far below the first engine day (day 1 is -693593) and NaN are both refused with false.
  EXPECT_FALSE(DateTimeToEngine(TDateTime{-700000.0}, days, msecs));
  EXPECT_FALSE(DateTimeToEngine(TDateTime{NAN}, days, msecs));
  TDateTime d;
  // 2024 is a leap year, so 29 February encodes; 2023 is not, so the same date is refused.
  ASSERT_TRUE(TryEncodeDate(2024, 2, 29, d));
  EXPECT_EQ(DateToText(d), "2024-02-29");
  EXPECT_FALSE(TryEncodeDate(2023, 2, 29, d));
  // A currency of -1 is -0.0001, and INT64_MIN, whose magnitude does not fit in int64_t, still
  // prints in full.
  EXPECT_EQ(CurrencyToText({-1}), "-0.0001");
  EXPECT_EQ(CurrencyToText({INT64_MIN}), "-922337203685477.5808");
}

}  // namespace
}  // namespace vorlex
