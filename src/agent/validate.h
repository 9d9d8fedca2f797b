#pragma once
// Checks that the agent executable exists, can run, and matches its recorded digest.

#include <string>

#include "base/error.h"

namespace tarvo::agent {

// The 64-character lowercase hexadecimal SHA-256 digest of a file, read as a stream.
[[nodiscard]] Expected<std::string> hashFile(const std::string& path);

// The integrity sidecar's path: the executable's path followed by ".sha256".
std::string sidecarPath(const std::string& binaryPath);

// Exists, is not a directory, has an execute bit, and matches its sidecar when one is there.
[[nodiscard]] Status validateBinary(const std::string& binaryPath);
// Compares the file with its sidecar; a missing or blank sidecar passes.
[[nodiscard]] Status verifyIntegrity(const std::string& binaryPath);

}  // namespace tarvo::agent
