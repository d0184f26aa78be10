#pragma once
// An environment made of the given variables only.

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace kelvo::testing {

inline std::function<std::optional<std::string>(const char*)> env_of(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](const char* name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

}  // namespace kelvo::testing
