// The development service's own https certificate, read off its site listener without
// checking it, so that a test can make the transport trust it (use_trusted_roots).
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace vt::service::testing {

inline std::string site_certificate(const std::string& site_base) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return {};
  const std::string address = site_base + "/";
  curl_easy_setopt(curl.get(), CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(curl.get(), CURLOPT_CERTINFO, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
  if (curl_easy_perform(curl.get()) != CURLE_OK) return {};
  curl_certinfo* info = nullptr;
  if (curl_easy_getinfo(curl.get(), CURLINFO_CERTINFO, &info) != CURLE_OK || !info || info->num_of_certs < 1) return {};
  for (curl_slist* line = info->certinfo[0]; line; line = line->next) {
    std::string_view text(line->data);
    if (text.starts_with("Cert:")) return std::string(text.substr(5));
  }
  return {};
}

}  // namespace vt::service::testing
