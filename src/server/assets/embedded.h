#pragma once
// Files built into the program: the page templates, the favicon, the title font and the
// mascot widget. The table is generated at build time from the files in this folder.

#include <optional>
#include <span>
#include <string_view>

namespace tarvo::server::assets {

struct EmbeddedFile {
  std::string_view name;  // "logs.html", "mascot/idle.png", "favicon.png", ...
  std::string_view data;
};

std::span<const EmbeddedFile> Files();

// The bytes of a file by its name.
std::optional<std::string_view> Find(std::string_view name);

}  // namespace tarvo::server::assets
