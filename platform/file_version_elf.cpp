// Finds the version note through libelf's section and note walk; the note's bytes are read and
// written directly at their place in the file, so stamping changes nothing else of it.
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/file_version.h"
#include "platform/os_error.h"

namespace vt::platform {
namespace {

// The array's size includes the terminator, so sizeof gives the 9 that the note stores as its name
// size.
constexpr char kOwner[] = "Varnotek";  // with its NUL: namesz 9
constexpr uint32_t kType = 1;
constexpr size_t kDescSize = 8;

// Holds copies and no pointers into libelf's buffers, so it stays valid after elf_end().
struct NotePlace {
  off_t offset = 0;  // of the descriptor in the file
  bool little_endian = true;
  uint8_t bytes[kDescSize] = {};
};

// Owns the descriptor and closes it once, which is why copying is deleted. A negative value from a
// failed open is held without being closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Walks the note sections and returns the first note whose type, sizes and owner all match. The
// descriptor stays open, since elf_end() does not close it and stamp_file_version() still writes
// through it.
std::optional<NotePlace> find_note(int fd) {
  // libelf requires this call before elf_begin().
  if (elf_version(EV_CURRENT) == EV_NONE) return std::nullopt;
  Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
  if (elf == nullptr) return std::nullopt;
  std::optional<NotePlace> found;
  size_t ident_size = 0;
  // For anything but an ELF object `ident` stays null, which skips the loop below but still
  // reaches elf_end().
  const char* ident = elf_kind(elf) == ELF_K_ELF ? elf_getident(elf, &ident_size) : nullptr;
  Elf_Scn* section = nullptr;
  while (ident != nullptr && ident_size > EI_DATA && !found && (section = elf_nextscn(elf, section))) {
    GElf_Shdr header;
    if (gelf_getshdr(section, &header) == nullptr || header.sh_type != SHT_NOTE) continue;
    Elf_Data* data = elf_getdata(section, nullptr);
    if (data == nullptr || data->d_buf == nullptr) continue;
    size_t offset = 0;
    GElf_Nhdr note;
    size_t name_at = 0;
    size_t desc_at = 0;
    while (offset < data->d_size) {
      size_t next = gelf_getnote(data, offset, &note, &name_at, &desc_at);
      // Zero means that no further note could be read, either at the end or in malformed data.
      // Without this break the offset would return to 0 and the walk would start again.
      if (next == 0) break;
      const auto* bytes = static_cast<const uint8_t*>(data->d_buf);
      // The name size is compared first, so memcmp reads only a name that is as long as the owner.
      if (note.n_type == kType && note.n_namesz == sizeof kOwner && note.n_descsz == kDescSize &&
          std::memcmp(bytes + name_at, kOwner, sizeof kOwner) == 0) {
        NotePlace place;
        // `desc_at` counts from the start of the section data. With a 12-byte note header and a
        // 9-byte name padded to 12, the descriptor of a first note is at 24; in a section at file
        // offset 512 that gives 536.
        place.offset = static_cast<off_t>(header.sh_offset + desc_at);
        place.little_endian = ident[EI_DATA] == ELFDATA2LSB;
        std::memcpy(place.bytes, bytes + desc_at, kDescSize);
        found = place;
        break;
      }
      offset = next;
    }
  }
  elf_end(elf);
  return found;
}

// Builds the number in the file's byte order, whatever the host's is. The bytes 37, 0, 0, 0 give
// 37 when little-endian; big-endian files store the same number as 0, 0, 0, 37.
uint32_t decode(const uint8_t* bytes, bool little_endian) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const int shift = little_endian ? 8 * i : 8 * (3 - i);
    value |= static_cast<uint32_t>(bytes[i]) << shift;
  }
  return value;
}

// The inverse of decode(); both must use the same shifts, or a stamped version would read back
// differently.
void encode(uint32_t value, uint8_t* bytes, bool little_endian) {
  for (int i = 0; i < 4; ++i) {
    const int shift = little_endian ? 8 * i : 8 * (3 - i);
    bytes[i] = static_cast<uint8_t>(value >> shift);
  }
}

}  // namespace

std::string FileVersion::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build);
}

std::optional<FileVersion> parse_file_version(std::string_view text) {
  uint16_t parts[4] = {};
  int count = 0;
  const char* at = text.data();
  const char* end = text.data() + text.size();
  while (count < 4) {
    auto [next, error] = std::from_chars(at, end, parts[count]);
    // Parsing into uint16_t makes from_chars refuse "65536" as out of range and "-1" as no number.
    // An empty part, as in "0..37", fails here too.
    if (error != std::errc() || next == at) return std::nullopt;
    ++count;
    at = next;
    if (at == end) break;
    if (*at != '.') return std::nullopt;
    ++at;
  }
  // Text left over after four parts, as in "0.37.0.0.1", is refused, and so are fewer than three
  // parts. A missing fourth part keeps its initial 0.
  if (at != end || count < 3) return std::nullopt;
  return FileVersion{parts[0], parts[1], parts[2], parts[3]};
}

std::optional<FileVersion> read_file_version(const std::filesystem::path& file) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  auto place = find_note(fd.get());
  if (!place) return std::nullopt;
  // The first half holds major and minor, the second build and revision. A first half of 37
  // therefore reads as 0.37.
  const uint32_t ms = decode(place->bytes, place->little_endian);
  const uint32_t ls = decode(place->bytes + 4, place->little_endian);
  return FileVersion{static_cast<uint16_t>(ms >> 16), static_cast<uint16_t>(ms & 0xFFFF),
                     static_cast<uint16_t>(ls >> 16), static_cast<uint16_t>(ls & 0xFFFF)};
}

Status stamp_file_version(const std::filesystem::path& file, FileVersion version) {
  Fd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
  if (fd.get() < 0) return os_failure(errno);
  auto place = find_note(fd.get());
  if (!place) return os_failure(ENODATA, FailureKind::NotFound);  // no version note to stamp
  uint8_t bytes[kDescSize];
  encode(static_cast<uint32_t>(version.major) << 16 | version.minor, bytes, place->little_endian);
  encode(static_cast<uint32_t>(version.build) << 16 | version.revision, bytes + 4, place->little_endian);
  // Overwrites exactly the 8 descriptor bytes at their absolute offset, so the file keeps its size
  // and layout.
  if (::pwrite(fd.get(), bytes, sizeof bytes, place->offset) != static_cast<ssize_t>(sizeof bytes)) {
    // A short write need not set errno, so a zero there is replaced by EIO to keep the failure
    // from carrying a success code.
    return os_failure(errno == 0 ? EIO : errno);
  }
  return ok();
}

}  // namespace vt::platform
