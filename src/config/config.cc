/*
 * Loads and saves the program's settings as KEY=VALUE lines in "agent.env" under the user's config
 * folder. parseEnv splits the text into a map, and Read maps known keys onto a Config, starting
 * from its defaults. A missing file yields those defaults. Write and WriteAtomic first refuse
 * values holding line breaks, then create the folder and replace the file atomically with
 * owner-only permissions. buildContent and Read are written to match: flags that default to true
 * are always written as "true" or "false", and only the exact text "false" turns them off.
 */
#include "config/config.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include "base/fs.h"
#include "base/strings.h"

namespace tarvo::config {

namespace {

// The home directory from the user database, empty when it has none for this user.
std::string homeFromUserDatabase() {
  // sysconf returns -1 when the system sets no limit, so the buffer then starts at 4096 bytes.
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 4096);
  for (;;) {
    struct passwd entry;
    struct passwd* found = nullptr;
    int rc = ::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found);
    // ERANGE means the entry did not fit, so the buffer doubles (4096, 8192, … up to 1 MiB). Once
    // it reaches 1 << 20, a further ERANGE falls through to the check below and gives "".
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return "";
    return found->pw_dir;
  }
}

// An empty HOME counts as unset and falls back to the user database.
std::string homeDir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  return homeFromUserDatabase();
}

// Strips one pair of quotes only when both ends hold the same quote character: "'abc'" becomes
// abc, while "'abc\"" and a lone quote stay unchanged. Nothing inside the quotes is unescaped.
void removeMatchingQuotes(std::string_view& value) {
  if (value.size() < 2) return;
  char first = value.front();
  if ((first == '"' || first == '\'') && value.back() == first) {
    value.remove_prefix(1);
    value.remove_suffix(1);
  }
}

// The URL and key are always written, even when empty. Email and password are written only when
// set, and HEADED and DEBUG only as "1" when true. The three default-true flags are written
// explicitly either way, so Read recovers them. HideMascot is written only as "off".
std::string buildContent(const Config& c) {
  std::vector<std::string> lines;
  lines.push_back("TARVO_API_URL=" + c.APIURL);
  lines.push_back("TARVO_API_KEY=" + c.APIKey);
  if (!c.TCGplayerEmail.empty()) lines.push_back("TCGPLAYER_EMAIL=" + c.TCGplayerEmail);
  if (!c.TCGplayerPassword.empty()) lines.push_back("TCGPLAYER_PASSWORD=" + c.TCGplayerPassword);
  if (c.Headed) lines.push_back("HEADED=1");
  if (c.Debug) lines.push_back("DEBUG=1");
  lines.push_back(std::string("TARVO_AGENT_ADOPT_CHROME=") + (c.AdoptChrome ? "true" : "false"));
  lines.push_back(std::string("TARVO_QUIET_IMPORT_PRICES=") +
                  (c.QuietImportPrices ? "true" : "false"));
  lines.push_back(std::string("TARVO_V4_SYNC=") + (c.UseV4Sync ? "true" : "false"));
  if (c.HideMascot) lines.push_back("TARVO_DESKTOP_MASCOT=off");
  std::string out;
  for (const auto& line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

// Values are written verbatim, one per line, so a line break inside one would cut it short
// and turn its tail into a line of its own (possibly another key). Such a record is refused.
Status checkRepresentable(const Config& c) {
  // Only the four free-text fields need the check; the flags are written as fixed text.
  const std::pair<const char*, const std::string*> fields[] = {
      {"TARVO_API_URL", &c.APIURL},
      {"TARVO_API_KEY", &c.APIKey},
      {"TCGPLAYER_EMAIL", &c.TCGplayerEmail},
      {"TCGPLAYER_PASSWORD", &c.TCGplayerPassword},
  };
  for (const auto& [key, value] : fields) {
    if (value->find_first_of("\r\n") != std::string::npos) {
      return Fail(std::string("write config: value of ") + key + " contains a line break");
    }
  }
  return {};
}

}  // namespace

std::string DefaultDir() {
  // Without any home directory the folder is relative to the working directory; start-up
  // then creates it there rather than guessing a shared location.
  return JoinPath(JoinPath(homeDir(), ".config"), "tarvo");
}

std::string EnvPath() { return JoinPath(DefaultDir(), "agent.env"); }

std::string BinaryPath() { return JoinPath(DefaultDir(), "tarvo-agent"); }

// Each pass takes the next line of text and trims it. Blank lines, lines starting with '#' and
// lines without '=' are skipped. Key and value are split at the first '=' and trimmed, so `  A =
// "x=y" ` gives A → x=y.
std::map<std::string, std::string, std::less<>> parseEnv(std::string_view text) {
  std::map<std::string, std::string, std::less<>> out;
  while (!text.empty()) {
    std::string_view line = TrimSpace(CutField(text, '\n'));
    if (line.empty() || line.front() == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = TrimSpace(line.substr(0, eq));
    std::string_view value = TrimSpace(line.substr(eq + 1));
    removeMatchingQuotes(value);
    // A key that appears again replaces the earlier value, so the last line wins.
    out.insert_or_assign(std::string(key), std::string(value));
  }
  return out;
}

// Only a missing file (ENOENT) yields the defaults; any other read failure is returned as an
// error.
Expected<Config> Read() {
  Config c;
  auto data = ReadFile(EnvPath());
  if (!data) {
    if (data.error().Errno() == ENOENT) return c;
    return FailWrap("read config", data.error());
  }
  auto env = parseEnv(*data);
  auto get = [&](std::string_view key) -> const std::string* {
    auto it = env.find(key);
    return it == env.end() ? nullptr : &it->second;
  };
  auto text = [&](std::string_view key) {
    const std::string* v = get(key);
    return v ? *v : std::string();
  };
  auto is = [&](std::string_view key, std::string_view want) {
    const std::string* v = get(key);
    return v != nullptr && *v == want;
  };
  c.APIURL = text("TARVO_API_URL");
  c.APIKey = text("TARVO_API_KEY");
  c.TCGplayerEmail = text("TCGPLAYER_EMAIL");
  c.TCGplayerPassword = text("TCGPLAYER_PASSWORD");
  // Headed and Debug are on only for the exact value "1"; "true" leaves them off.
  c.Headed = is("HEADED", "1");
  c.Debug = is("DEBUG", "1");
  // These default-on flags stay on for any value other than exactly "false", including "0" or an
  // empty value.
  c.AdoptChrome = !is("TARVO_AGENT_ADOPT_CHROME", "false");
  c.QuietImportPrices = !is("TARVO_QUIET_IMPORT_PRICES", "false");
  c.UseV4Sync = !is("TARVO_V4_SYNC", "false");
  c.HideMascot = is("TARVO_DESKTOP_MASCOT", "off");
  return c;
}

Status Write(const Config& config) { return WriteAtomic(config, EnvPath()); }

Status WriteAtomic(const Config& config, const std::string& path) {
  // The check runs before anything touches the disk, so a refused record leaves the existing file
  // and folder as they were.
  TARVO_RETURN_IF_ERROR(checkRepresentable(config), "");
  TARVO_RETURN_IF_ERROR(MakeDirs(DirName(path), 0755), "create config dir");
  AtomicWriteOptions options;
  // 0600 keeps the file, which holds the API key and password, readable by its owner only.
  options.mode = 0600;
  options.tempPrefix = ".agent.env.tmp.";
  options.renameContext = "rename temp to config";
  return WriteFileAtomic(path, buildContent(config), options);
}

}  // namespace tarvo::config
