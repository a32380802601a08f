/*
 * Wraps an OpenSSL digest context so that a running SHA-256 can be fed, copied and read midway;
 * each object owns its own context.
 */
#include "devservice/sha256.h"

#include <openssl/evp.h>

#include "devservice/content_store.h"

namespace vt::devservice {

Sha256::Sha256() : context_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context_, EVP_sha256(), nullptr); }

Sha256::Sha256(const Sha256& other) : context_(EVP_MD_CTX_new()) { EVP_MD_CTX_copy_ex(context_, other.context_); }

Sha256& Sha256::operator=(const Sha256& other) {
  if (this != &other) EVP_MD_CTX_copy_ex(context_, other.context_);
  return *this;
}

Sha256::~Sha256() { EVP_MD_CTX_free(context_); }

void Sha256::update(const void* data, size_t size) { EVP_DigestUpdate(context_, data, size); }

std::string Sha256::hex() const {
  // Finalising ends a context, so it is done on a copy and context_ can still take more bytes.
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  EVP_MD_CTX_copy_ex(copy, context_);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(copy, digest, &length);
  EVP_MD_CTX_free(copy);
  return to_hex(digest, length);
}

}  // namespace vt::devservice
