/*
 * Checks the agent executable before launch: validateBinary rejects a path that is missing,
 * unreadable by stat, a directory or without any execute bit, then hands off to verifyIntegrity.
 * verifyIntegrity reads the sidecar at "<path>.sha256", trims it, and compares it with hashFile's
 * result. hashFile streams the file through OpenSSL's SHA-256 and hex-encodes the digest. The
 * FdCloser and the unique_ptr deleter release the descriptor and digest context on every early
 * return.
 */
#include "agent/validate.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "base/encoding.h"
#include "base/fd.h"
#include "base/fs.h"
#include "base/strings.h"

namespace tarvo::agent {
namespace {

constexpr size_t kHashChunk = 64 * 1024;

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

Expected<std::string> hashFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    // errno is saved before building the message, since the string concatenation could change it.
    return FailErrno("open " + path, err);
  }
  FdCloser closer(fd);

  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return Fail("sha256: cannot initialise digest");
  }
  // Streamed in fixed chunks so the executable is never held in memory.
  std::vector<unsigned char> buf(kHashChunk);
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      int err = errno;
      if (err == EINTR) continue;
      return FailErrno("read " + path, err);
    }
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n)) != 1) {
      return Fail("sha256: digest update failed");
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) {
    return Fail("sha256: digest final failed");
  }
  // SHA-256 gives len 32, so this is 64 hex characters. verifyIntegrity compares it with the
  // sidecar by exact string equality.
  return HexEncode(std::string_view(reinterpret_cast<const char*>(digest), len));
}

std::string sidecarPath(const std::string& binaryPath) { return binaryPath + ".sha256"; }

Status validateBinary(const std::string& binaryPath) {
  struct stat st;
  if (::stat(binaryPath.c_str(), &st) != 0) {
    int err = errno;
    if (err == ENOENT) return Fail(fmt::format("agent binary not found at {}", binaryPath));
    return FailWrap("cannot access agent binary", Error::FromErrno("stat " + binaryPath, err));
  }
  if (S_ISDIR(st.st_mode)) {
    return Fail(fmt::format("agent binary path is a directory: {}", binaryPath));
  }
  // 0111 passes if any owner, group or other execute bit is set. It does not check whether this
  // process may execute the file.
  if ((st.st_mode & 0111) == 0) {
    return Fail(fmt::format("agent binary is not executable: {}", binaryPath));
  }
  return verifyIntegrity(binaryPath);
}

Status verifyIntegrity(const std::string& binaryPath) {
  auto content = ReadFile(sidecarPath(binaryPath));
  if (!content) {
    // No sidecar: nothing was recorded for this binary, so there is nothing to compare.
    if (content.error().Errno() == ENOENT) return {};
    // Read errors other than a missing file fail validation rather than passing.
    return FailWrap("read integrity sidecar", content.error());
  }
  std::string_view expected = TrimSpace(*content);
  if (expected.empty()) return {};
  TARVO_ASSIGN_OR_RETURN(std::string actual, hashFile(binaryPath), "hash agent binary");
  if (actual != expected) {
    return Fail(fmt::format("agent binary has been modified (expected sha256 {}, got {})", expected,
                            actual));
  }
  return {};
}

}  // namespace tarvo::agent
