/*
 * Tests the settings handler. A GET renders the stored config into an HTML form. A POST parses a
 * URL-encoded form, writes the config and asks the agent to restart. Save sends a form with the
 * cookie and the form content type. Stored reads back what was written; on a failed read it
 * records a test failure and returns an empty Config, so later checks fail on values.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/build_info.h"
#include "base/fs.h"
#include "harness.h"

namespace tarvo::server::testing {
namespace {

using ::testing::HasSubstr;

class SettingsTest : public ServerTest {
 protected:
  http::Response Save(const std::string& form) {
    return Authed("POST", "/settings", form,
                  {{"Content-Type", "application/x-www-form-urlencoded"}});
  }
  config::Config Stored() {
    auto c = config::Read();
    EXPECT_TRUE(c);
    return c ? *c : config::Config{};
  }
};

TEST_F(SettingsTest, FormShowsCurrentSettings) {
  auto res = Authed("GET", "/settings");
  EXPECT_EQ(res.status, 200);
  // With no stored settings, adopt_chrome is ticked by default.
  EXPECT_THAT(res.body, HasSubstr("name=\"adopt_chrome\" value=\"1\" checked"));
  EXPECT_THAT(res.body, HasSubstr("placeholder=\"your-api-key\""));

  config::Config c;
  // The URL holds a quote and a tag to test escaping inside an attribute value.
  c.APIURL = "https://x.example/\"><b>";
  c.APIKey = "secret";
  ASSERT_TRUE(config::Write(c));
  res = Authed("GET", "/settings");
  EXPECT_THAT(res.body, HasSubstr("value=\"https://x.example/&quot;&gt;&lt;b&gt;\""));
  EXPECT_THAT(res.body, HasSubstr("saved — leave blank to keep"));
  // The stored key is not put into the page; a hint takes its place.
  EXPECT_THAT(res.body, ::testing::Not(HasSubstr("secret")));
}

TEST_F(SettingsTest, UnreadableSettingsShowAnEmptyForm) {
  // With the read failing, the boxes render without "checked", unlike the missing-file case above,
  // where adopt_chrome is ticked.
  ASSERT_TRUE(MakeDirs(config::EnvPath(), 0755));  // a folder cannot be read as the file
  auto res = Authed("GET", "/settings");
  EXPECT_EQ(res.status, 200);
  EXPECT_THAT(res.body, HasSubstr("name=\"adopt_chrome\" value=\"1\">"));
  EXPECT_THAT(res.body, HasSubstr("name=\"use_v4_sync\" value=\"1\">"));
}

TEST_F(SettingsTest, BlankKeyKeepsStoredKeyAndCredentials) {
  config::Config c;
  c.APIURL = "https://old";
  c.APIKey = "stored-key";
  c.TCGplayerEmail = "me@example.com";
  c.TCGplayerPassword = "pw";
  ASSERT_TRUE(config::Write(c));
  auto res =
      Save("api_url=&api_key=&headed=1&debug=on&adopt_chrome=true&show_mascot=1&use_v4_sync=1");
  EXPECT_EQ(res.status, 200);
  EXPECT_THAT(res.body, HasSubstr("<title>Tarvo Agent — Restarting</title>"));
  auto s = Stored();
  EXPECT_EQ(s.APIURL, build::kDefaultAPIURL);
  EXPECT_EQ(s.APIKey, "stored-key");
  EXPECT_EQ(s.TCGplayerEmail, "me@example.com");
  EXPECT_EQ(s.TCGplayerPassword, "pw");
  EXPECT_TRUE(s.Headed);
  EXPECT_FALSE(s.Debug);        // "on" is not "1"
  EXPECT_FALSE(s.AdoptChrome);  // "true" is not "1"
  EXPECT_FALSE(s.QuietImportPrices);
  EXPECT_TRUE(s.UseV4Sync);
  EXPECT_FALSE(s.HideMascot);
  // The agent is restarted in the background.
  EXPECT_TRUE(agent->WaitCalls(1));
  EXPECT_EQ(agent->Calls(), std::vector<std::string>{"Restart"});
}

TEST_F(SettingsTest, NewKeyAndUntickedMascot) {
  // %3A%2F%2F decodes to "://" and '+' to a space. Leaving out show_mascot sets HideMascot.
  auto res = Save("api_url=http%3A%2F%2Flocal%2F&api_key=new+key");
  EXPECT_EQ(res.status, 200);
  auto s = Stored();
  EXPECT_EQ(s.APIURL, "http://local/");
  EXPECT_EQ(s.APIKey, "new key");
  EXPECT_TRUE(s.HideMascot);
}

TEST_F(SettingsTest, MissingKeyIsRefusedAndNothingWritten) {
  // With no key stored and none sent, the save is refused and the form comes back with the URL
  // that was submitted.
  auto res = Save("api_url=http%3A%2F%2Fkept&api_key=");
  EXPECT_EQ(res.status, 400);
  EXPECT_THAT(res.body, HasSubstr("API Key is required"));
  EXPECT_THAT(res.body, HasSubstr("value=\"http://kept\""));
  // "<missing>" is what ReadFileOr returns when there is no file, so nothing was written.
  EXPECT_EQ(tarvo::testing::ReadFileOr(config::EnvPath()), "<missing>");
  // A body that is not a form reads as an empty form.
  res = Authed("POST", "/settings", "api_key=x", {{"Content-Type", "text/plain"}});
  EXPECT_EQ(res.status, 400);
  EXPECT_TRUE(agent->Calls().empty());
}

TEST_F(SettingsTest, WriteFailureShowsTheError) {
  // A newline in the key (%0A) makes the write fail; the page shows the error with a 500 and no
  // restart is requested.
  auto res = Save("api_key=a%0Ab");
  EXPECT_EQ(res.status, 500);
  EXPECT_THAT(res.body, HasSubstr("Could not save settings: "));
  EXPECT_EQ(tarvo::testing::ReadFileOr(config::EnvPath()), "<missing>");
  EXPECT_TRUE(agent->Calls().empty());
}

TEST_F(SettingsTest, RestartFailureIsOnlyLogged) {
  {
    std::lock_guard lock(agent->mu);
    // The fake's control calls, Restart among them, return this error.
    agent->controlResult = Fail("agent is paused");
  }
  // The save still answers 200 even though the restart fails, and the restart is still attempted.
  EXPECT_EQ(Save("api_key=k").status, 200);
  EXPECT_TRUE(agent->WaitCalls(1));
}

}  // namespace
}  // namespace tarvo::server::testing
