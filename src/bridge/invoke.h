#pragma once
// What a command answers.

#include "base/result.h"
#include "json/json.h"

namespace kelvo::bridge {

// A command's answer: a JSON value (null for "nothing") or an error text.
using CommandResult = Result<json::Json>;

}  // namespace kelvo::bridge
