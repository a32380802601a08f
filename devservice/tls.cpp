/*
 * Makes a certificate for one IP address, signed by its own new P-256 key, and returns both in
 * owning pointers. The signature comes last because it covers the fields set before it.
 */
#include "devservice/tls.h"

#include <openssl/x509v3.h>

namespace vt::devservice {

Result<SelfSigned> make_self_signed(const std::string& ip_address) {
  SelfSigned made;
  made.key.reset(EVP_EC_gen("P-256"));
  made.cert.reset(X509_new());
  if (!made.key || !made.cert) return fail("cannot make a TLS key", FailureKind::Other);
  X509* cert = made.cert.get();
  // The field counts from zero: 2 means X.509 v3, which extensions need.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Starting an hour back lets a client with a slightly slow clock accept it.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 60L * 60 * 24 * 30);
  X509_set_pubkey(cert, made.key.get());
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(ip_address.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  const std::string san = "IP:" + ip_address;
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san.c_str());
  if (!ext) return fail("cannot name the TLS certificate", FailureKind::Other);
  // X509_add_ext stores a copy, so ext is still freed here.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  if (X509_sign(cert, made.key.get(), EVP_sha256()) == 0) return fail("cannot sign the TLS certificate");
  return made;
}

}  // namespace vt::devservice
