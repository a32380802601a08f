/*
 * Reads a multipart body part by part, collecting text fields in memory and passing the file's
 * bytes to the caller's sink. The reader calls one callback at the start of each part and another
 * for each piece of its data; the local variables carry the current part from one to the other.
 * Either callback stops the reading by returning false after noting the reason. The sink may
 * already have taken bytes when a failure is returned, so the caller has to discard them.
 */
#include "devservice/multipart_form.h"

#include <optional>

#include "devservice/json_input.h"
#include "devservice/router.h"

namespace vt::devservice {

// Applies to each text field separately; a value of exactly 65536 bytes still passes.
constexpr size_t kFieldLimit = 64 * 1024;

Result<ReceivedForm> receive_form(const httplib::Request& req, const httplib::ContentReader& reader,
                                  const FileSink& file_sink, int64_t max_file_bytes) {
  if (!req.is_multipart_form_data()) return fail("Expected a multipart/form-data body", FailureKind::Parse, 400);
  ReceivedForm form;
  std::optional<Failure> problem;
  std::string current;     // name of the part being read
  bool in_file = false;
  bool file_done = false;
  const bool read = reader(
      [&](const httplib::MultipartFormData& part) {
        current = part.name;
        // The part's name alone decides this, whether or not it carries a filename.
        in_file = part.name == "file";
        if (in_file) {
          if (file_done) {
            problem = fail("file is given twice", FailureKind::InvalidArgument, 422);
            return false;
          }
          file_done = true;
          form.has_file = true;
          form.filename = part.filename;
          form.content_type = part.content_type;
          return true;
        }
        if (form.fields.contains(part.name)) {
          problem = fail(part.name + " is given twice", FailureKind::InvalidArgument, 422);
          return false;
        }
        // Creates the field while it is still empty, so that a part without data is reported too
        // and a second part of that name is noticed.
        form.fields[part.name];
        return true;
      },
      [&](const char* data, size_t size) {
        if (in_file) {
          // Counted before the sink is called, so the sink never receives more than max_file_bytes
          // in total.
          form.file_size += static_cast<int64_t>(size);
          if (form.file_size > max_file_bytes) {
            problem = fail("File too large", FailureKind::Refused, 413);
            return false;
          }
          if (auto written = file_sink(data, size); !written) {
            problem = written.error();
            return false;
          }
          return true;
        }
        std::string& value = form.fields[current];
        if (value.size() + size > kFieldLimit) {
          problem = fail(current + " is too long", FailureKind::InvalidArgument, 422);
          return false;
        }
        value.append(data, size);
        return true;
      });
  // Checked before the reader's own result: a callback that stops the reading makes the reader
  // fail as well, and the specific reason would be lost behind the 400.
  if (problem) return *problem;
  if (!read) return fail("Malformed multipart body", FailureKind::Parse, 400);
  return form;
}

// True means the reply is already set and the handler must return. A missing or unreadable length
// passes here, and the file limit in receive_form then applies to the bytes that really arrive.
bool refuse_oversized(const httplib::Request& req, httplib::Response& res, int64_t max_body_bytes) {
  if (!req.has_header("Content-Length")) return false;
  auto declared = parse_integer(req.get_header_value("Content-Length"));
  if (!declared || *declared <= max_body_bytes) return false;
  res.set_header("Connection", "close");
  send_detail(res, 413, "File too large");
  return true;
}

}  // namespace vt::devservice
