#pragma once
// What the program prints on standard output when it starts.

#include <string>
#include <string_view>

namespace tarvo::app {

// The logo: an empty line, 13 lines of 118 columns, and two spaces without a line break.
extern const char* const kBannerArt;
// The logo, the version line and the two lines that say where to find the program.
std::string startupText(std::string_view version);

}  // namespace tarvo::app
