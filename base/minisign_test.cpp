/*
 * Tests the signature code against the minisign command-line tool in both directions: what the
 * tool signs has to pass verify_minisign, and what minisign_sign writes has to pass the tool.
 * Further tests alter packages, comments and keys, read a stored secret key file, and feed in
 * malformed text. Failures are compared by their exact message, which shows that the intended
 * check refused the input and not an earlier one.
 */
#include "base/minisign.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/testing/temp_folder.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using vt::testing::TempFolder;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream closes at the end of the statement, so the bytes are on file before the
// tool is started.
void write(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The tool's output is discarded; only the exit status counts, and 0 means success.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Single quotes keep a path with spaces as one shell argument; a path must not itself contain a
// single quote.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Keys and signatures made by the reference tool, in both of its forms, against our checker; and
// every way a signature can be wrong.
TEST(Minisign, TheReferenceToolsSignaturesPassAndEveryAlterationFails) {
  TempFolder temp;
  const fs::path pub = temp.path() / "key.pub", sec = temp.path() / "key.sec", data = temp.path() / "package";
  ASSERT_EQ(run(std::string(VT_MINISIGN) + " -G -W -p " + quoted(pub) + " -s " + quoted(sec)), 0);
  const std::string package = "the installer's bytes\n" + std::string(5000, 'x');
  write(data, package);
  const std::string key = base64_encode(read(pub));
  EXPECT_EQ(key.size(), 152u);

  // The tool makes the prehashed form by default and the older one with -l, so both branches of
  // the checker see a signature they did not make themselves.
  for (const bool legacy : {false, true}) {
    const fs::path sig = temp.path() / (legacy ? "legacy.minisig" : "prehashed.minisig");
    ASSERT_EQ(run(std::string(VT_MINISIGN) + " -S " + (legacy ? "-l " : "") + "-s " + quoted(sec) + " -m " + quoted(data) +
                  " -x " + quoted(sig) + " -t 'version 0.38.0'"),
              0);
    const std::string signature = read(sig);
    EXPECT_TRUE(verify_minisign(package, base64_encode(signature), key)) << (legacy ? "legacy" : "prehashed");

    std::string flipped = package;
    // A single flipped bit, with the length unchanged, has to be enough.
    flipped[100] ^= 1;
    auto failed = verify_minisign(flipped, base64_encode(signature), key);
    // An assertion, because reading error() below makes sense only for a failed result.
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "the signature does not match the update");

    std::string comment = signature;
    // Both versions have 14 characters and the package signature is left alone, so only the global
    // signature can notice the change.
    comment.replace(comment.find("version 0.38.0"), 14, "version 9.99.9");
    failed = verify_minisign(package, base64_encode(comment), key);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "the trusted comment of the update signature was altered");
  }

  // Another key, with its own id; and a key under our id whose bytes are another's.
  const auto mine = minisign_key_pair_from_seed(std::string(32, '\1'), "abcdefgh");
  auto other = minisign_key_pair_from_seed(std::string(32, '\7'), "otherkey");
  const std::string signed_by_mine = base64_encode(minisign_sign(package, mine, "version 0.38.0"));
  EXPECT_EQ(verify_minisign(package, signed_by_mine, key).error().message, "the update was signed with another key");
  // With the ids made equal the id comparison passes, and the refusal has to come from the
  // signature check itself.
  other.key_id = mine.key_id;
  EXPECT_EQ(verify_minisign(package, signed_by_mine, minisign_public_key_file_base64(other)).error().message,
            "the signature does not match the update");
}

TEST(Minisign, ItsOwnSignaturesPassTheReferenceTool) {
  TempFolder temp;
  const auto keys = minisign_key_pair_from_seed(std::string(32, '\3'), "devkey01");
  const std::string package = "package bytes";
  write(temp.path() / "package", package);
  EXPECT_EQ(minisign_public_key_file_base64(keys).size(), 152u);
  // The -P option takes the bare key line, not the Base64 of the whole public key file that
  // verify_minisign expects.
  const std::string key_line = base64_encode("Ed" + keys.key_id + keys.public_key);
  for (const bool prehashed : {true, false}) {
    const std::string signature = minisign_sign(package, keys, "timestamp:0\tfile:package", prehashed);
    // The tool looks for the signature beside the package under its name plus ".minisig" when no
    // other path is given. The second pass overwrites the first one's file.
    write(temp.path() / "package.minisig", signature);
    EXPECT_EQ(run(std::string(VT_MINISIGN) + " -V -P " + key_line + " -m " + quoted(temp.path() / "package")), 0)
        << (prehashed ? "prehashed" : "legacy");
    EXPECT_TRUE(verify_minisign(package, base64_encode(signature), minisign_public_key_file_base64(keys)));
  }
}

// The development service signs with the key pair kept beside it; its public half is the build's
// default key.
TEST(Minisign, TheKeptSecretKeyFileSignsForItsPublicHalf) {
  std::ifstream in(VT_TEST_KEY_DIR "/update_test_key.sec");
  std::stringstream text;
  text << in.rdbuf();
  auto keys = read_minisign_secret_key_file(text.str());
  ASSERT_TRUE(keys) << keys.error().message;
  EXPECT_EQ(minisign_public_key_file_base64(*keys), base64_encode(read(VT_TEST_KEY_DIR "/update_test_key.pub")));
  // The second line is valid Base64 but holds just 4 bytes, far from the 158 of a secret key, so
  // the size check refuses it.
  EXPECT_FALSE(read_minisign_secret_key_file("untrusted comment: x\nRWQAAA==\n"));
}

TEST(Minisign, AnEmptyOrBrokenKeyOrSignatureFailsClearly) {
  const auto keys = minisign_key_pair_from_seed(std::string(32, '\5'), "k1k2k3k4");
  const std::string sig = base64_encode(minisign_sign("data", keys, "c"));
  const std::string key = minisign_public_key_file_base64(keys);
  struct Case {
    std::string signature, key, message;
  };
  // The empty signature decodes without error and fails later for want of four lines, unlike
  // "%%%", which fails in decoding. The last case has its four lines, but the third lacks the
  // "trusted comment: " prefix.
  const Case cases[] = {
      {sig, "", "the update public key is missing or not Base64"},
      {sig, "!!!", "the update public key is missing or not Base64"},
      {sig, base64_encode("one line only"), "the update public key is not a minisign public key"},
      {"", key, "the update signature is not a minisign signature"},
      {"%%%", key, "the update signature is not Base64"},
      {base64_encode("a\nb\nc\nd\n"), key, "the update signature is not a minisign signature"},
  };
  for (const auto& c : cases) {
    auto checked = verify_minisign("data", c.signature, c.key);
    ASSERT_FALSE(checked) << c.message;
    EXPECT_EQ(checked.error().message, c.message);
  }
}

}  // namespace
}  // namespace vt
