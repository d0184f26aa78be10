/*
 * These tests cover the JSON layer, whose functions take their input as a string and never need a
 * NUL terminator. Json::parse builds a value tree. parse_document is the strict entry point: it
 * rejects anything past one document and enforces the depth and byte bounds in Limits. The scanner
 * functions check or slice text without building a tree: is_well_formed follows the grammar only,
 * scan_top_level returns raw views of one level, and decode_string turns a single literal into
 * UTF-8 bytes. write_compact prints a tree back with object members ordered by their key bytes.
 */
#include "json/json.h"
#include "json/scanner.h"

#include <gtest/gtest.h>

namespace kelvo::json {
namespace {

// The message names the kind of value as parsed, not as written: "2e0" has an exponent, so it is a
// floating point value and is printed as `2.0`. Strings are escaped again inside the message, as
// the second case shows.
TEST(Json, DescribesValuesInTheReadersWords) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {R"("yes")", "invalid type: string \"yes\", expected a boolean"},
      {R"("a\"b\\c\n")", "invalid type: string \"a\\\"b\\\\c\\n\", expected a boolean"},
      {"5", "invalid type: integer `5`, expected a boolean"},
      {"-7", "invalid type: integer `-7`, expected a boolean"},
      {"1.5", "invalid type: floating point `1.5`, expected a boolean"},
      {"2e0", "invalid type: floating point `2.0`, expected a boolean"},
      {"true", "invalid type: boolean `true`, expected a boolean"},
      {"null", "invalid type: null, expected a boolean"},
      {"[1]", "invalid type: sequence, expected a boolean"},
      {R"({"a":1})", "invalid type: map, expected a boolean"},
  };
  // Streaming the input text into the assertion shows which case failed.
  for (const auto& c : cases) EXPECT_EQ(invalid_type(Json::parse(c.text), "a boolean"), c.expected) << c.text;
}

// occurrences counts only top-level keys and allows duplicates: "a" appears twice at the top and
// twice inside "b", and the result is 2.
TEST(Json, ParseDocumentIsStrictAndCountsTopLevelKeys) {
  auto doc = parse_document(R"( {"a":1,"b":{"a":2,"a":3},"a":4} )");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->occurrences("a"), 2u);
  EXPECT_EQ(doc->occurrences("b"), 1u);
  EXPECT_EQ(doc->occurrences("c"), 0u);
  // Each input is rejected: empty or blank text, two documents, trailing text, trailing commas,
  // single quotes, a leading byte-order prefix, and a string holding bytes that are not valid
  // UTF-8.
  for (const char* bad : {"", "  ", "{} {}", "{}x", "{\"a\":1,}", "[1,]", "'a'", "\xEF\xBB\xBF{}", "\"\xC3\""}) {
    EXPECT_FALSE(parse_document(bad)) << bad;
  }
}

