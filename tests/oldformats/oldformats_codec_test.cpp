// Codecs of the earlier formats' structures, the locale of an old table and
// the conversion of its default, minimum and maximum texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/format/coding.h"
#include "engine/maintenance/oldformats.h"
#include "engine/platform/oslocale.h"

namespace vorlex {
namespace {

using namespace coding;

// Checks that the encoders for the older formats' data header, field descriptors, index headers
// and BLOB header put each field at a fixed byte offset. It also covers how a table's language and
// sort make a locale identifier, and how default, minimum and maximum texts convert between the
// standard forms and a locale's forms. Each encoder writes into a buffer filled with 0xEE, so any
// byte it skips or fails to clear shows up. Single fields are read back with the coding getters,
// and the matching decoder must return a structure equal to the one encoded. Case tables drive the
// checks of sizes, block numbers, locales and texts.
TEST(OldDataHeader, FieldsAtTheirOffsetsAndBack) {
  TOldDataHeader h;
  h.UpdateStamp = -7;
  h.BlobBlockSize = 1000;
  h.VersionNum = 4;
  h.NextFreeRecord = 12;
  h.NextEndingRecord = 40;
  h.LastRecordID = 77;
  h.RecordLength = 321;
  h.FieldCount = 9;
  h.BlobFieldCount = 2;
  h.LastUpdated = 45000.25;
  h.Description = std::string(50, 'd');
  h.Encrypted = true;
  h.Password[0] = 3;
  h.Password[1] = 0xAA;
  h.LanguageID = 0x0C0A;
  h.SortID = 1;
  h.UserMajorVersion = 3;
  h.UserMinorVersion = 14;
  h.IsDirty = true;
  h.LastBlobSignature = 99;
  h.LastEngineVersion = 20000;

  // The 0xEE fill is what makes the zero check on bytes 124..126 meaningful: the encoder itself
  // must clear the bytes after the last field.
  std::vector<uint8_t> bytes(OLD_DATA_HEADER_SIZE, 0xEE);
  EncodeOldDataHeader(h, bytes.data());
  EXPECT_EQ(GetI32(&bytes[0]), -7);
  EXPECT_EQ(GetI32(&bytes[4]), 1000);
  EXPECT_EQ(bytes[8], 4);
  EXPECT_EQ(GetI32(&bytes[9]), 12);
  EXPECT_EQ(GetI32(&bytes[13]), 40);
  EXPECT_EQ(GetI32(&bytes[17]), 77);
  EXPECT_EQ(GetU16(&bytes[21]), 321);
  EXPECT_EQ(GetU16(&bytes[23]), 9);
  EXPECT_EQ(GetU16(&bytes[25]), 2);
  EXPECT_EQ(GetF64(&bytes[27]), 45000.25);
  // A text is a length byte followed by its characters: 50 at byte 35, the description in 36..85,
  // so the Encrypted flag lands at 35 + 1 + 50 = 86.
  EXPECT_EQ(bytes[35], 50);
  EXPECT_EQ(bytes[86], 1);
  // The password bytes follow the flag from byte 87; only the first two are set here.
  EXPECT_EQ(bytes[87], 3);
  EXPECT_EQ(bytes[88], 0xAA);
  EXPECT_EQ(GetU16(&bytes[103]), 0x0C0A);
  EXPECT_EQ(GetU16(&bytes[105]), 1);
  EXPECT_EQ(GetU16(&bytes[107]), 3);
  EXPECT_EQ(GetU16(&bytes[109]), 14);
  EXPECT_EQ(bytes[111], 1);
  EXPECT_EQ(GetI32(&bytes[112]), 99);
  // The engine version takes eight bytes at 116..123, and the three bytes after it must come out
  // zero.
  EXPECT_EQ(GetI64(&bytes[116]), 20000);
  EXPECT_EQ(bytes[124] | bytes[125] | bytes[126], 0);
  EXPECT_EQ(DecodeOldDataHeader(bytes.data()), h);
}

TEST(OldFieldDefinitions, BothLayoutsAtTheirOffsetsAndBack) {
  TOldFieldDefinition d;
  d.FieldNum = 3;
  // Thirty characters fill the name: length byte 30 at offset 2, text up to byte 32.
  d.FieldName = std::string(30, 'N');
  d.Description = "descripcion";
  d.DataType = TYPE_ZSTRING;
  d.SubType = SUBTYPE_FIXED;
  d.Length = 200;
  d.Decimals = 0;
  d.Offset = 0x1234;
  d.Required = true;
  d.Minimum = "a";
  d.Maximum = "z";
  d.Default = std::string(50, 'x');

  // Only the version-1 layout is checked with Encrypted set; it stores the flag at byte 91, just
  // after Required.
  TOldFieldDefinition v1 = d;
  v1.Encrypted = true;
  std::vector<uint8_t> b1(OLD_V1_FIELD_DEFINITION_SIZE, 0xEE);
  EncodeOldV1FieldDefinition(v1, b1.data());
  EXPECT_EQ(GetU16(&b1[0]), 3);
  EXPECT_EQ(b1[2], 30);
  EXPECT_EQ(b1[84], TYPE_ZSTRING);
  EXPECT_EQ(b1[85], SUBTYPE_FIXED);
  // Length is a single byte at 86, so 200 fits; the two-byte Offset follows at 88.
  EXPECT_EQ(b1[86], 200);
  EXPECT_EQ(GetU16(&b1[88]), 0x1234);
  EXPECT_EQ(b1[90], 1);
  EXPECT_EQ(b1[91], 1);
  EXPECT_EQ(b1[92], 1);
  // Minimum, Maximum and Default each take 51 bytes (a length byte and 50 characters), starting at
  // 92, 143 and 194 and ending at 245.
  EXPECT_EQ(b1[93], 'a');
  EXPECT_EQ(b1[143], 1);
  EXPECT_EQ(b1[194], 50);
  // The version-1 descriptor ends in 20 bytes, 245..264, that the encoder must zero.
  for (size_t i = 245; i < 265; ++i) EXPECT_EQ(b1[i], 0) << i;
  EXPECT_EQ(DecodeOldV1FieldDefinition(b1.data()), v1);

  TOldFieldDefinition v3 = d;
  // 201 is the 200 characters plus a terminator, the size OldFieldDataSize gives for a ZSTRING of
  // length 200 (20 gives 21).
  v3.DataSize = 201;
  v3.DataDecimals = 0;
  v3.CharCase = UPPER_CASE;
  v3.ExpressionField = true;
  v3.ExpressionTokens = 0xA1B2C3D4;
  v3.Hidden = true;
  v3.SortDescending = true;
  v3.FieldOrigin = "origen";
  v3.OriginFieldNum = 5;
  v3.FieldPos = 6;
  v3.FieldDatabaseOrigin = "base";
  std::vector<uint8_t> b3(OLD_V123_FIELD_DEFINITION_SIZE, 0xEE);
  EncodeOldV123FieldDefinition(v3, b3.data());
  EXPECT_EQ(b3[86], 200);
  // The DataSize byte at 88 moves Offset, Required and the texts two bytes later than in version
  // 1.
  EXPECT_EQ(b3[88], 201);
  EXPECT_EQ(GetU16(&b3[90]), 0x1234);
  EXPECT_EQ(b3[92], 1);
  EXPECT_EQ(b3[93], UPPER_CASE);
  EXPECT_EQ(b3[94], 1);
  EXPECT_EQ(b3[145], 1);
  EXPECT_EQ(b3[196], 50);
  // After Default come ExpressionField at 247, the four-byte token word at 248, then Hidden and
  // SortDescending at 252 and 253.
  EXPECT_EQ(b3[247], 1);
  EXPECT_EQ(GetU32(&b3[248]), 0xA1B2C3D4u);
  EXPECT_EQ(b3[252], 1);
  EXPECT_EQ(b3[253], 1);
  // FieldOrigin takes 101 bytes from 254 (length 6 here); OriginFieldNum is at 355, FieldPos at
  // 357 and FieldDatabaseOrigin from 359. Bytes 460..767 must be zero.
  EXPECT_EQ(b3[254], 6);
  EXPECT_EQ(GetU16(&b3[355]), 5);
  EXPECT_EQ(GetU16(&b3[357]), 6);
  EXPECT_EQ(b3[359], 4);
  for (size_t i = 460; i < 768; ++i) EXPECT_EQ(b3[i], 0) << i;
  EXPECT_EQ(DecodeOldV123FieldDefinition(b3.data()), v3);
}

TEST(OldFieldDefinitions, ValueSizesByVersion) {
  struct Case {
    uint8_t Version, Type, SubType;
    uint16_t Length;
    uint32_t Size;
  } cases[] = {
      {0, TYPE_BCD, 0, 0, 8},
      {4, TYPE_BCD, 0, 0, 8},
      {5, TYPE_BCD, 0, 0, 34},
      {2, TYPE_BLOB, SUBTYPE_MEMO, 0, 4},
      {3, TYPE_BLOB, 0, 0, 4},
      {4, TYPE_BLOB, 0, 0, 8},
      {5, TYPE_BLOB, SUBTYPE_GRAPHIC, 0, 8},
      {1, TYPE_ZSTRING, 0, 20, 21},
      {3, TYPE_ZSTRING, SUBTYPE_UNICODE, 10, 21},
      {5, TYPE_BYTES, 0, 7, 7},
      {0, TYPE_TIMESTAMP, 0, 0, 8},
      {2, TYPE_UINT16, 0, 0, 2},
      {5, TYPE_INT64, 0, 0, 8},
      {3, TYPE_UINT32, 0, 4, 0},
      {5, 99, 0, 0, 0},
  };
  // BCD takes 8 bytes below version 5 and 34 from it; a BLOB reference takes 4 bytes up to version
  // 3 and 8 from version 4. A string takes its length plus a terminator, a Unicode string two
  // bytes per character plus one (10 gives 21), and bytes take their length. UINT32 and the
  // unknown type 99 give 0.
  for (const Case& c : cases)
    EXPECT_EQ(OldFieldDataSize(c.Version, c.Type, c.SubType, c.Length), c.Size)
        << "version " << int(c.Version) << " type " << int(c.Type);
}

TEST(OldIndexHeaders, BothLayoutsAtTheirOffsetsAndBack) {
  TOldIndexHeader h;
  h.UpdateStamp = 5;
  h.IndexCount = 2;
  h.RecordCount = 1234;
  TOldIndexDefinition d;
  d.IndexName = "PorNombre";
  d.KeySize = 200;
  d.KeyDescending = true;
  d.KeyCaseInsensitive = true;
  d.KeyUnique = false;
  d.KeyFieldCount = 2;
  d.KeyFields[0] = 3;
  d.KeyFields[1] = 65535;
  // The sixteenth key field is set while the count is 2, so the encoder must write all sixteen
  // slots and not only KeyFieldCount of them.
  d.KeyFields[15] = 9;
  d.RootPage = 17;
  d.NextFreePage = 18;

  // 76-byte descriptors in the 2560-byte header.
  TOldIndexHeader v1 = h;
  // Version 2, passed to the encoder and decoder, selects the 76-byte descriptors in the 2560-byte
  // header.
  v1.VersionNum = 2;
  v1.FileSize = 2560;
  v1.Indexes[1] = d;
  // Entries 1 and 32 are filled, so both the second descriptor and the last of the 33 in the list
  // are checked.
  v1.Indexes[32] = d;
  std::vector<uint8_t> b1(OLD_V1_INDEX_HEADER_SIZE, 0xEE);
  EncodeOldIndexHeader(v1, 2, b1.data());
  EXPECT_EQ(b1[8], 2);
  EXPECT_EQ(GetI32(&b1[9]), 2560);
  EXPECT_EQ(b1[13], 2);
  // The second descriptor starts at 14 + 76. It holds the name's length byte (9) at 0, a one-byte
  // KeySize at 31, three flags, the key count at 35 and sixteen two-byte key fields from 36 to 67.
  const uint8_t* e1 = &b1[14 + 76];
  EXPECT_EQ(e1[0], 9);
  EXPECT_EQ(e1[31], 200);
  EXPECT_EQ(e1[32], 1);
  EXPECT_EQ(e1[33], 1);
  EXPECT_EQ(e1[34], 0);
  EXPECT_EQ(e1[35], 2);
  EXPECT_EQ(GetU16(e1 + 36), 3);
  EXPECT_EQ(GetU16(e1 + 38), 65535);
  EXPECT_EQ(GetU16(e1 + 66), 9);
  EXPECT_EQ(GetI32(e1 + 68), 17);
  EXPECT_EQ(GetI32(e1 + 72), 18);
  EXPECT_EQ(b1[14 + 32 * 76], 9);
  // The record count follows the 33 descriptors: 14 + 33 × 76 = 2522.
  EXPECT_EQ(GetI32(&b1[2522]), 1234);
  EXPECT_EQ(DecodeOldIndexHeader(b1.data(), 2), v1);

  // 120-byte descriptors in the 4096-byte header.
  TOldIndexHeader v3 = h;
  v3.VersionNum = 5;
  // In the 4096-byte layout, byte 9 holds NextEndingPage where the older layout kept FileSize.
  v3.NextEndingPage = 4;
  v3.NoPrimaryIndex = true;
  v3.IsDirty = true;
  TOldIndexDefinition d3 = d;
  d3.KeySize = 4000;
  d3.KeyCompressionType = BOTH_COMPRESS;
  d3.KeyDescendingFields[0] = true;
  d3.KeyDescendingFields[15] = true;
  d3.IndexChanged = true;
  d3.RemoveIndex = true;
  d3.DataRootPage = 21;
  d3.NoKeyStatistics = true;
  d3.KeyTemporary = true;
  v3.Indexes[1] = d3;
  v3.Indexes[32] = d3;
  std::vector<uint8_t> b3(OLD_V23_INDEX_HEADER_SIZE, 0xEE);
  EncodeOldIndexHeader(v3, 5, b3.data());
  EXPECT_EQ(GetI32(&b3[9]), 4);
  // KeySize takes two bytes here (4000, at 31..32), so every later field moves: compression at 36,
  // key count at 37, sixteen descending flags at 38..53, key fields from 54, and the pages at 86
  // and 90.
  const uint8_t* e3 = &b3[14 + 120];
  EXPECT_EQ(GetU16(e3 + 31), 4000);
  EXPECT_EQ(e3[33], 1);
  EXPECT_EQ(e3[36], BOTH_COMPRESS);
  EXPECT_EQ(e3[37], 2);
  EXPECT_EQ(e3[38], 1);
  EXPECT_EQ(e3[53], 1);
  EXPECT_EQ(GetU16(e3 + 54), 3);
  EXPECT_EQ(GetU16(e3 + 84), 9);
  EXPECT_EQ(GetI32(e3 + 86), 17);
  EXPECT_EQ(GetI32(e3 + 90), 18);
  EXPECT_EQ(e3[94], 1);
  EXPECT_EQ(e3[95], 1);
  EXPECT_EQ(GetI32(e3 + 96), 21);
  EXPECT_EQ(e3[100], 1);
  EXPECT_EQ(e3[101], 1);
  EXPECT_EQ(b3[14 + 32 * 120], 9);
  // The list ends at 14 + 33 × 120 = 3974. The record count follows, then NoPrimaryIndex and
  // IsDirty, then zeros to the end of the 4096 bytes.
  EXPECT_EQ(GetI32(&b3[3974]), 1234);
  EXPECT_EQ(b3[3978], 1);
  EXPECT_EQ(b3[3979], 1);
  for (size_t i = 3980; i < 4096; ++i) EXPECT_EQ(b3[i], 0) << i;
  EXPECT_EQ(DecodeOldIndexHeader(b3.data(), 5), v3);
}

TEST(OldBlobHeader, FieldsAtTheirOffsetsAndBack) {
  TOldBlobHeader h{
      .UpdateStamp = 3, .VersionNum = 2, .NextFreeBlock = 1024, .NextEndingBlock = 2048, .IsDirty = true};
  std::vector<uint8_t> b(OLD_BLOB_HEADER_SIZE, 0xEE);
  EncodeOldBlobHeader(h, b.data());
  EXPECT_EQ(GetI32(&b[0]), 3);
  EXPECT_EQ(b[8], 2);
  EXPECT_EQ(GetI32(&b[9]), 1024);
  EXPECT_EQ(GetI32(&b[13]), 2048);
  EXPECT_EQ(b[17], 1);
  // Everything after IsDirty at byte 17, up to the header's 512 bytes, must be zeroed.
  for (size_t i = 18; i < 512; ++i) EXPECT_EQ(b[i], 0) << i;
  EXPECT_EQ(DecodeOldBlobHeader(b.data()), h);
}

TEST(OldBlobOffsets, ByteOffsetsToBlockNumbers) {
  struct Case {
    int64_t Offset;
    int32_t BlockSize, Number;
  } cases[] = {
      {512 + 3 * 512, 512, 4},  // the fourth block
      {512, 512, 1},
      {512 + 3 * 100, 100, 4},
      {512 + 250, 100, 3},  // inside block 3 still names block 3
      {0, 512, 0},
      {-512, 512, 0},
      {100, 512, 0},  // inside the header: no block
      {1024, 0, 0},
  };
  // Block n begins at 512 + (n - 1) × size, so an offset maps to (offset - 512) / size + 1. For
  // example, 512 + 250 with size 100 gives 250 / 100 + 1 = 3. Offsets inside the 512-byte header,
  // negative ones and a block size of 0 give 0.
  for (const Case& c : cases)
    EXPECT_EQ(OldBlobOffsetToBlockNumber(c.Offset, c.BlockSize), c.Number)
        << c.Offset << " / " << c.BlockSize;
  EXPECT_EQ(OldBlobBlockOffset(4, 512), 512 + 3 * 512);
}

TEST(OldLocale, LanguageAndSortMakeTheLocale) {
  struct Case {
    uint16_t Language, Sort;
    uint32_t Locale;
  } cases[] = {
      {0x0C0A, 0, 0x0C0A},   // Spanish, international sort
      {0x040A, 0, 0x040A},   // Spanish, traditional sort
      {0x0407, 1, 0x10407},  // German phone book: sort 1 in bits 16..19
      {0x0407, 2, 0},        // no such sort
      {0x0000, 1, 0},        // no language
      {0x7F7F, 0, 0},        // unknown language
      {0x0C0A, 0x100, 0},    // a sort wider than four bits names nothing
  };
  // The locale keeps the language in the low 16 bits and the sort from bit 16, so language 0x0407
  // with sort 1 gives 0x10407. An unknown language or sort, no language, or a sort wider than four
  // bits gives 0.
  for (const Case& c : cases)
    EXPECT_EQ(MakeOldLocaleID(c.Language, c.Sort), c.Locale) << std::hex << c.Language << "/" << c.Sort;

  uint16_t language = 0, sort = 0;
  SplitOldLocaleID(0x10407, language, sort);
  EXPECT_EQ(language, 0x0407);
  EXPECT_EQ(sort, 1);
  // Locale 0 splits into language 0 and sort 0.
  SplitOldLocaleID(0, language, sort);
  EXPECT_EQ(language, 0);
  EXPECT_EQ(sort, 0);
}

TEST(OldLocale, FormatsOfTheTableLocale) {
  // Each table locale maps to its short date pattern and decimal separator; the sort variant
  // 0x10407 keeps the same formats as its language.
  TOldLocaleFormats es = GetOldLocaleFormats(0x0C0A);
  EXPECT_EQ(es.ShortDateFormat, "dd/MM/yyyy");
  EXPECT_EQ(es.DecimalSeparator, ',');
  TOldLocaleFormats us = GetOldLocaleFormats(0x0409);
  EXPECT_EQ(us.ShortDateFormat, "M/d/yyyy");
  EXPECT_EQ(us.DecimalSeparator, '.');
  TOldLocaleFormats de = GetOldLocaleFormats(0x10407);
  EXPECT_EQ(de.ShortDateFormat, "dd.MM.yyyy");
  EXPECT_EQ(de.DecimalSeparator, ',');
  // Locale 0 writes in the formats of the system's locale.
  TOldLocaleFormats ansi = GetOldLocaleFormats(0);
  TOldLocaleFormats system = GetOldLocaleFormats(os::SystemLocaleID());
  EXPECT_EQ(ansi.ShortDateFormat, system.ShortDateFormat);
  EXPECT_EQ(ansi.DecimalSeparator, system.DecimalSeparator);
}

TEST(OldLocaleTexts, StandardAndLocaleFormsBothWays) {
  const TOldLocaleFormats es{"dd/MM/yyyy", ','};
  const TOldLocaleFormats us{"M/d/yyyy", '.'};
  const TOldLocaleFormats eu{"yyyy/MM/dd", ','};
  // A quoted literal in the pattern is written as it stands, so 5 February 2024 becomes 5.2.2024.
  const TOldLocaleFormats quoted{"d'.'M'.'yyyy", ','};
  struct Case {
    uint8_t Type;
    const TOldLocaleFormats* Formats;
    const char* Standard;
    const char* Locale;
  } cases[] = {
      {TYPE_DATE, &es, "2023-12-31", "31/12/2023"},
      {TYPE_DATE, &us, "2024-02-05", "2/5/2024"},
      {TYPE_DATE, &eu, "0999-01-02", "0999/01/02"},
      {TYPE_DATE, &quoted, "2024-02-05", "5.2.2024"},
      {TYPE_DATE, &es, "CURRENT_DATE", "DATE"},
      {TYPE_TIME, &es, "CURRENT_TIME", "TIME"},
      {TYPE_TIME, &es, "08:05", "08:05:00"},
      {TYPE_TIME, &es, "20:30:15", "20:30:15"},
      {TYPE_TIME, &es, "20:30:15.250", "20:30:15.250"},
      {TYPE_TIMESTAMP, &es, "CURRENT_TIMESTAMP", "NOW"},
      {TYPE_TIMESTAMP, &es, "CURRENT_DATE", "DATE"},
      {TYPE_TIMESTAMP, &es, "CURRENT_TIME", "TIME"},
      {TYPE_TIMESTAMP, &es, "2023-12-31 23:59:58", "31/12/2023 23:59:58"},
      {TYPE_TIMESTAMP, &us, "2023-01-02", "1/2/2023"},
      {TYPE_TIMESTAMP, &es, "07:30", "07:30:00"},
      {TYPE_FLOAT, &es, "12.5", "12,5"},
      {TYPE_FLOAT, &us, "-0.25", "-0.25"},
      {TYPE_BCD, &es, "1234.5678", "1234,5678"},
      {TYPE_BCD, &es, "-7", "-7"},
      {TYPE_INT32, &es, "42", "42"},
      {TYPE_BOOL, &es, "TRUE", "TRUE"},
      {TYPE_ZSTRING, &es, "12.5 y 2023-12-31", "12.5 y 2023-12-31"},
      {TYPE_DATE, &es, "", ""},
  };
  // Each case must convert both ways, standard to locale and back to the same standard text. A
  // time without seconds gains :00 going out and loses it coming back. The CURRENT_ constants
  // become DATE, TIME and NOW, and integers, Booleans and strings pass through unchanged, even a
  // string holding numbers or dates.
  for (const Case& c : cases) {
    std::string locale, standard;
    ASSERT_TRUE(StandardTextToOldLocale(c.Type, c.Standard, *c.Formats, locale)) << c.Standard;
    EXPECT_EQ(locale, c.Locale) << c.Standard;
    ASSERT_TRUE(OldLocaleTextToStandard(c.Type, c.Locale, *c.Formats, standard)) << c.Locale;
    EXPECT_EQ(standard, c.Standard) << c.Locale;
  }
}

TEST(OldLocaleTexts, TextsThatAreNoConstantsAreRefused) {
  const TOldLocaleFormats es{"dd/MM/yyyy", ','};
  struct Case {
    uint8_t Type;
    const char* Text;
  } toLocale[] = {
      {TYPE_DATE, "31/12/2023"},  // already in a locale format
      {TYPE_DATE, "2023-02-30"}, {TYPE_TIME, "25:00"},        {TYPE_FLOAT, "doce"},
      {TYPE_BLOB, "x"},          {TYPE_DATE, "CURRENT_TIME"},
  };
  for (const Case& c : toLocale) {
    std::string out;
    // Standard texts refused: a date already in the locale form, an impossible date or hour, a
    // non-number, any BLOB and a constant of the wrong type.
    EXPECT_FALSE(StandardTextToOldLocale(c.Type, c.Text, es, out)) << c.Text;
  }
  Case toStandard[] = {
      {TYPE_DATE, "2023-12-31"},  // digits in the wrong order for the locale
      {TYPE_DATE, "31/12"},      {TYPE_DATE, "31/12/2023/1"}, {TYPE_DATE, "NOW"},
      {TYPE_DATE, "TIME"},       {TYPE_TIME, "DATE"},         {TYPE_TIMESTAMP, "31/12/2023 25:00"},
      {TYPE_FLOAT, "1.234,5"},  // a thousands separator
      {TYPE_FLOAT, "12.5"},     // "." is not the decimal separator here
      {TYPE_BCD, "abc"},
  };
  for (const Case& c : toStandard) {
    std::string out;
    // Locale texts refused: the wrong digit order or count, constants of another type, an hour out
    // of range, a thousands separator, and '.' where the separator is ','.
    EXPECT_FALSE(OldLocaleTextToStandard(c.Type, c.Text, es, out)) << c.Text;
  }
  // Two-digit years of old texts fall in 1950..2049.
  std::string out;
  ASSERT_TRUE(OldLocaleTextToStandard(TYPE_DATE, "01/02/49", es, out));
  EXPECT_EQ(out, "2049-02-01");
  ASSERT_TRUE(OldLocaleTextToStandard(TYPE_DATE, "01/02/50", es, out));
  EXPECT_EQ(out, "1950-02-01");
  // Constants are matched without regard to case: lower-case now reads as CURRENT_TIMESTAMP.
  ASSERT_TRUE(OldLocaleTextToStandard(TYPE_TIMESTAMP, "now", es, out));
  EXPECT_EQ(out, "CURRENT_TIMESTAMP");
}

}  // namespace
}  // namespace vorlex
