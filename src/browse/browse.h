#pragma once
// Opening addresses and folders in the user's desktop applications.

#include <functional>
#include <string>

#include "base/error.h"

namespace tarvo::browse {

using OpenFunc = std::function<Status(const std::string& url)>;
using RevealFunc = std::function<void(const std::string& path)>;

// Opens the address in the default browser through the process-wide opener. By default that
// runs `xdg-open` (found through PATH) with the address as its only argument, does not wait
// for it, and reaps it from a background thread.
[[nodiscard]] Status Open(const std::string& url);

// Shows a file in the file manager through the process-wide revealer. By default that runs
// `xdg-open` on the folder that holds the path (the path itself when it is a folder), waits
// for it and ignores its outcome.
void Reveal(const std::string& path);

// Replace the process-wide functions (tests); each returns the one it replaced. An empty
// function restores the default.
OpenFunc SetOpener(OpenFunc fn);
RevealFunc SetRevealer(RevealFunc fn);

// The production defaults.
[[nodiscard]] Status defaultOpen(const std::string& url);
void defaultReveal(const std::string& path);

}  // namespace tarvo::browse
