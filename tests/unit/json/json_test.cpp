#include "json/json.h"

#include <gtest/gtest.h>

namespace kelvo::json {
namespace {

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
  for (const auto& c : cases) EXPECT_EQ(invalid_type(Json::parse(c.text), "a boolean"), c.expected) << c.text;
}

TEST(Json, ParseDocumentIsStrictAndCountsTopLevelKeys) {
  auto doc = parse_document(R"( {"a":1,"b":{"a":2,"a":3},"a":4} )");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->occurrences("a"), 2u);
  EXPECT_EQ(doc->occurrences("b"), 1u);
  EXPECT_EQ(doc->occurrences("c"), 0u);
  for (const char* bad : {"", "  ", "{} {}", "{}x", "{\"a\":1,}", "[1,]", "'a'", "\xEF\xBB\xBF{}", "\"\xC3\""}) {
    EXPECT_FALSE(parse_document(bad)) << bad;
  }
}

TEST(Json, CompactWriterSortsMembersByBytes) {
  Json value = Json::parse(R"({"v":1,"client_id":"x","\u00e9":null,"Z":[true,"\u00e9/\u0001"],"args":{"pid":3,"activity":null}})");
  EXPECT_EQ(write_compact(value),
            "{\"Z\":[true,\"\xC3\xA9/\\u0001\"],\"args\":{\"activity\":null,\"pid\":3},\"client_id\":\"x\",\"v\":1,"
            "\"\xC3\xA9\":null}");
}

}  // namespace
}  // namespace kelvo::json
