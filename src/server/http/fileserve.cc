/*
 * Sends one regular file as a response body, read whole into memory. ServeFile sets Last-Modified
 * from the file's mtime through HTTPDate, answers 304 when ParseHTTPDate reads an
 * If-Modified-Since that is no older than that time, and otherwise passes any Range header to
 * parseRange to choose between the whole file (200), one slice (206) or a 416. Content-Type is set
 * only after the bytes are read, so each error path keeps the type that its own helper gives.
 */
#include "server/http/fileserve.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "base/fs.h"
#include "base/strings.h"

namespace tarvo::server::http {
namespace {

// One "bytes=first-last" range against a file of `size` bytes. Returns false when the header
// is not a single range this server honours (the whole file is then sent); sets
// `unsatisfiable` when the range lies outside the file.
bool parseRange(std::string_view header, long long size, long long& start, long long& length,
                bool& unsatisfiable) {
  // Reset first: the caller reads this flag only when the result is true, and each true return
  // below sets either it or start and length.
  unsatisfiable = false;
  header = TrimSpace(header);
  if (!header.starts_with("bytes=")) return false;
  header.remove_prefix(6);
  if (header.find(',') != std::string_view::npos) return false;
  size_t dash = header.find('-');
  if (dash == std::string_view::npos) return false;
  std::string_view a = TrimSpace(header.substr(0, dash));
  std::string_view b = TrimSpace(header.substr(dash + 1));
  long long first = 0, last = 0;
  // Suffix form. With size 1000, "bytes=-300" gives start 700 and length 300, "bytes=-5000" is cut
  // down to the whole file, and "bytes=-0" asks for no bytes and is unsatisfiable.
  if (a.empty()) {
    // The last b bytes.
    if (!ParseInt(b, last) || last < 0) return false;
    if (last == 0) {
      unsatisfiable = true;
      return true;
    }
    if (last > size) last = size;
    start = size - last;
    length = last;
    return true;
  }
  if (!ParseInt(a, first) || first < 0) return false;
  if (first >= size) {
    unsatisfiable = true;
    return true;
  }
  // Open-ended or explicit end. With size 1000, "bytes=500-" covers 500..999 and "bytes=900-2000"
  // is clamped to 900..999 (length 100); an end before the start is not honoured, and the whole
  // file goes out.
  if (b.empty()) {
    last = size - 1;
  } else if (!ParseInt(b, last) || last < first) {
    return false;
  }
  if (last >= size) last = size - 1;
  start = first;
  length = last - first + 1;
  return true;
}

}  // namespace

std::string HTTPDate(long long unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

bool ParseHTTPDate(const std::string& text, long long& unixSeconds) {
  std::tm tm{};
  // The whole text must match the format, so trailing characters fail the parse; timegm reads the
  // fields as UTC, matching the GMT that HTTPDate writes.
  const char* end = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (end == nullptr || *end != '\0') return false;
  unixSeconds = static_cast<long long>(::timegm(&tm));
  return true;
}

void ServeFile(const Request& req, Response& res, const std::string& path,
               const std::string& contentType) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  // fstat runs on the opened descriptor, so the file that was checked is the one read; directories
  // and other non-regular files get the same 404 as a missing file.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    NotFound(res);
    return;
  }
  long long size = st.st_size;
  long long mtime = st.st_mtim.tv_sec;
  res.SetHeader("Accept-Ranges", "bytes");
  res.SetHeader("Last-Modified", HTTPDate(mtime));

  long long since = 0;
  // Dates compare in whole seconds, so a client that echoes Last-Modified back gets 304 until the
  // mtime moves forward.
  if ((req.method == "GET" || req.method == "HEAD") &&
      ParseHTTPDate(req.Header("If-Modified-Since"), since) && mtime <= since) {
    ::close(fd);
    res.status = 304;
    // The 304 carries no body, so any Content-Type already on res is dropped.
    res.headers.erase("Content-Type");
    return;
  }

  long long start = 0, length = size;
  res.status = 200;
  std::string range = req.Header("Range");
  bool unsatisfiable = false;
  // A Range header that parseRange does not honour falls through to a plain 200 with the whole
  // file.
  if (!range.empty() && parseRange(range, size, start, length, unsatisfiable)) {
    if (unsatisfiable) {
      ::close(fd);
      Text(res, 416, "invalid range: failed to overlap");
      res.SetHeader("Content-Range", "bytes */" + std::to_string(size));
      return;
    }
    res.status = 206;
    res.SetHeader("Content-Range", "bytes " + std::to_string(start) + "-" +
                                       std::to_string(start + length - 1) + "/" +
                                       std::to_string(size));
  }
  std::string body(static_cast<size_t>(length), '\0');
  size_t done = 0;
  // pread may return fewer bytes than asked, so reading goes on at the advancing offset until the
  // range is full; EOF (0) or an error (negative) ends it early.
  while (done < body.size()) {
    ssize_t n =
        ::pread(fd, body.data() + done, body.size() - done, start + static_cast<long long>(done));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  if (done != body.size()) {
    // The file shrank while it was read; send none of it rather than a wrong length.
    res = Response();
    Text(res, 500, "read error");
    return;
  }
  res.SetHeader("Content-Type", contentType);
  res.body = std::move(body);
}

}  // namespace tarvo::server::http
