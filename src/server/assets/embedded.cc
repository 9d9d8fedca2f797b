/*
 * Finds an embedded file by exact name, scanning the generated table in order.
 */
#include "server/assets/embedded.h"

namespace tarvo::server::assets {

std::optional<std::string_view> Find(std::string_view name) {
  for (const auto& f : Files()) {
    if (f.name == name) return f.data;
  }
  return std::nullopt;
}

}  // namespace tarvo::server::assets
