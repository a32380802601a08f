// vt_make_payload OUT LEVEL NAME=FILE[:MODE] ...: writes the installer packages' payload, a
// tar compressed by zstd at LEVEL, with each FILE under NAME (mode octal, 0644 by default), owned by root,
// in the order given. Built at build time from this build's files.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Member {
  std::string name;
  std::string file;
  mode_t mode = 0644;
};

// Splits at the first equals sign and then at the last colon: "a=/b/c:755" gives the name a, the
// file /b/c and the mode 0755. A path that holds a colon itself therefore needs an explicit mode
// after it. A missing equals sign, an empty name or an empty file makes the result false.
bool parse(const std::string& text, Member& member) {
  size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0) return false;
  member.name = text.substr(0, equals);
  std::string rest = text.substr(equals + 1);
  size_t colon = rest.rfind(':');
  if (colon != std::string::npos) {
    member.mode = static_cast<mode_t>(std::stoul(rest.substr(colon + 1), nullptr, 8));
    rest = rest.substr(0, colon);
  }
  member.file = rest;
  return !member.file.empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: vt_make_payload OUT LEVEL NAME=FILE[:MODE] ...\n";
    return 2;
  }
  // The members are parsed before the output is opened, so a malformed one ends with 2 and leaves
  // an existing OUT untouched.
  std::vector<Member> members;
  for (int i = 3; i < argc; ++i) {
    Member member;
    if (!parse(argv[i], member)) {
      std::cerr << "vt_make_payload: bad member " << argv[i] << "\n";
      return 2;
    }
    members.push_back(member);
  }
  archive* out = archive_write_new();
  // This format is plain ustar and adds pax headers just for entries that need them, such as those
  // with very long names.
  archive_write_set_format_pax_restricted(out);
  archive_write_add_filter_zstd(out);
  archive_write_set_filter_option(out, "zstd", "compression-level", argv[2]);
  if (archive_write_open_filename(out, argv[1]) != ARCHIVE_OK) {
    std::cerr << "vt_make_payload: " << archive_error_string(out) << "\n";
    return 1;
  }
  int status = 0;
  for (const Member& member : members) {
    // The file is read whole because a tar header states the size ahead of the data.
    std::ifstream in(member.file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened has its fail bit set without the end-of-file bit, which is
    // the case caught here.
    if (!in.good() && !in.eof()) {
      std::cerr << "vt_make_payload: cannot read " << member.file << "\n";
      status = 1;
      break;
    }
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, member.name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, member.mode);
    archive_entry_set_size(entry, static_cast<la_int64_t>(bytes.size()));
    archive_entry_set_uid(entry, 0);
    archive_entry_set_gid(entry, 0);
    // The header has to come before its data, and a short write counts as a failure.
    if (archive_write_header(out, entry) != ARCHIVE_OK ||
        archive_write_data(out, bytes.data(), bytes.size()) != static_cast<la_ssize_t>(bytes.size())) {
      std::cerr << "vt_make_payload: " << archive_error_string(out) << "\n";
      status = 1;
    }
    // Freed before the loop is left, so a failed write doesn't leak the entry.
    archive_entry_free(entry);
    if (status != 0) break;
  }
  // Closing flushes what the compressor still holds, so it can fail although every write before it
  // succeeded.
  if (archive_write_close(out) != ARCHIVE_OK) status = 1;
  archive_write_free(out);
  return status;
}
