/*
 * Checks update packages against minisign signatures, and makes key pairs and signatures in the
 * same text format, with libsodium doing the cryptography. A key or signature arrives as the
 * Base64 of a whole file: it is decoded, split into lines, and the line that matters is decoded
 * again into a two-byte algorithm, an eight-byte key id and the raw key or signature. Signing
 * joins the same fields in the same order, so its file, once passed through base64_encode, can be
 * checked by verify_minisign with the matching public key.
 */
#include "base/minisign.h"

#include <sodium.h>

#include <optional>
#include <vector>

namespace vt {
namespace {

constexpr std::size_t kKeyIdBytes = 8;

// Trailing line ends and spaces are dropped first because the decoder is given no characters to
// ignore and would reject them. Any other foreign character gives nullopt, while empty text
// decodes to an empty string, so callers still have to check the size.
std::optional<std::string> base64_decode(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  // Four characters carry three bytes; the extra three leave room for the rounding, and the real
  // length is set after decoding.
  std::string out(text.size() * 3 / 4 + 3, '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The views point into the caller's text, which must outlive them. A final newline adds no empty
// line ("a\nb\n" gives two), but an empty line in the middle is kept, so line positions stay true.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

Failure bad(const char* what) { return fail(what, FailureKind::Refused); }

// libsodium reads fixed lengths here, 64 bytes of signature and 32 of key, whatever the strings
// hold; callers check both sizes first.
bool verify(std::string_view signature, std::string_view message, const std::string& public_key) {
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     reinterpret_cast<const unsigned char*>(public_key.data())) == 0;
}

std::string blake2b_512(std::string_view data) {
  std::string digest(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                     reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
  return digest;
}

std::string sign_detached(std::string_view message, const std::string& secret_key) {
  std::string signature(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       reinterpret_cast<const unsigned char*>(secret_key.data()));
  return signature;
}

std::string key_id_hex(std::string_view id) {
  static const char* const kDigits = "0123456789ABCDEF";
  std::string hex;
  // For example, an id that starts with byte 01 ends its hexadecimal form with "01".
  for (auto it = id.rbegin(); it != id.rend(); ++it) {  // minisign shows the id as a little-endian number
    hex.push_back(kDigits[(static_cast<unsigned char>(*it) >> 4) & 15]);
    hex.push_back(kDigits[static_cast<unsigned char>(*it) & 15]);
  }
  return hex;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// The key is taken apart first, then the signature, then the package is checked and last the
// trusted comment. The first failed step decides the message, so a bad key is reported even when
// the signature is bad too.
Status verify_minisign(std::string_view data, std::string_view signature_file_base64,
                       std::string_view public_key_base64) {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure and repeated calls are fine.
  if (sodium_init() < 0) return bad("the signature checker could not start");
  auto key_file = base64_decode(public_key_base64);
  // Empty text is valid Base64 of nothing, hence the separate test for a missing key.
  if (public_key_base64.empty() || !key_file) return bad("the update public key is missing or not Base64");
  auto key_lines = lines_of(*key_file);
  if (key_lines.size() < 2) return bad("the update public key is not a minisign public key");
  auto key = base64_decode(key_lines[1]);
  // The size, 2 + 8 + 32 = 42 bytes, is tested before the fields are cut out. A public key is
  // marked "Ed" for both signature forms; only the signature tells them apart.
  if (!key || key->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES || key->compare(0, 2, "Ed") != 0) {
    return bad("the update public key is not a minisign public key");
  }
  const std::string key_id = key->substr(2, kKeyIdBytes);
  const std::string public_key = key->substr(2 + kKeyIdBytes);

  auto signature_file = base64_decode(signature_file_base64);
  if (!signature_file) return bad("the update signature is not Base64");
  auto lines = lines_of(*signature_file);
  if (lines.size() < 4 || !lines[2].starts_with("trusted comment: ")) {
    return bad("the update signature is not a minisign signature");
  }
  auto signature = base64_decode(lines[1]);
  if (!signature || signature->size() != 2 + kKeyIdBytes + crypto_sign_BYTES) {
    return bad("the update signature is not a minisign signature");
  }
  const std::string algorithm = signature->substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return bad("the update signature uses an unknown algorithm");
  // Comparing ids gives a clearer message for a wrong key but proves nothing: a different key
  // under the same id gets past this line and fails at the signature below.
  if (signature->compare(2, kKeyIdBytes, key_id) != 0) return bad("the update was signed with another key");
  const std::string_view sig = std::string_view(*signature).substr(2 + kKeyIdBytes);

  // "ED" signs the 64-byte digest, "Ed" the package bytes themselves, so the message handed to the
  // verifier has to follow the algorithm.
  const bool matches = algorithm == "ED" ? verify(sig, blake2b_512(data), public_key) : verify(sig, data, public_key);
  if (!matches) return bad("the signature does not match the update");

  auto global = base64_decode(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) return bad("the update signature is not a minisign signature");
  // The global signature covers the 64 raw signature bytes followed by the comment without its
  // "trusted comment: " prefix; minisign_sign joins them in the same way.
  std::string signed_comment(sig);
  signed_comment += lines[2].substr(std::string_view("trusted comment: ").size());
  if (!verify(*global, signed_comment, public_key)) return bad("the trusted comment of the update signature was altered");
  return ok();
}

// Inputs of another length are cut or padded with zero bytes to 32 and 8, since libsodium reads a
// full seed from the buffer. The same seed always gives the same keys.
MinisignKeyPair minisign_key_pair_from_seed(std::string_view seed32, std::string_view key_id8) {
  (void)sodium_init();
  MinisignKeyPair keys;
  keys.key_id = std::string(key_id8.substr(0, kKeyIdBytes));
  keys.key_id.resize(kKeyIdBytes, '\0');
  std::string seed(seed32.substr(0, crypto_sign_SEEDBYTES));
  seed.resize(crypto_sign_SEEDBYTES, '\0');
  keys.public_key.assign(crypto_sign_PUBLICKEYBYTES, '\0');
  keys.secret_key.assign(crypto_sign_SECRETKEYBYTES, '\0');
  crypto_sign_seed_keypair(reinterpret_cast<unsigned char*>(keys.public_key.data()),
                           reinterpret_cast<unsigned char*>(keys.secret_key.data()),
                           reinterpret_cast<const unsigned char*>(seed.data()));
  return keys;
}

Result<MinisignKeyPair> read_minisign_secret_key_file(std::string_view text) {
  auto lines = lines_of(text);
  auto bytes = lines.size() >= 2 ? base64_decode(lines[1]) : std::nullopt;
  // "Ed", the key derivation ("\0\0": none), "B2", salt, two limits, then the id, the secret
  // key and a checksum.
  constexpr std::size_t kKeyAt = 2 + 2 + 2 + 32 + 8 + 8;
  // The fields add up to 54 + 8 + 64 + 32 = 158 bytes. The comparison text needs its explicit
  // length of 4, or it would end at the first zero byte.
  if (!bytes || bytes->size() != kKeyAt + kKeyIdBytes + crypto_sign_SECRETKEYBYTES + 32 ||
      bytes->compare(0, 4, std::string("Ed\0\0", 4)) != 0) {
    return bad("not an unencrypted minisign secret key");
  }
  MinisignKeyPair keys;
  keys.key_id = bytes->substr(kKeyAt, kKeyIdBytes);
  keys.secret_key = bytes->substr(kKeyAt + kKeyIdBytes, crypto_sign_SECRETKEYBYTES);
  // libsodium's 64-byte Ed25519 secret key is the seed followed by the public key, so the last 32
  // bytes are the public half.
  keys.public_key = keys.secret_key.substr(crypto_sign_SECRETKEYBYTES - crypto_sign_PUBLICKEYBYTES);
  return keys;
}

std::string minisign_public_key_file_base64(const MinisignKeyPair& keys) {
  std::string file = "untrusted comment: minisign public key " + key_id_hex(keys.key_id) + "\n";
  file += base64_encode("Ed" + keys.key_id + keys.public_key) + "\n";
  return base64_encode(file);
}

// The trusted comment has to be a single line: the global signature covers all of it, but
// verify_minisign reads only what stands on the third line. The keys need their full sizes, as the
// id is written unchecked and libsodium reads 64 bytes of secret key.
std::string minisign_sign(std::string_view data, const MinisignKeyPair& keys, std::string_view trusted_comment,
                          bool prehashed) {
  (void)sodium_init();
  const std::string signature = prehashed ? sign_detached(blake2b_512(data), keys.secret_key)
                                          : sign_detached(data, keys.secret_key);
  const std::string global = sign_detached(signature + std::string(trusted_comment), keys.secret_key);
  std::string file = "untrusted comment: signature from minisign secret key\n";
  file += base64_encode(std::string(prehashed ? "ED" : "Ed") + keys.key_id + signature) + "\n";
  file += "trusted comment: " + std::string(trusted_comment) + "\n";
  file += base64_encode(global) + "\n";
  return file;
}

}  // namespace vt
