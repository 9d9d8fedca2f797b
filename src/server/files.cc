// Exports, screenshots, the embedded assets, and the help and scan pages.

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "base/fs.h"
#include "base/timefmt.h"
#include "browse/browse.h"
#include "config/config.h"
#include "server/assets/embedded.h"
#include "server/http/fileserve.h"
#include "server/internal.h"
#include "server/jsonout.h"
#include "server/server.h"
#include "server/templates.h"

namespace tarvo::server {

using http::Request;
using http::Response;

namespace {

// 10 MiB, i.e. 10485760 bytes; larger screenshots get 413.
constexpr long long kMaxScreenshotBytes = 10 * 1024 * 1024;

std::string exportsDir() { return JoinPath(config::DefaultDir(), "exports"); }

// The absolute, clean form of a path, resolving "." and ".." by name only.
std::string absClean(const std::string& path) {
  // Relative paths are joined to the working directory. lexically_normal then folds "." and "..",
  // so "/x/exports/../a.csv" becomes "/x/a.csv".
  std::filesystem::path p(path);
  if (p.is_relative()) {
    std::error_code ec;
    p = std::filesystem::current_path(ec) / p;
  }
  std::string out = p.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// The path with every symbolic link resolved; nothing when some part does not exist. A path
// holding a NUL byte names no file: the system would see only the part before it.
std::optional<std::string> resolve(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::nullopt;
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return std::nullopt;
  return std::string(buf);
}

// Requires a "/" after the folder name, so "/t/exportsX" does not count as inside "/t/exports".
// The root is handled apart because "/" + "/" would form "//".
bool within(const std::string& dir, const std::string& path) {
  if (dir == "/") return path.starts_with("/");
  return path == dir || path.starts_with(dir + "/");
}

// Copies the embedded bytes into the body; a name absent from the table gives 404.
void writeEmbedded(Response& res, std::string_view name, const char* type, const char* cache) {
  auto data = assets::Find(name);
  if (!data) {
    http::NotFound(res);
    return;
  }
  res.status = 200;
  res.SetHeader("Content-Type", type);
  res.SetHeader("Cache-Control", cache);
  res.body = std::string(*data);
}

}  // namespace

// Lists the .csv entries of the exports folder in reverse name order, with modification time, size
// and full path. A missing or unreadable folder yields an empty array.
void Server::handleAPIExports(const Request&, Response& res) {
  struct Entry {
    std::string name;
    std::string path;
    struct stat st;
  };
  std::vector<Entry> entries;
  std::string dir = exportsDir();
  if (DIR* d = ::opendir(dir.c_str()); d != nullptr) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == ".." || !name.ends_with(".csv")) continue;
      Entry entry{name, JoinPath(dir, name), {}};
      // The entry's own information: a link counts as itself, never as what it points to.
      if (::lstat(entry.path.c_str(), &entry.st) != 0 || S_ISDIR(entry.st.st_mode)) continue;
      entries.push_back(std::move(entry));
    }
    ::closedir(d);
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name > b.name; });
  OrderedJSON out = OrderedJSON::array();
  for (const auto& e : entries) {
    OrderedJSON item = OrderedJSON::object();
    item["name"] = e.name;
    // The date carries whole seconds only, formatted in local time.
    item["date"] = FormatRFC3339Local(TimePoint(std::chrono::seconds(e.st.st_mtim.tv_sec)));
    item["size"] = static_cast<long long>(e.st.st_size);
    item["path"] = e.path;
    out.push_back(std::move(item));
  }
  WriteJSON(res, 200, out);
}

// The body must be an object with a string "path", or JSON null, which leaves the path empty.
// Other shapes get 400, a path outside the exports folder gets 403, and a missing entry gets 404.
// Otherwise the path goes to browse::Reveal and an empty 200 is sent.
void Server::handleOpenExport(const Request& req, Response& res) {
  if (req.method != "POST") {
    http::MethodNotAllowed(res);
    return;
  }
  auto body = ParseFirstJSON(req.body);
  std::string path;
  if (!body || !(body->is_object() || body->is_null()) ||
      (body->is_object() && !ReadStringMember(*body, "path", path))) {
    http::Text(res, 400, "bad request");
    return;
  }
  std::string target = absClean(path);
  // Containment is judged on the cleaned names alone: ".../tarvo/exports/../agent.env" cleans to
  // ".../tarvo/agent.env" and gets 403.
  if (!within(absClean(exportsDir()), target)) {
    http::Text(res, 403, "forbidden");
    return;
  }
  struct stat st {};
  if (target.find('\0') != std::string::npos || ::lstat(target.c_str(), &st) != 0) {
    http::Text(res, 404, "{\"error\":\"File no longer exists. It may have been rotated out.\"}");
    return;
  }
  browse::Reveal(target);
  res.status = 200;
}

