/*
 * Keeps one secret per state folder and uses it to sign and check temporary links. The secret is
 * read from its file, or made and stored when no usable one is there, and the same string must
 * then go to both signing and checking. Checking recomputes the signature from the place and the
 * expiry time. It doesn't compare that time with the clock, so a match says nothing about whether
 * the link has expired.
 */
#include "devservice/link_signing.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <fstream>

#include "devservice/content_store.h"
#include "devservice/state.h"

namespace vt::devservice {
namespace fs = std::filesystem;

Result<std::string> load_signing_key(const fs::path& state_dir) {
  const fs::path file = state_dir / "link-signing.key";
  {
    std::ifstream in(file);
    std::string key;
    // 32 bytes in hex make 64 digits, so a first line of another length counts as no secret.
    // Replacing the secret ends the validity of links signed with the old one.
    if (in && std::getline(in, key) && key.size() == 64) return key;
  }
  const std::string key = random_hex(32);
  if (key.empty()) return fail("no random bytes for the link-signing secret", FailureKind::Other);
  // Writing beside the target and renaming means a reader finds the old file or the complete new
  // one, never half a key.
  const fs::path temp = file.string() + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail("cannot write " + temp.string(), FailureKind::Io);
  const std::string line = key + "\n";
  // A short write counts as failure, and fsync comes before the rename so that the final name
  // never points at unsaved data.
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(fd) == 0;
  ::close(fd);
  std::error_code ec;
  if (written) fs::rename(temp, file, ec);
  if (!written || ec) return fail("cannot write " + file.string(), FailureKind::Io);
  return key;
}

std::string link_signature(const std::string& key, const Place& place, int64_t expires_unix) {
  std::string message = place.domain;
  // The NUL bytes mark where each part ends. Without them, domain "ab" with folder "c" and domain
  // "a" with folder "bc" would give the same message and so the same signature.
  message.push_back('\0');
  message += place.folder;
  message.push_back('\0');
  message += place.stored_name;
  message.push_back('\0');
  message += std::to_string(expires_unix);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), mac, &length);
  return to_hex(mac, length);
}

bool link_signature_matches(const std::string& key, const Place& place, int64_t expires_unix,
                            const std::string& signature) {
  const std::string expected = link_signature(key, place, expires_unix);
  // The sizes must agree first, because CRYPTO_memcmp reads the full expected length from both
  // buffers. Its running time does not depend on where the bytes differ.
  return signature.size() == expected.size() &&
         CRYPTO_memcmp(signature.data(), expected.data(), expected.size()) == 0;
}

}  // namespace vt::devservice
