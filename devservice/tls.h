// A self-signed certificate made at start-up for the site listener, so the confirmation page
// is served over https as on the real service. Nothing is written to disk.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "base/result.h"

namespace vt::devservice {

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

struct SelfSigned {
  std::unique_ptr<X509, X509Free> cert;
  std::unique_ptr<EVP_PKEY, PkeyFree> key;
};

Result<SelfSigned> make_self_signed(const std::string& ip_address);

}  // namespace vt::devservice
