#pragma once
// The dashboard's access token: made once, kept in a file, compared in constant time.

#include <string>
#include <string_view>

#include "base/error.h"

namespace tarvo::authtoken {

// The token kept at path, creating it (32 random bytes, URL-safe Base64 without padding).
[[nodiscard]] Expected<std::string> LoadOrCreate(const std::string& path);
// Whether two presented tokens match, ignoring surrounding white space; time depends only on
// the length.
bool Equal(std::string_view a, std::string_view b);

}  // namespace tarvo::authtoken
