// Signatures of update packages in minisign's format, checked with libsodium: Ed25519 over the
// package's BLAKE2b-512 ("ED", what minisign makes by default) or over its bytes ("Ed", the
// older form), and the global signature over the signature and its trusted comment, so that the
// comment cannot be swapped either.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace vt {

// Checks `data` against `signature_file_base64` (the Base64 of a whole signature file) with
// `public_key_base64` (the Base64 of a public-key file: a comment line and the key line).
// Fails with the verifier's own words (English, as the updater service reports them), never
// with any of the key's or signature's bytes.
Status verify_minisign(std::string_view data, std::string_view signature_file_base64,
                       std::string_view public_key_base64);

// A key pair and signing in the same format, for the development service and the tests.
struct MinisignKeyPair {
  std::string key_id;      // 8 bytes
  std::string public_key;  // 32 bytes
  std::string secret_key;  // 64 bytes
};
MinisignKeyPair minisign_key_pair_from_seed(std::string_view seed32, std::string_view key_id8);
// The keys of an unencrypted secret-key file as `minisign -G -W` writes it.
Result<MinisignKeyPair> read_minisign_secret_key_file(std::string_view text);
// The Base64 of the public-key file.
std::string minisign_public_key_file_base64(const MinisignKeyPair& keys);
// The signature file (not in Base64); `prehashed` chooses "ED" over "Ed".
std::string minisign_sign(std::string_view data, const MinisignKeyPair& keys, std::string_view trusted_comment,
                          bool prehashed = true);

std::string base64_encode(std::string_view bytes);

}  // namespace vt
