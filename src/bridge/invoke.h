#pragma once
// What a page sends with a command, and what the command answers.

#include "base/result.h"
#include "json/json.h"

#include <cstdint>
#include <variant>
#include <vector>

namespace kelvo::bridge {

// A call whose arguments arrived as raw bytes instead of a JSON object.
struct RawBytes {
  std::vector<std::uint8_t> data;
};

// The arguments of one call: normally a JSON object of named members.
using InvokeBody = std::variant<json::Json, RawBytes>;

// A command's answer: a JSON value (null for "nothing") or an error text.
using CommandResult = Result<json::Json>;

}  // namespace kelvo::bridge
