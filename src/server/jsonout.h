#pragma once
// JSON as the dashboard writes and reads it: keys in the order they were added, "<", ">" and
// "&" (and the two Unicode line separators) escaped inside strings, invalid UTF-8 replaced.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "server/http/types.h"

namespace tarvo::server {

using OrderedJSON = nlohmann::ordered_json;

// The compact text of a value, without a trailing line feed.
std::string DumpJSON(const OrderedJSON& value);

// Answers with the value and a line feed, as "application/json".
void WriteJSON(http::Response& res, int status, const OrderedJSON& value);

// The first JSON value of a text; whatever follows it is ignored. Nothing when there is no
// value or it is malformed.
std::optional<OrderedJSON> ParseFirstJSON(std::string_view text);

// Reads a string member of an object the way a typed decoder does: names match without
// regard to case and the last match wins; a missing member or null leaves `out` as it is.
// False when a matching member is not a string.
bool ReadStringMember(const OrderedJSON& object, std::string_view name, std::string& out);

}  // namespace tarvo::server
