/*
 * Checks the escaping of the disposition header on fixed names, and the whole path of a paced part
 * with a real libcurl request to an HTTP server on the loopback address. The server runs on its
 * own thread and fills a Received, which the test compares only after joining that thread. The
 * limit is a process-wide value, so it is set before the transfer and put back to 0 after it.
 */
#include "desktop/upload/throttled_reader/throttled_part_curl.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

#include "desktop/sync/tables/engine_flags.h"

namespace vt::upload {
namespace {

TEST(ThrottledPartCurl, DispositionCannotBeBrokenByTheName) {
  // Spaces and non-ASCII UTF-8 bytes must come through as they are; only the quote, CR and LF
  // change, each into three characters.
  const std::pair<std::string, std::string> cases[] = {
      {"photo.jpg", R"(Content-Disposition: form-data; name="file"; filename="photo.jpg")"},
      {"фото 1.png", R"(Content-Disposition: form-data; name="file"; filename="фото 1.png")"},
      {"a\"b.jpg", R"(Content-Disposition: form-data; name="file"; filename="a%22b.jpg")"},
      {"evil\r\nX-Injected: 1.jpg", R"(Content-Disposition: form-data; name="file"; filename="evil%0D%0AX-Injected: 1.jpg")"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(form_data_disposition("file", name), expected) << name;
}

struct Received {
  std::string content;
  std::string file_name;
  // A non-empty start value tells a part that never arrived from one that arrived without a
  // content type.
  std::string content_type = "unset";
  std::string domain;
  std::string content_length;
  bool chunked = false;
};

// A real upload through libcurl to a local HTTP server, on the real clock: the server gets the
// bytes whole, with the file name, no content type and a declared length, and the request
// takes at least as long as the limit demands. Only the lower bound is checked.
TEST(ThrottledPartCurl, RealUploadKeepsToTheLimit) {
  httplib::Server server;
  Received received;
  server.Post("/upload", [&](const httplib::Request& request, httplib::Response& response) {
    if (request.has_file("file")) {
      const auto file = request.get_file_value("file");
      received.content = file.content;
      received.file_name = file.filename;
      received.content_type = file.content_type;
    }
    if (request.has_file("domain")) received.domain = request.get_file_value("domain").content;
    received.content_length = request.get_header_value("Content-Length");
    received.chunked = request.has_header("Transfer-Encoding");
    response.set_content("{}", "application/json");
  });
  // Binding before the thread starts makes the port known here and lets the client connect even if
  // the accept loop is not running yet.
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });

  constexpr std::uint64_t kLimit = 16'384;
  // Each read is cut to 16,384 bytes, at most 1 s of pace, so the longest pause can cover it.
  // After the last byte the reader waits until 24,576 / 16,384 = 1.5 s have passed since its
  // creation.
  constexpr std::size_t kSize = 24'576;  // 1.5 s at the limit
  std::vector<std::uint8_t> data(kSize);
  // A period of 251 does not divide block sizes that are powers of two, so swapped or repeated
  // blocks would show in the comparison.
  for (std::size_t i = 0; i < kSize; ++i) data[i] = static_cast<std::uint8_t>(i % 251);
  sync::UPLOAD_LIMIT = kLimit;

  // Taken before the reader exists, so the measured time includes the reader's whole pacing time.
  const auto started = std::chrono::steady_clock::now();
  CURL* curl = curl_easy_init();
  curl_mime* form = curl_mime_init(curl);
  curl_mimepart* domain = curl_mime_addpart(form);
  curl_mime_name(domain, "domain");
  curl_mime_data(domain, "pics", CURL_ZERO_TERMINATED);
  ASSERT_TRUE(add_throttled_part(form, "file", throttled_part(data, "photo.jpg")));
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/upload";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // Freeing the form also deletes the reader through free_body, so this has to come after the
  // transfer.
  curl_mime_free(form);
  curl_easy_cleanup(curl);
  const auto took = std::chrono::steady_clock::now() - started;
  sync::UPLOAD_LIMIT = 0;
  server.stop();
  serving.join();

  ASSERT_EQ(result, CURLE_OK) << curl_easy_strerror(result);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(received.content, std::string(data.begin(), data.end()));
  EXPECT_EQ(received.file_name, "photo.jpg");
  EXPECT_EQ(received.content_type, "") << "libcurl must not guess a content type";
  EXPECT_EQ(received.domain, "pics");
  EXPECT_FALSE(received.content_length.empty());
  EXPECT_FALSE(received.chunked);
  EXPECT_GE(took, std::chrono::milliseconds(1500));
}

}  // namespace
}  // namespace vt::upload
