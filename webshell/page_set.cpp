#include "webshell/page_set.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

#include "base/translate.h"

namespace vt::webshell {
namespace {

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string_view extension_of(std::string_view path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

}  // namespace

const PageEntry* find_exact(const PageSet& set, std::string_view path) {
  auto it = std::lower_bound(set.entries.begin(), set.entries.end(), path,
                             [](const PageEntry& e, std::string_view p) { return e.path < p; });
  if (it == set.entries.end() || it->path != path) return nullptr;
  return &*it;
}

const PageEntry* find_page(const PageSet& set, std::string_view request_path) {
  std::string path(request_path);
  if (path.empty() || path[0] != '/') path.insert(0, "/");
  if (path != "/") {
    if (const PageEntry* e = find_exact(set, path)) return e;
    if (const PageEntry* e = find_exact(set, path + ".html")) return e;
  }
  std::string folder = ends_with(path, "/") ? path : path + "/";
  if (const PageEntry* e = find_exact(set, folder + "index.html")) return e;
  return find_exact(set, "/index.html");
}

Result<std::string> decode_page(const PageEntry& entry) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return fail(tr("Недостаточно памяти для распаковки страницы"), FailureKind::Other);
  std::string out;
  size_t available_in = entry.brotli.size();
  auto next_in = reinterpret_cast<const uint8_t*>(entry.brotli.data());
  std::array<uint8_t, 64 * 1024> buffer{};
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t available_out = buffer.size();
    uint8_t* next_out = buffer.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  // A stream that ends early or carries bytes after its end is damaged either way.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) {
    return fail(tr("Файл страницы {path} повреждён", {{"path", std::string(entry.path)}}),
                FailureKind::Parse);
  }
  return out;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"txt", "text/plain; charset=utf-8"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"webp", "image/webp"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"ttf", "font/ttf"},
  };
  std::string ext(extension_of(path));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  for (const auto& [known, type] : kTypes) {
    if (ext == known) return type;
  }
  return "application/octet-stream";
}

bool is_html_path(std::string_view path) {
  return content_type_for(path).starts_with("text/html");
}

}  // namespace vt::webshell