// Serves a PNG from the temporary folder named by the "path" query value. The extension test
// ignores case, so "SHOT.PNG" passes. The folder comes from TMPDIR, or "/tmp" when unset or empty.
void Server::handleScreenshot(const Request& req, Response& res) {
  std::string path = req.QueryValue("path");
  if (path.empty()) {
    http::Text(res, 400, "path required");
    return;
  }
  std::string lower = path;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (!lower.ends_with(".png")) {
    http::Text(res, 403, "only .png files are allowed");
    return;
  }
  const char* tmpEnv = std::getenv("TMPDIR");
  std::string tmp = (tmpEnv != nullptr && *tmpEnv != '\0') ? tmpEnv : "/tmp";
  // The temporary folder is resolved through its links as well, so both sides of the containment
  // check are compared in resolved form.
  auto tmpResolved = resolve(tmp);
  if (!tmpResolved) {
    http::Text(res, 500, "cannot resolve temp dir");
    return;
  }
  auto resolved = resolve(std::filesystem::path(path).lexically_normal().string());
  if (!resolved) {
    http::NotFound(res);
    return;
  }
  // A relative path cannot be placed under the temporary folder, and neither can anything that
  // a link leads out of it.
  if (!path.starts_with("/") || !within(*tmpResolved, *resolved)) {
    http::Text(res, 403, "path outside allowed directory");
    return;
  }
  struct stat st {};
  // The target must be a regular file, so a folder under the temporary folder also gets 404.
  if (::stat(resolved->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    http::NotFound(res);
    return;
  }
  if (st.st_size > kMaxScreenshotBytes) {
    http::Text(res, 413, "screenshot too large");
    return;
  }
  // The client may cache the image privately for one hour.
  res.SetHeader("Cache-Control", "private, max-age=3600");
  http::ServeFile(req, res, *resolved, "image/png");
}

// Drops the length of "/mascot/" from the front of the path and serves only a top-level file with
// a .png, .json or .js extension. For example, "/mascot/idle.png" looks up "mascot/idle.png" as
// image/png, while "/mascot/a/b.png" gives 404 because "b.png" differs from "a/b.png".
void Server::handleMascot(const Request& req, Response& res) {
  std::string_view name = req.path;
  name.remove_prefix(std::string_view("/mascot/").size());
  std::string_view last =
      name.substr(name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/') + 1);
  size_t dot = last.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : last.substr(dot);
  const char* type = ext == ".png"    ? "image/png"
                     : ext == ".json" ? "application/json"
                     : ext == ".js"   ? "text/javascript; charset=utf-8"
                                      : nullptr;
  if (type == nullptr || last != name) {
    http::NotFound(res);
    return;
  }
  // no-cache makes the browser revalidate the mascot files, whereas the favicon and font below may
  // be cached for a day.
  writeEmbedded(res, "mascot/" + std::string(name), type, "no-cache");
}

void Server::handleFavicon(const Request&, Response& res) {
  writeEmbedded(res, "favicon.png", "image/png", "public, max-age=86400");
}

void Server::handleCabinetGroteskFont(const Request&, Response& res) {
  writeEmbedded(res, "fonts/cabinet-grotesk.ttf", "font/ttf", "public, max-age=86400");
}

void Server::handleHelp(const Request&, Response& res) {
  res.status = 200;
  res.SetHeader("Content-Type", "text/html; charset=utf-8");
  res.body = RenderPage("help.html", PageData());
}

void Server::handleScanPage(const Request&, Response& res) {
  res.status = 200;
  res.SetHeader("Content-Type", "text/html; charset=utf-8");
  // The scan template reads Mascot.Enabled from a nested data object.
  res.body =
      RenderPage("scan.html", PageData().Set("Mascot", PageData().Set("Enabled", mascotEnabled())));
}

}  // namespace tarvo::server
