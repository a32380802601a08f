// Generic credentials of the user's secure store, with the names, persistence kinds and error
// codes of the Windows credential manager that the key store relies on. On Linux the store is
// the Secret Service (a real keyring); tests use FakeCredentials.
#pragma once

#include "platform/win_errors.h"
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vt::platform {

// Error codes the store reports, carried in Failure::code.

// Limits of a generic credential, in UTF-16 code units for names and bytes for the blob.
inline constexpr std::size_t CRED_MAX_GENERIC_TARGET_NAME_LENGTH = 32767;
inline constexpr std::size_t CRED_MAX_USERNAME_LENGTH = 513;
inline constexpr std::size_t CRED_MAX_CREDENTIAL_BLOB_SIZE = 5 * 512;

enum class CredPersist : std::uint32_t {
  Session = 1,       // gone when the user's session ends
  LocalMachine = 2,
  Enterprise = 3,
};

// What is written: one generic credential, found again by its target name alone.
struct Credential {
  std::string target_name;
  std::string user_name;
  std::vector<std::uint8_t> blob;
  CredPersist persist = CredPersist::Enterprise;
  std::string comment;  // free text for people looking at the store; nothing reads it back
};

// What a read gives back.
struct StoredCredential {
  std::string target_name;
  std::string user_name;
  std::vector<std::uint8_t> blob;
};

// Failures carry the error code in Failure::code and its text (windows_error_text, with the
// platform's own detail in parentheses where it has one) as the message.
class Credentials {
 public:
  virtual ~Credentials() = default;
  virtual Result<StoredCredential> read(std::string_view target_name) = 0;
  // Creates the credential or replaces the one with the same target name.
  virtual Status write(const Credential& credential) = 0;
  virtual Status remove(std::string_view target_name) = 0;
};

// "Windows ERROR_NOT_FOUND" and the like; "Windows error code {n}" for codes without a name.
std::string windows_error_text(std::uint32_t code);

// The failure a store reports for `code`; `detail` says more where the platform knows more.
Failure credential_failure(std::uint32_t code, std::string_view detail = {});

// The Secret Service of the user's session: one item per credential in the default
// collection (the session collection for CredPersist::Session), under a schema named after
// the application identifier, with the attributes "target" and "user" and the label of the
// product. A missing service or a keyring that stays locked is ERROR_NO_SUCH_LOGON_SESSION.
std::unique_ptr<Credentials> make_secret_service_credentials();

}  // namespace vt::platform
