/*
 * Checks host extraction and token filling with tables of input and expected text, then the
 * build's own tokens against the settings they are derived from.
 */
#include "base/build_tokens.h"

#include <gtest/gtest.h>

#include "base/build_settings.h"

namespace vt {
namespace {

TEST(BuildTokens, HostOfAnAddress) {
  struct Case {
    std::string address, host;
  };
  const Case cases[] = {
      {"http://127.0.0.1:18750", "127.0.0.1:18750"},
      {"https://api.example.org/v1/", "api.example.org"},
      {"https://cdn.example.org:8443/cdn", "cdn.example.org:8443"},
      {"upload.example.org", "upload.example.org"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(host_of(c.address), c.host) << c.address;
}

TEST(BuildTokens, FillsKnownTokensEscapedForJson) {
  // ODD holds a quote, a backslash and a newline, one for each kind of escape.
  const std::vector<BuildToken> tokens = {{"API_HOST", "api.example"}, {"ODD", "a\"b\\c\n"}};
  struct Case {
    std::string text, expected;
  };
  // In "user@mail @API_HOST@" the first two marks enclose "mail ", which is no token, so the scan
  // resumes behind the first mark and the second one can still open API_HOST.
  const Case cases[] = {
      {"\"на @API_HOST@.\"", "\"на api.example.\""},
      {"@API_HOST@@API_HOST@", "api.exampleapi.example"},
      {"\"@ODD@\"", "\"a\\\"b\\\\c\\u000a\""},
      {"user@mail @API_HOST@", "user@mail api.example"},
      {"@UNKNOWN@ stays", "@UNKNOWN@ stays"},
      {"one @ only", "one @ only"},
  };
  for (const auto& c : cases) EXPECT_EQ(fill_build_tokens(c.text, tokens), c.expected) << c.text;
}

TEST(BuildTokens, ValuesComeFromTheBuildSettings) {
  const auto tokens = i18n_build_tokens();
  auto value = [&](std::string_view name) {
    for (const auto& t : tokens)
      if (t.name == name) return t.value;
    // A visible marker makes a missing token fail the comparison even if the expected setting were
    // empty.
    return std::string("<absent>");
  };
  EXPECT_EQ(value("DIRECT_UPLOAD_HOST"), build::kDirectUploadHost);
  EXPECT_EQ(value("API_HOST"), host_of(build::kApiBase));
  const std::string_view cdn = build::kCdnBase;
  const std::string scheme(cdn.substr(0, cdn.find("://") + 3));
  EXPECT_EQ(value("ACCOUNT_PAGE"), scheme + host_of(cdn) + "/account/");
}

}  // namespace
}  // namespace vt
