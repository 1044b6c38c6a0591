// The 10-byte extended values of the cost records: exact encodings of
// doubles, rounding back to double, quotients, and Currency rounding.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "driver/VexorFileLibrary.h"

namespace vorlex::test {
namespace {

// Ext builds a value from raw fields with no normalising, so it can also express unnormals and
// pseudo-denormals.
TExtended Ext(uint16_t signExponent, uint64_t mantissa) {
  TExtended x;
  x.SignExponent = signExponent;
  x.Mantissa = mantissa;
  return x;
}

// Hex writes the bytes in memory order as uppercase hex pairs separated by spaces.
std::string Hex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// Stored gives the form written by Put: kSize bytes, with the 8 mantissa bytes low byte first,
// then the 2 sign-and-exponent bytes low byte first.
std::string Stored(const TExtended& x) {
  uint8_t bytes[TExtended::kSize];
  x.Put(bytes);
  return Hex(bytes, sizeof bytes);
}

uint64_t Bits(double d) { return std::bit_cast<uint64_t>(d); }

// kTop is the explicit integer bit of the 64-bit significand.
constexpr uint64_t kTop = uint64_t{1} << 63;

// The bias is 0x3FFF. For example, 1.0 is kTop with exponent 3FFF, and -2.0 has 4000 plus the sign
// bit, C000. denorm_min is 2^-1074, stored normalised with exponent 0x3FFF - 1074 = 0x3BCD. Three
// times it is 1.5 × 2^-1073, which gives mantissa C0 and exponent 3BCE.
TEST(Extended, DoublesHaveTheirExactStoredForm) {
  struct Case {
    double Value;
    const char* Bytes;
  } cases[] = {
      {0.0, "00 00 00 00 00 00 00 00 00 00"},
      {-0.0, "00 00 00 00 00 00 00 00 00 80"},
      {1.0, "00 00 00 00 00 00 00 80 FF 3F"},
      {-2.0, "00 00 00 00 00 00 00 80 00 C0"},
      {0.5, "00 00 00 00 00 00 00 80 FE 3F"},
      {0.1, "00 D0 CC CC CC CC CC CC FB 3F"},
      {DBL_MAX, "00 F8 FF FF FF FF FF FF FE 43"},
      {DBL_MIN, "00 00 00 00 00 00 00 80 01 3C"},
      {std::numeric_limits<double>::denorm_min(), "00 00 00 00 00 00 00 80 CD 3B"},
      {3 * std::numeric_limits<double>::denorm_min(), "00 00 00 00 00 00 00 C0 CE 3B"},
      {INFINITY, "00 00 00 00 00 00 00 80 FF 7F"},
      {-INFINITY, "00 00 00 00 00 00 00 80 FF FF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value);
    TExtended x = TExtended::FromDouble(c.Value);
    EXPECT_EQ(Stored(x), c.Bytes);
    uint8_t bytes[TExtended::kSize];
    x.Put(bytes);
    TExtended back = TExtended::Get(bytes);
    EXPECT_EQ(back, x);
    // The check compares the bits of the double read back with the bits of the original, so -0.0
    // must keep its sign and infinities their exact form.
    EXPECT_EQ(Bits(back.ToDouble()), Bits(c.Value));
  }
}

TEST(Extended, NaNsStayNaNsWithTheirPayload) {
  // The low payload bits 0x12345 must survive both directions of the conversion.
  const double nan = std::bit_cast<double>(uint64_t{0x7FF8000000012345});
  TExtended x = TExtended::FromDouble(nan);
  EXPECT_TRUE(x.IsNaN());
  EXPECT_FALSE(x.IsInfinite());
  EXPECT_EQ(Bits(x.ToDouble()), Bits(nan));
  // A signalling NaN comes back quiet, as the coprocessor loads it.
  const double signalling = std::bit_cast<double>(uint64_t{0xFFF0000000000001});
  // Only the quiet bit is added. For example, 0xFFF0000000000001 comes back as 0xFFF8000000000001,
  // with sign and payload unchanged.
  EXPECT_EQ(Bits(TExtended::FromDouble(signalling).ToDouble()), uint64_t{0xFFF8000000000001});
  // Exponent of all ones without the integer bit (pseudo-infinity).
  EXPECT_TRUE(std::isnan(Ext(0x7FFF, 0).ToDouble()));
  // The same encoding is reported as NaN, not as infinite.
  EXPECT_TRUE(Ext(0x7FFF, 0).IsNaN());
}

// A double keeps 52 fraction bits and the significand has 63, so the low 11 bits are rounded off.
// 0x400 is exactly half an ulp, 0x401 is just above and 0x3FF just below. In 0xC00, bit 11 makes
// the double's last bit odd, so the tie rounds up to 1 + 2ε.
TEST(Extended, RoundsToTheNearestDoubleTiesToEven) {
  const double minSub = std::numeric_limits<double>::denorm_min();
  struct Case {
    const char* Name;
    TExtended Value;
    double Expected;
  } cases[] = {
      {"half an ulp above 1, even below", Ext(0x3FFF, kTop | 0x400), 1.0},
      {"just over half an ulp", Ext(0x3FFF, kTop | 0x401), 1.0 + DBL_EPSILON},
      {"half an ulp above an odd value", Ext(0x3FFF, kTop | 0xC00), 1.0 + 2 * DBL_EPSILON},
      {"just under half an ulp", Ext(0x3FFF, kTop | 0x3FF), 1.0},
      {"negative rounds the same way", Ext(0xBFFF, kTop | 0x401), -(1.0 + DBL_EPSILON)},
      {"rounds up past the largest double", Ext(0x43FE, ~uint64_t{0}), INFINITY},
      {"beyond the double range", Ext(0x43FF, kTop), INFINITY},
      {"negative beyond the range", Ext(0xC400, kTop), -INFINITY},
      {"largest double below the carry", Ext(0x43FE, 0xFFFFFFFFFFFFFBFF), DBL_MAX},
      {"2^-1023 is subnormal", Ext(0x3FFF - 1023, kTop), std::ldexp(1.0, -1023)},
      {"half the lowest subnormal ties to zero", Ext(0x3FFF - 1075, kTop), 0.0},
      {"above half the lowest subnormal", Ext(0x3FFF - 1075, kTop | 1), minSub},
      {"one and a half subnormals ties to two", Ext(0x3FFF - 1074, kTop | (kTop >> 1)), 2 * minSub},
      {"largest subnormal rounds to the lowest normal", Ext(0x3FFF - 1023, ~uint64_t{0}), DBL_MIN},
      {"far below the range", Ext(1, kTop), 0.0},
      {"unnormal read by its value", Ext(0x3FFF, kTop >> 1), 0.5},
      {"pseudo-denormal read by its value", Ext(0, kTop), 0.0},
  };
  // 0x43FE is the exponent of DBL_MAX. An all-ones mantissa rounds up into 2^1024 and so gives
  // infinity, while ...FBFF is just under half an ulp and stays at DBL_MAX. Exponent 0x3FFF - 1075
  // is 2^-1075, half of denorm_min, which ties to even 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Bits(c.Value.ToDouble()), Bits(c.Expected));
  }
}

TEST(Extended, QuotientsRoundToNearest) {
  // 1/3 = 0.AAAA... in binary: the 64-bit significand ends ...AAAB.
  EXPECT_EQ(TExtended::FromQuotient(1, 3), Ext(0x3FFD, 0xAAAAAAAAAAAAAAAB));
  // -2/3 has the same significand as 1/3, one exponent higher (0x3FFE), with the sign bit set.
  EXPECT_EQ(TExtended::FromQuotient(-2, 3), Ext(0xBFFE, 0xAAAAAAAAAAAAAAAB));
  EXPECT_EQ(TExtended::FromQuotient(6, 3), TExtended::FromDouble(2.0));
  EXPECT_EQ(TExtended::FromQuotient(0, 7), TExtended::FromDouble(0.0));
  EXPECT_EQ(TExtended::FromQuotient(12345, 100).ToDouble(), 123.45);
  const int64_t big = std::numeric_limits<int64_t>::max();
  // INT64_MAX has 63 significant bits, so it is stored with exponent +62 and the significand
  // shifted left one bit, ending in a 0.
  EXPECT_EQ(TExtended::FromQuotient(big, 1), Ext(0x3FFF + 62, 0xFFFFFFFFFFFFFFFE));  // exact
  // 2^126 = (2^63 - 1)(2^63 + 1) + 1: the remainder is far below half.
  EXPECT_EQ(TExtended::FromQuotient(1, big), Ext(0x3FFF - 63, kTop | 1));
  // A zero divisor throws rather than producing an infinity or a NaN.
  EXPECT_THROW(TExtended::FromQuotient(1, 0), std::invalid_argument);
}

// TCurrency counts ten-thousandths in an int64. 1/32 = 312.5 ten-thousandths ties to even 312, and
// 3/32 = 937.5 ties to 938. 9.3e14 × 10000 exceeds the int64 maximum of about 9.22e18, so it does
// not fit, while 1e14 gives exactly 1e18.
TEST(Extended, CurrencyRoundsToTheNearestTenThousandthTiesToEven) {
  struct Case {
    const char* Name;
    TExtended Value;
    bool Fits;
    int64_t Expected;
  } cases[] = {
      {"1/32 is 312.5 ten-thousandths", TExtended::FromDouble(1.0 / 32), true, 312},
      {"3/32 is 937.5", TExtended::FromDouble(3.0 / 32), true, 938},
      {"-3/32", TExtended::FromDouble(-3.0 / 32), true, -938},
      {"1.5", TExtended::FromDouble(1.5), true, 15000},
      {"123.45 from a quotient", TExtended::FromQuotient(12345, 100), true, 1234500},
      {"0.1 as a double", TExtended::FromDouble(0.1), true, 1000},
      {"below half a ten-thousandth", TExtended::FromDouble(0.00004), true, 0},
      {"zero", TExtended::FromDouble(-0.0), true, 0},
      {"1e14", TExtended::FromDouble(1e14), true, 1000000000000000000},
      {"too large", TExtended::FromDouble(9.3e14), false, 0},
      {"far too large", TExtended::FromDouble(1e300), false, 0},
      {"infinity", TExtended::FromDouble(INFINITY), false, 0},
      {"NaN", TExtended::FromDouble(NAN), false, 0},
      {"unnormal by its value", Ext(0x3FFF, kTop >> 1), true, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TCurrency out{-1};
    // The output is compared only when the conversion reports that the value fits.
    EXPECT_EQ(TryExtendedToCurrency(c.Value, out), c.Fits);
    if (c.Fits) {
      EXPECT_EQ(out.Value, c.Expected);
    }
  }
  // The fillers: a whole draw plus hundredths is exact in Currency.
  for (int64_t whole : {0LL, 1LL, 123456789LL, 2147483646LL}) {
    // The largest numerator is about 2.1e11, and × 100 it stays well inside int64, so every
    // quotient by 100 must convert exactly.
    for (int64_t hundredths : {91LL, 99LL, 12345LL, 2147483646LL}) {
      TCurrency out;
      ASSERT_TRUE(TryExtendedToCurrency(TExtended::FromQuotient(whole * 100 + hundredths, 100), out));
      EXPECT_EQ(out.Value, (whole * 100 + hundredths) * 100);
    }
  }
}

// On processors with the x87 format as long double, the coprocessor itself
// is the reference for the conversions.
constexpr bool kNativeExtended = std::numeric_limits<long double>::digits == 64 &&
                                 std::numeric_limits<long double>::max_exponent == 16384;

// FromNative copies a long double's bytes into a zeroed buffer and reads the first kSize bytes as
// a TExtended.
TExtended FromNative(long double v) {
  uint8_t bytes[sizeof(long double)] = {};
  std::memcpy(bytes, &v, sizeof v);
  return TExtended::Get(bytes);
}

// ToNative writes the value into the low bytes of a zeroed buffer and reads it back as a native
// long double.
long double ToNative(const TExtended& x) {
  uint8_t bytes[sizeof(long double)] = {};
  x.Put(bytes);
  long double v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

TEST(Extended, AgreesWithTheCoprocessor) {
  if (!kNativeExtended) GTEST_SKIP() << "long double is not the x87 format here";
  // The fixed seed makes every run draw the same 20000 cases, so any failure can be repeated.
  std::mt19937_64 random(20240617);
  for (int i = 0; i < 20000; ++i) {
    // Doubles of every kind, subnormals included.
    const double d = std::bit_cast<double>(random());
    // NaNs are skipped here because their payload and quieting are checked separately.
    if (std::isnan(d)) continue;
    ASSERT_EQ(TExtended::FromDouble(d), FromNative(static_cast<long double>(d))) << d;

    // Extended values around and beyond the double range, normalised.
    TExtended x;
    x.Mantissa = random() | kTop;
    // Exponents run from 1100 below the bias to 1099 above it, so the values cover normal,
    // subnormal, underflowing and overflowing doubles, each with a random sign.
    x.SignExponent = static_cast<uint16_t>((random() & 0x8000) | (0x3FFF - 1100 + random() % 2200));
    ASSERT_EQ(Bits(x.ToDouble()), Bits(static_cast<double>(ToNative(x)))) << Stored(x);

    // Quotients.
    const int64_t n = static_cast<int64_t>(random() >> (1 + random() % 63));
    const int64_t den = static_cast<int64_t>(random() >> (1 + random() % 63)) | 1;
    // The native long double division, rounded to nearest, is the reference for FromQuotient.
    ASSERT_EQ(TExtended::FromQuotient(n, den),
              FromNative(static_cast<long double>(n) / static_cast<long double>(den)))
        << n << "/" << den;
  }
}

}  // namespace
}  // namespace vorlex::test
