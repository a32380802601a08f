// SHA-256 over bytes that arrive in pieces, whose state can be copied: an upload session keeps
// the digest of the parts joined so far and carries it on as the next part arrives.
#pragma once

#include <cstddef>
#include <string>

struct evp_md_ctx_st;

namespace vt::devservice {

class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256& other);
  Sha256& operator=(const Sha256& other);
  ~Sha256();

  void update(const void* data, size_t size);
  // Lower-case hexadecimal digest of the bytes so far; more bytes may follow.
  std::string hex() const;

 private:
  evp_md_ctx_st* context_;
};

}  // namespace vt::devservice
