/*
 * Checks how Value coerces its stored kind to integer, unsigned, double and bool, how it compares
 * across numeric representations and kinds, how lookups on the wrong kind behave, and how it
 * prints itself. Compile-time checks restrict which pointer types may construct a Value. The
 * remaining tests cover Expected failures, Error's fallback text, the names and reasons carried by
 * raised exceptions, and the log-and-abort path of callGuarded. Death tests use the threadsafe
 * style, and the Expected test checks different results depending on NDEBUG.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <type_traits>

#include "platform/foundation/Error.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Expected.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Value.h"

namespace tw {
namespace {

// Clamping bounds that out-of-range conversions are expected to land on, here and in the tests
// below.
constexpr auto kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr auto kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr auto kUInt64Max = std::numeric_limits<std::uint64_t>::max();

// Only the leading numeric prefix of a string is read, after leading spaces. The integer accessor
// stops at the decimal point, so "3.9" gives 3, and text with no number gives 0.
TEST(ValueCoercion, StringsParseTheirLeadingNumberLikeTheScanners) {
  EXPECT_EQ(Value("12abc").integerValue(), 12);
  EXPECT_EQ(Value("  -7").integerValue(), -7);
  EXPECT_EQ(Value("3.9").integerValue(), 3);
  EXPECT_EQ(Value("abc").integerValue(), 0);
  EXPECT_EQ(Value("").integerValue(), 0);
  // Twenty digits is beyond the int64 range, so the result saturates at the maximum rather than
  // wrapping; the negative form saturates at the minimum.
  EXPECT_EQ(Value("99999999999999999999").integerValue(), kInt64Max);
  EXPECT_EQ(Value("-99999999999999999999").integerValue(), kInt64Min);
  EXPECT_EQ(Value("-9223372036854775808").integerValue(), kInt64Min);
  EXPECT_EQ(Value("18446744073709551615").unsignedValue(), kUInt64Max);
  // A negative string read as unsigned clamps to zero instead of wrapping to a huge value.
  EXPECT_EQ(Value("-5").unsignedValue(), 0u);
  EXPECT_DOUBLE_EQ(Value(" 2.5e2xyz").doubleValue(), 250.0);
  // A trailing exponent marker with no digits is ignored, so "1e" reads as 1.
  EXPECT_DOUBLE_EQ(Value("1e").doubleValue(), 1.0);
  EXPECT_DOUBLE_EQ(Value(".5").doubleValue(), 0.5);
  // Only decimal text counts: no hex, infinities or NaN sneak in through strtod.
  EXPECT_EQ(Value("0x10").doubleValue(), 0.0);
  EXPECT_EQ(Value("inf").doubleValue(), 0.0);
  EXPECT_EQ(Value("nan").doubleValue(), 0.0);
}

// As these cases show, leading spaces, a sign and leading zeros are skipped and the next character
// decides. "007" and "9x" are true, while "000", "-0" and all-blank text are false.
TEST(ValueCoercion, StringBoolsFollowTheFirstSignificantCharacter) {
  for (const char* yes : {"YES", "yes", "true", "True", "y", "1", "  +1", "007", "9x"})
    EXPECT_TRUE(Value(yes).boolValue()) << yes;
  for (const char* no : {"NO", "false", "0", "", "  ", "000", "-0", "maybe"})
    EXPECT_FALSE(Value(no).boolValue()) << no;
}

// Doubles truncate toward zero, so 2.9 gives 2 and -2.9 gives -2. Magnitudes outside the target
// range saturate at its bounds.
TEST(ValueCoercion, NumbersTruncateAndClampInsteadOfOverflowing) {
  EXPECT_EQ(Value(2.9).integerValue(), 2);
  EXPECT_EQ(Value(-2.9).integerValue(), -2);
  EXPECT_EQ(Value(1e300).integerValue(), kInt64Max);
  EXPECT_EQ(Value(-1e300).integerValue(), kInt64Min);
  // NaN has no integer value, so it coerces to 0 and to false.
  EXPECT_EQ(Value(std::nan("")).integerValue(), 0);
  EXPECT_EQ(Value(std::nan("")).unsignedValue(), 0u);
  EXPECT_FALSE(Value(std::nan("")).boolValue());
  EXPECT_EQ(Value(-3.5).unsignedValue(), 0u);
  EXPECT_EQ(Value(1e300).unsignedValue(), kUInt64Max);
  // The unsigned maximum exceeds int64, so it clamps to the int64 maximum.
  EXPECT_EQ(Value(kUInt64Max).integerValue(), kInt64Max);
  EXPECT_EQ(Value(std::int64_t{-1}).unsignedValue(), 0u);
  EXPECT_EQ(Value(true).integerValue(), 1);
  EXPECT_DOUBLE_EQ(Value(false).doubleValue(), 0.0);
  // Any nonzero double is true, even a fraction below one.
  EXPECT_TRUE(Value(0.1).boolValue());
  EXPECT_EQ(Value(kInt64Min).integerValue(), kInt64Min);
}

// Null, arrays, dates and data carry no number, so every numeric accessor gives zero and the bool
// accessor gives false.
TEST(ValueCoercion, NonNumericKindsCoerceToZero) {
  EXPECT_EQ(Value().integerValue(), 0);
  EXPECT_FALSE(Value().boolValue());
  EXPECT_EQ(Value(Array{1, 2}).integerValue(), 0);
  EXPECT_EQ(Value(Date{5}).doubleValue(), 0.0);
  EXPECT_EQ(Value(Data{1}).unsignedValue(), 0u);
}

// Each pair is compared in both orders because equality between mixed numeric kinds must give the
// same answer either way round.
TEST(ValueEquality, NumbersCompareByValueAcrossRepresentationsEitherWayRound) {
  const struct {
    Value a, b;
    bool equal;
  } cases[] = {
      {Value(3), Value(3.0), true},
      {Value(3), Value(3ull), true},
      {Value(3.0), Value(3ull), true},
      {Value(3), Value(3.5), false},
      {Value(-1), Value(kUInt64Max), false},
      {Value(kInt64Max), Value(9223372036854775807.0), false},  // the double is 2^63
      {Value(kUInt64Max), Value(kUInt64Max), true},
      {Value(std::nan("")), Value(std::nan("")), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.a << " == " << c.b;
    EXPECT_EQ(c.b == c.a, c.equal) << c.b << " == " << c.a;
  }
}

// Bools are a kind of their own, so true is not equal to 1, although true still coerces to 1.
TEST(ValueEquality, BooleansNeverEqualNumbers) {
  EXPECT_NE(Value(true), Value(1));
  EXPECT_NE(Value(false), Value(0.0));
  EXPECT_EQ(Value(true), Value(true));
  EXPECT_NE(Value(true), Value(false));
}

// Arrays compare element by element with numeric equality, so 1 and 1.0 match even when nested.
// Dictionaries ignore insertion order.
TEST(ValueEquality, CollectionsCompareElementWiseAndKindsStayApart) {
  EXPECT_EQ(Value(Array{1, "a", Array{2.0}}), Value(Array{1.0, "a", Array{2}}));
  EXPECT_NE(Value(Array{1, 2}), Value(Array{1}));
  EXPECT_EQ(Value(Dictionary{{"a", 1}, {"b", "x"}}), Value(Dictionary{{"b", "x"}, {"a", 1u}}));
  EXPECT_NE(Value(Dictionary{{"a", 1}}), Value(Dictionary{{"a", 2}}));
  // A default Value and one built from nullptr are the same null. Null differs from 0 and from the
  // empty string.
  EXPECT_EQ(Value(), Value(nullptr));
  EXPECT_NE(Value(), Value(0));
  EXPECT_NE(Value(""), Value());
  EXPECT_NE(Value("1"), Value(1));
  EXPECT_EQ(Value(Data{1, 2}), Value(Data{1, 2}));
  EXPECT_EQ(Value(Date{1.5}), Value(Date{1.5}));
  EXPECT_NE(Value(Date{1.5}), Value(1.5));
}

// A key or index applied to the wrong kind, or an index out of range, yields null. Chained lookups
// therefore never fail midway.
TEST(ValueAccess, LookupsOnTheWrongKindGiveNull) {
  Value dict(Dictionary{{"k", Array{10, 20}}, {"empty", ""}});
  EXPECT_EQ(dict["k"].at(1), Value(20));
  EXPECT_TRUE(dict["missing"].isNull());
  EXPECT_TRUE(dict["k"].at(2).isNull());
  EXPECT_TRUE(dict["k"]["x"].isNull());
  EXPECT_TRUE(Value(5)["x"].isNull());
  EXPECT_TRUE(Value(5).at(0).isNull());
  // Absent and empty are different answers.
  EXPECT_TRUE(dict["empty"].isString());
  EXPECT_FALSE(dict["empty"].isNull());
  EXPECT_EQ(dict.count(), 2u);
  EXPECT_EQ(dict["k"].count(), 2u);
  EXPECT_EQ(Value("abc").count(), 0u);
  // uintIfUInt has a value only when the stored kind is unsigned; a signed 5 gives an empty
  // optional.
  EXPECT_EQ(Value(std::uint64_t{5}).uintIfUInt(), 5u);
  EXPECT_FALSE(Value(5).uintIfUInt().has_value());
  EXPECT_TRUE(Value::null().isNull());
  // A null text pointer builds a null Value, not an empty string.
  EXPECT_TRUE(Value(static_cast<const char*>(nullptr)).isNull());
}

// An object pointer or any other non-text pointer must not quietly become a boolean; text
// pointers, const or not, are still strings.
static_assert(!std::is_constructible_v<Value, Object*>);
static_assert(!std::is_constructible_v<Value, const int*>);
static_assert(!std::is_constructible_v<Value, void*>);
static_assert(std::is_constructible_v<Value, char*>);
static_assert(std::is_constructible_v<Value, const char*>);

// Casting to char* selects the mutable-text constructor, which must behave like the const one.
TEST(ValueConstruction, MutableTextIsAStringAndANullOneIsNull) {
  char text[] = "abc";
  EXPECT_EQ(Value(static_cast<char*>(text)), Value("abc"));
  EXPECT_TRUE(Value(static_cast<char*>(nullptr)).isNull());
}

// An empty error text is replaced by "unknown error". In a debug build, reading the value of a
// failure aborts with a message that includes the error in parentheses. In a release build, the
// read gives an empty value.
TEST(ExpectedDeathTest, ReadingAFailuresValueStopsADebugBuildAndGivesEmptyInARelease) {
  const auto failed = Expected<std::string>::failure("disk full");
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "disk full");
  EXPECT_EQ(Expected<std::string>::failure("").error(), "unknown error");
  EXPECT_EQ(Expected<std::string>("x").value(), "x");
#ifdef NDEBUG
  EXPECT_EQ(failed.value(), "");
  EXPECT_EQ(*failed, "");
  EXPECT_TRUE(failed->empty());
#else
  // The threadsafe style re-executes the test binary for each death check, so the check does not
  // fork a process that may have other threads running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Parentheses are escaped because EXPECT_DEATH treats its message as a regular expression.
  EXPECT_DEATH((void)failed.value(), "value read from a failure \\(disk full\\)");
  EXPECT_DEATH((void)*failed, "value read from a failure");
  EXPECT_DEATH((void)failed->size(), "value read from a failure");
  EXPECT_DEATH((void)Expected<std::string>::failure("gone").value().size(),
               "value read from a failure \\(gone\\)");
#endif
}

// Null prints as "(null)", a bool prints as a digit, and doubles print without trailing zeros.
// Data prints its length and hex bytes.
TEST(ValueDescription, ScalarsAndCollectionsReadNaturally) {
  EXPECT_EQ(Value().description(), "(null)");
  EXPECT_EQ(Value(true).description(), "1");
  EXPECT_EQ(Value(-42).description(), "-42");
  EXPECT_EQ(Value(kUInt64Max).description(), "18446744073709551615");
  EXPECT_EQ(Value(3.0).description(), "3");
  EXPECT_EQ(Value(0.1).description(), "0.1");
  EXPECT_EQ(Value("plain").description(), "plain");
  EXPECT_EQ(Value(Date{0}).description(), "1970-01-01 00:00:00 +0000");
  EXPECT_EQ(Value(Data{0xde, 0xad}).description(), "{length = 2, bytes = 0xdead}");
  // Collections print one element per line, with four spaces of indent per level. A string
  // containing a space is quoted inside a collection, while a top-level string prints bare.
  EXPECT_EQ(Value(Array{1, "two words"}).description(), "(\n    1,\n    \"two words\"\n)");
  // Dictionary entries print as "key = value;", and nested collections indent one level further.
  EXPECT_EQ(Value(Dictionary{{"a", Array{1}}}).description(), "{\n    a = (\n        1\n    );\n}");
}

TEST(ErrorText, LocalizedDescriptionFallsBackToDomainAndCode) {
  // Without a localized description in its info, the text falls back to the domain followed by
  // "error" and the code.
  EXPECT_EQ(Error("TWDomain", 7).localizedDescription(), "TWDomain error 7");
  Error described("TWDomain", 7, {{kLocalizedDescriptionKey, "Disk full"}});
  EXPECT_EQ(described.localizedDescription(), "Disk full");
}

TEST(Exceptions, CarryTheNamesAndExactReasons) {
  try {
    // The macro raises with the asserted expression as written in the source. what() joins the
    // name and the reason with ": ".
    TW_PARAMETER_ASSERT(1 + 1 == 3);
    // Reached only if nothing was thrown.
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.name(), NSInternalInconsistencyException);
    EXPECT_EQ(e.reason(), "Invalid parameter not satisfying: 1 + 1 == 3");
    EXPECT_STREQ(e.what(),
                 "NSInternalInconsistencyException: Invalid parameter not satisfying: 1 + 1 == 3");
  }
  try {
    // The reason takes the instance-method form: the class and selector inside "-[...]".
    raiseUnrecognizedSelector("BTAction", "execute");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.name(), NSInvalidArgumentException);
    EXPECT_EQ(e.reason(), "-[BTAction execute]: unrecognized selector sent to instance");
  }
}

// callGuarded catches the exception, logs the terminating message and aborts. The log hook writes
// to stderr, so EXPECT_DEATH can match that message.
TEST(ExceptionsDeathTest, UncaughtAtABoundaryLogsAndAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto crash = [] {
    setLogHook(
        [](LogLevel, std::string_view m) {
          std::fprintf(stderr, "%.*s\n", static_cast<int>(m.size()), m.data());
        },
        true);
    callGuarded("test block", [] { raise(NSRangeException, "index 3 beyond bounds"); });
  };
  EXPECT_DEATH(crash(),
               "Terminating app due to uncaught exception 'NSRangeException', reason: 'index 3 "
               "beyond bounds'");
}

}  // namespace
}  // namespace tw