// Builds depth copies of open, then inner, then depth copies of close. The reserve is the exact
// final size. For example, nested("[", "7", "]", 2) gives "[[7]]".
std::string nested(std::string_view open, std::string_view inner, std::string_view close, std::size_t depth) {
  std::string text;
  text.reserve(depth * (open.size() + close.size()) + inner.size());
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

// The library copies a tree recursively; a page's 100,000 levels must fail before
// any tree is built, and the limit must count arrays and objects alike.
TEST(Json, ParseDocumentBoundsDepth) {
  // A default Limits supplies the max_depth and max_bytes bounds that the boundary checks below
  // are measured against.
  const Limits limits;
  struct Case {
    const char* name;
    std::string open, inner, close;
  } cases[] = {
      {"arrays", "[", "", "]"},
      {"objects", "{\"a\":", "1", "}"},
      {"mixed", "[{\"a\":", "null", "}]"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(parse_document(nested(c.open, c.inner, c.close, 100'000))) << c.name;
    // Unclosed and truncated deep texts fail the same way.
    EXPECT_FALSE(parse_document(nested(c.open, c.inner, "", 100'000))) << c.name;
  }
  // Exactly max_depth arrays pass, and one more level fails.
  EXPECT_TRUE(parse_document(nested("[", "", "]", limits.max_depth)));
  EXPECT_FALSE(parse_document(nested("[", "", "]", limits.max_depth + 1)));
  // Each "[{" pair counts as two levels, so max_depth / 2 pairs fit and one more pair goes over.
  EXPECT_TRUE(parse_document(nested("[{\"a\":", "1", "}]", limits.max_depth / 2)));
  EXPECT_FALSE(parse_document(nested("[{\"a\":", "1", "}]", limits.max_depth / 2 + 1)));
  // Scalars add no level: "[[1]]" is two levels deep and fits a bound of 2, while "[[[1]]]" is
  // three.
  EXPECT_TRUE(parse_document("[[1]]", {.max_depth = 2}));
  EXPECT_FALSE(parse_document("[[[1]]]", {.max_depth = 2}));

  // A deep tree within the limit copies and compares like any other.
  auto doc = parse_document(nested("[", "7", "]", limits.max_depth));
  ASSERT_TRUE(doc);
  // Copying and comparing a tree at the maximum depth must work, because the library walks trees
  // recursively.
  const Json copy = doc->value;
  EXPECT_EQ(copy, doc->value);
}

TEST(Json, ParseDocumentBoundsLength) {
  // The bound counts raw input bytes, quotes included: max_bytes - 2 letters plus two quotes is
  // exactly max_bytes. A single trailing space then fails, even though whitespace is otherwise
  // allowed.
  const std::string long_string = "\"" + std::string(Limits{}.max_bytes - 2, 'x') + "\"";
  EXPECT_TRUE(parse_document(long_string));
  EXPECT_FALSE(parse_document(long_string + " "));
  // "[1, 2]" is 6 bytes and exceeds a bound of 5, while "[1,2]" is exactly 5.
  EXPECT_FALSE(parse_document("[1, 2]", {.max_bytes = 5}));
  EXPECT_TRUE(parse_document("[1,2]", {.max_bytes = 5}));
}

TEST(Json, ParseDocumentDoesNotStopAtNul) {
  using namespace std::string_literals;
  // The s suffix keeps each embedded NUL in the string. A raw NUL after the document, between
  // tokens, inside a string, or standing alone is always rejected.
  for (const std::string& text : {"{}\0"s, "{\"a\":1}\0garbage{["s, "[\0]"s, "\"a\0\""s, "\0"s}) {
    EXPECT_FALSE(parse_document(text)) << testing::PrintToString(text);
  }
  EXPECT_TRUE(parse_document(R"("a\u0000b")"));
}

// Numbers are checked only for their shape: 1e400 and -1e-99999 fall outside double range but
// pass. Escaped lone surrogates pass because nothing is decoded. A raw tab inside a string fails,
// and form feed does not count as whitespace.
TEST(JsonScanner, FollowsTheGrammarWithoutConverting) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    bool well_formed;
  } cases[] = {
      {"0", true},
      {"-0.5e+10", true},
      {"1E-2", true},
      {"1e400", true},
      {"-1e-99999", true},
      {R"("\udc00")", true},
      {R"("\ud800\ud800")", true},
      {R"("\"\\\/\b\f\n\r\t\u00aF")", true},
      {" \t\r\n[ 1 , {\"a\" : [ ] , \"b\":{}} ] \n", true},
      {"[true,false,null]", true},
      {"01", false},
      {"-", false},
      {"1.", false},
      {".5", false},
      {"1e", false},
      {"+1", false},
      {"0x10", false},
      {"NaN", false},
      {"Infinity", false},
      {"tru", false},
      {"nulls", false},
      {R"("\x")", false},
      {R"("\u12G4")", false},
      {R"("\u12")", false},
      {"\"\t\"", false},
      {"\"abc", false},
      {"[1,]", false},
      {"[,1]", false},
      {"{\"a\":1,}", false},
      {"{\"a\"}", false},
      {"{1:2}", false},
      {"{'a':1}", false},
      {"[1 2]", false},
      {"[1}", false},
      {"{\"a\":1]", false},
      {"]", false},
      {"[", false},
      {"", false},
      {" ", false},
      {"1 2", false},
      {"\xEF\xBB\xBF" "1", false},
      {"\f1", false},
      {"1\0"s, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_well_formed(c.text), c.well_formed) << testing::PrintToString(c.text);
  // Nesting this deep passes because is_well_formed has no depth bound by default.
  EXPECT_TRUE(is_well_formed(nested("[", "", "]", 100'000))) << "unbounded by default, without recursion";
}

TEST(JsonScanner, ReadsTheTopLevelOneLevelDeep) {
  auto top = scan_top_level(R"( {"a": [1, {"b": 2}], "\u0062": 1e400, "\udc00": "x", "a": null} )");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->kind, TopLevel::Kind::object);
  ASSERT_EQ(top->members.size(), 4u);
  EXPECT_EQ(top->members[0].key, "a");
  EXPECT_EQ(top->members[0].value, R"([1, {"b": 2}])");
  EXPECT_EQ(top->members[1].key, "b");
  EXPECT_EQ(top->members[1].value, "1e400");
  // A key that cannot be decoded, such as a lone low surrogate, keeps its member but has no key.
  EXPECT_EQ(top->members[2].key, std::nullopt);
  EXPECT_EQ(top->members[3].value, "null");

  top = scan_top_level(R"([ "x" ,{"y":[]}])");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->kind, TopLevel::Kind::array);
  // Array elements are sliced without the whitespace or commas around them.
  EXPECT_EQ(top->elements, (std::vector<std::string_view>{R"("x")", R"({"y":[]})"}));

  top = scan_top_level(" 5 ");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->kind, TopLevel::Kind::other);

  // Only one level is sliced, yet nested values are still checked: "{\"a\":[1,]}" fails on its
  // inner array.
  for (const char* bad : {"{} x", "{\"a\":}", "{\"a\":1,}", "[1,]", "{\"a\" 1}", "[", "", "{\"a\":[1,]}"}) {
    EXPECT_FALSE(scan_top_level(bad)) << bad;
  }
}

// Surrogate pairs are joined into one four-byte sequence. A lone, unpaired, or mismatched
// surrogate yields nullopt, as do raw invalid UTF-8, an unclosed literal, trailing text after the
// closing quote, and any non-string.
TEST(JsonScanner, DecodesStringsStrictly) {
  using namespace std::string_literals;
  struct Case {
    const char* literal;
    std::optional<std::string> decoded;
  } cases[] = {
      {R"("plain")", "plain"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\udd11")", "\xF0\x9F\x94\x91"},
      {R"("a\u0000b")", "a\0b"s},
      {"\"caf\xC3\xA9\"", "caf\xC3\xA9"},
      {R"("\udc00")", std::nullopt},
      {R"("\ud83d")", std::nullopt},
      {R"("\ud83dx")", std::nullopt},
      {R"("\ud83d\u0041")", std::nullopt},
      {"\"caf\xE9\"", std::nullopt},
      {R"("open)", std::nullopt},
      {R"("a" )", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_string(c.literal), c.decoded) << c.literal;
}

TEST(Json, CompactWriterSortsMembersByBytes) {
  // Keys sort by raw bytes: upper case "Z" comes before lower case, nested objects are sorted too,
  // and the non-ASCII key sorts last because its encoded bytes lie above every ASCII byte.
  // Non-ASCII text is written raw, U+0001 is escaped, and "/" is left unescaped.
  Json value = Json::parse(R"({"v":1,"client_id":"x","\u00e9":null,"Z":[true,"\u00e9/\u0001"],"args":{"pid":3,"activity":null}})");
  EXPECT_EQ(write_compact(value),
            "{\"Z\":[true,\"\xC3\xA9/\\u0001\"],\"args\":{\"activity\":null,\"pid\":3},\"client_id\":\"x\",\"v\":1,"
            "\"\xC3\xA9\":null}");
}

}  // namespace
}  // namespace kelvo::json
