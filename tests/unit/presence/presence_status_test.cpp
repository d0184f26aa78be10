/*
 * Checks how a presence status is read from JSON and which error text each bad input gets. The
 * first test walks every status in kAllStatuses. It reads each key both as a bare string and as a
 * one-member object with a null value, and requires each status to have its own non-empty details
 * text. The second test feeds a table of malformed inputs and compares the reader's error word for
 * word.
 */
#include "presence/presence_status.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

namespace kelvo::presence {
namespace {

using json::Json;

// Every unknown-variant message ends with this tail. The key list is fixed, so adding or renaming
// a status means changing it here and in the count of seven checked below.
const char kUnknownTail[] =
    "`, expected one of `locked`, `browsing`, `security`, `breach-check`, `codes`, `importing`, `settings`";

TEST(PresenceStatus, EveryKeyReadsAsStringAndAsSingleMemberObject) {
  std::set<std::string_view> details;
  for (const PresenceStatus status : kAllStatuses) {
    const std::string key(status_key(status));
    SCOPED_TRACE(key);
    // Each activity says something of its own.
    EXPECT_TRUE(details.insert(details_text(status)).second);
    EXPECT_FALSE(details_text(status).empty());

    const auto as_string = read_status(Json(key));
    ASSERT_TRUE(as_string.ok());
    EXPECT_EQ(as_string.value(), status);

    // In the map form the key's only member must be null; a number, string or map there is
    // rejected in the next test.
    const auto as_object = read_status(Json{{key, nullptr}});
    ASSERT_TRUE(as_object.ok());
    EXPECT_EQ(as_object.value(), status);
  }
  EXPECT_EQ(kAllStatuses.size(), 7u);
}

TEST(PresenceStatus, InvalidStatusGetsTheReadersDetail) {
  struct Case {
    const char* name;
    Json status;
    std::string detail;
  };
  // Matching is exact: a capital letter or a leading space makes an unknown variant, and the empty
  // string still yields the message with nothing between the backticks. A map must have exactly
  // one key and a null member, and any other JSON type is refused as neither string nor map.
  const Case cases[] = {
      {"other case", "Locked", std::string("unknown variant `Locked") + kUnknownTail},
      {"unknown word", "vault", std::string("unknown variant `vault") + kUnknownTail},
      {"empty string", "", std::string("unknown variant `") + kUnknownTail},
      {"key with spaces", " locked", std::string("unknown variant ` locked") + kUnknownTail},
      {"empty map", Json::object(), "invalid value: map, expected map with a single key"},
      {"two keys", Json{{"locked", nullptr}, {"codes", nullptr}}, "invalid value: map, expected map with a single key"},
      {"unknown member", Json{{"vault", nullptr}}, std::string("unknown variant `vault") + kUnknownTail},
      {"member not null", Json{{"codes", 1}}, "invalid type: integer `1`, expected unit"},
      {"member a string", Json{{"codes", "yes"}}, "invalid type: string \"yes\", expected unit"},
      {"member a map", Json{{"codes", Json::object()}}, "invalid type: map, expected unit"},
      {"integer", 5, "invalid type: integer `5`, expected string or map"},
      {"negative", -3, "invalid type: integer `-3`, expected string or map"},
      {"float", 1.5, "invalid type: floating point `1.5`, expected string or map"},
      {"boolean", true, "invalid type: boolean `true`, expected string or map"},
      {"array", Json::array({"locked"}), "invalid type: sequence, expected string or map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto status = read_status(c.status);
    // ASSERT ends the whole test on the first case that wrongly succeeds, so error() is never read
    // from an ok result.
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), c.detail);
  }
}

}  // namespace
}  // namespace kelvo::presence
