/*
 * Builds WebKit contexts on demand, one for each web-data folder, and answers the requests that
 * arrive on their custom schemes. A new context gets the page scheme and the core's extra schemes
 * hooked to two callbacks. Each callback decodes the request path, gets bytes from the page set or
 * from a scheme's handler, and ends the request once, with a response or with an error. The
 * callbacks hold a plain pointer to the core, so the core must outlive the contexts made here.
 */
#include "webshell/web_context_gtk.h"

#include <string>
#include <utility>
#include <vector>

#include "base/translate.h"
#include "webshell/csp.h"
#include "webshell/languages.h"

namespace vt::webshell {
namespace {

void finish_with(WebKitURISchemeRequest* request, std::string bytes,
                 const std::string& content_type, const std::string& csp,
                 const std::vector<std::pair<std::string, std::string>>& extra_headers = {}) {
  auto* held = new std::string(std::move(bytes));
  // The GBytes borrows the string's buffer and deletes the string when its last reference goes, so
  // the body is not copied again. The stream keeps its own reference, which lets ours be dropped
  // before the response is sent.
  GBytes* data = g_bytes_new_with_free_func(
      held->data(), held->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, held);
  const gsize size = g_bytes_get_size(data);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  g_bytes_unref(data);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  if (!csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  for (const auto& [name, value] : extra_headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  // The response takes ownership of the headers, so unlike the stream and the response they are
  // not released here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// WebKit gets the not-found code for every failure; only the message tells a missing page from one
// that could not be decoded.
void finish_error(WebKitURISchemeRequest* request, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

std::string request_path(WebKitURISchemeRequest* request) {
  const char* raw = webkit_uri_scheme_request_get_path(request);
  // Turns "/a%20b.html" into "/a b.html" and "%2F" into a plain slash. A malformed escape such as
  // "%zz" gives null, which becomes an empty path.
  char* decoded = g_uri_unescape_string(raw ? raw : "", nullptr);
  std::string path = decoded ? decoded : "";
  g_free(decoded);
  return path;
}

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* core = static_cast<ShellCore*>(data);
  const PageSet* pages = core->config().pages;
  const PageEntry* entry = pages ? find_page(*pages, request_path(request)) : nullptr;
  if (!entry) {
    finish_error(request, tr("Страница не найдена"));
    return;
  }
  auto bytes = decode_page(*entry);
  if (!bytes) {
    finish_error(request, bytes.error().message);
    return;
  }
  const std::string csp =
      is_html_path(entry->path) ? core->config().content_security_policy : std::string();
  finish_with(request, std::move(*bytes), std::string(content_type_for(entry->path)), csp);
}

void on_extra_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* core = static_cast<ShellCore*>(data);
  const char* scheme = webkit_uri_scheme_request_get_scheme(request);
  // The extra schemes share this callback, so the request's own scheme picks the handler.
  auto it = core->schemes().find(scheme ? scheme : "");
  if (it == core->schemes().end()) {
    finish_error(request, tr("Страница не найдена"));
    return;
  }
  auto resource = it->second(request_path(request));
  if (!resource) {
    finish_error(request, resource.error().message);
    return;
  }
  // No policy is passed here: a handler that wants one puts it in its resource's headers.
  finish_with(request, std::move(resource->bytes), resource->content_type, {}, resource->headers);
}

void register_schemes(WebKitWebContext* context, ShellCore& core) {
  const std::string& scheme = core.config().page_scheme;
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &on_page_request, &core, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  // This runs once per context, so a scheme added to the core later is not served by contexts that
  // already exist.
  for (const auto& [name, handler] : core.schemes()) {
    webkit_web_context_register_uri_scheme(context, name.c_str(), &on_extra_request, &core,
                                           nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
  }
}

}  // namespace

WebContexts::~WebContexts() {
  for (auto& [dir, context] : contexts_) g_object_unref(context);
}

WebKitWebContext* WebContexts::for_folder(const std::filesystem::path& own_dir) {
  // The folder falls back from the caller's to the configured one, then to "webview" under the
  // identifier in the user's data directory. The result is also the map key, so an empty argument
  // and the configured folder share one context.
  std::filesystem::path dir = own_dir.empty() ? core_.config().data_dir : own_dir;
  if (dir.empty()) {
    dir = std::filesystem::path(g_get_user_data_dir()) / core_.config().identifier / "webview";
  }
  auto it = contexts_.find(dir);
  if (it != contexts_.end()) return it->second;
  const std::string data = (dir / "data").string();
  const std::string cache = (dir / "cache").string();
  WebKitWebsiteDataManager* manager = WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(),
                   "base-cache-directory", cache.c_str(), nullptr));
  WebKitWebContext* context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, nullptr));
  // The context holds its own reference to the manager by now.
  g_object_unref(manager);
  register_schemes(context, core_);
  if (auto tags = language_tags(g_get_language_names()); !tags.empty()) {
    std::vector<const char*> list;
    // These pointers borrow from the tags, which must stay unchanged until the call below; the
    // list ends with a null.
    for (const auto& tag : tags) list.push_back(tag.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context, list.data());
  }
  // The map owns the reference from g_object_new; callers get a borrowed pointer.
  contexts_[dir] = context;
  return context;
}

}  // namespace vt::webshell
