#pragma once
// The User-Agent text every call to the service sends.

#include <string>
#include <string_view>

namespace tarvo::useragent {

// The build target's words, as the service knows them: "linux", "amd64".
std::string_view OSName();
std::string_view ArchName();

// Sets the application version used in String(); "dev" until the entry sets it.
void SetVersion(std::string version);

// "Tarvo-Desktop/<version> (<os>; <arch>)".
std::string String();

}  // namespace tarvo::useragent
