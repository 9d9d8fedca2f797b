#include "authtoken/authtoken.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/encoding.h"
#include "base/fs.h"
#include "base/strings.h"

namespace tarvo::authtoken {

namespace {

constexpr size_t kTokenBytes = 32;

Expected<std::string> randomBytes(size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    unsigned long code = ERR_get_error();
    char text[256] = "random source failed";
    if (code != 0) ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return Fail(text);
  }
  return out;
}

// Writes the token over path with mode 0600. The mode is set on the open file before the
// token goes in, so a file that already existed with a looser mode never holds the token
// readable by others.
Status writeToken(const std::string& path, const std::string& token) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return FailWrap("write token", Error::FromErrno("open " + path, errno));
  if (::fchmod(fd, 0600) != 0) {
    int err = errno;
    ::close(fd);
    return FailWrap("chmod token", Error::FromErrno("chmod " + path, err));
  }
  if (auto st = WriteAll(fd, token); !st) {
    ::close(fd);
    return FailWrap("write token", Error::FromErrno("write " + path, st.error().Errno()));
  }
  if (::close(fd) != 0) {
    return FailWrap("write token", Error::FromErrno("close " + path, errno));
  }
  return {};
}

}  // namespace

Expected<std::string> LoadOrCreate(const std::string& path) {
  auto data = ReadFile(path);
  if (data) {
    std::string_view kept = TrimSpace(*data);
    if (!kept.empty()) return std::string(kept);
  } else if (data.error().Errno() != ENOENT) {
    return FailWrap("read token", data.error());
  }
  TARVO_ASSIGN_OR_RETURN(std::string raw, randomBytes(kTokenBytes), "generate token");
  std::string token = Base64URLEncode(raw);
  TARVO_RETURN_IF_ERROR(writeToken(path, token), "");
  return token;
}

bool Equal(std::string_view a, std::string_view b) {
  a = TrimSpace(a);
  b = TrimSpace(b);
  if (a.size() != b.size()) return false;
  // Every byte pair is looked at, so the time does not tell how much of a guess was right.
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tarvo::authtoken
