// Finds types that the program's own sources define in more than one way: a class, struct,
// union or enum of one qualified name whose layout differs between translation units linked
// into one executable. The linker keeps one copy of each inline member function of such a
// type, so objects of one layout get run through the code of the other (a crash far from the
// fault). The check reads the executables' debug information, so it needs a build with -g.
//
//   vt_odr_check EXECUTABLE...
//
// Only the project's own types are compared: those declared outside the system's folders
// (the compiler and the Debian packages keep theirs under /usr). The project's files cannot
// be told by their absolute path, since a shared compiler cache hands out objects compiled
// in another checkout. Types of anonymous namespaces and of function bodies are private to
// their translation unit and are left out.
//
// The executables are independent of each other (a clash only matters inside one of them), so
// they are read on as many threads as the process may run on; the report comes out in the
// order the executables were named.
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

struct Seen {
  std::string signature;
  std::string unit;  // the first translation unit that had this layout
};

// Per qualified name, every distinct layout met and where.
using Layouts = std::map<std::string, std::vector<Seen>>;

bool is_type_tag(int tag) {
  return tag == DW_TAG_structure_type || tag == DW_TAG_class_type || tag == DW_TAG_union_type ||
         tag == DW_TAG_enumeration_type;
}

std::string attribute_name(Dwarf_Die* die) {
  const char* name = dwarf_diename(die);
  return name ? name : "";
}

bool is_declaration(Dwarf_Die* die) {
  bool flag = false;
  Dwarf_Attribute attribute;
  return dwarf_attr(die, DW_AT_declaration, &attribute) && dwarf_formflag(&attribute, &flag) == 0 && flag;
}

// Names that two translation units may give to different things without any fault.
bool is_unit_private_name(std::string_view name) {
  return name.find("(anonymous namespace)") != std::string_view::npos || name.find("lambda") != std::string_view::npos ||
         name.find("._anon_") != std::string_view::npos;
}

Dwarf_Word unsigned_attribute(Dwarf_Die* die, unsigned int name, Dwarf_Word fallback) {
  Dwarf_Attribute attribute;
  Dwarf_Word value = 0;
  if (dwarf_attr(die, name, &attribute) && dwarf_formudata(&attribute, &value) == 0) return value;
  return fallback;
}

std::string type_size_of(Dwarf_Die* die) {
  Dwarf_Attribute attribute;
  Dwarf_Die type;
  if (!dwarf_attr(die, DW_AT_type, &attribute) || !dwarf_formref_die(&attribute, &type)) return "?";
  Dwarf_Word size = 0;
  if (dwarf_aggregate_size(&type, &size) != 0) return "?";
  return std::to_string(size);
}

// The layout as far as it matters to code compiled against it: size, bases and data members
// with their offsets and sizes, enumerators with their values.
std::string signature_of(Dwarf_Die* die) {
  std::string signature = "size " + std::to_string(unsigned_attribute(die, DW_AT_byte_size, 0));
  Dwarf_Die child;
  if (dwarf_child(die, &child) != 0) return signature;
  do {
    switch (dwarf_tag(&child)) {
      case DW_TAG_inheritance:
        signature += "; base@" + std::to_string(unsigned_attribute(&child, DW_AT_data_member_location, 0)) + ":" +
                     type_size_of(&child);
        break;
      case DW_TAG_member:
        if (!dwarf_hasattr(&child, DW_AT_data_member_location) && !dwarf_hasattr(&child, DW_AT_data_bit_offset))
          break;  // a static member takes no room in the object
        signature += "; " + attribute_name(&child) + "@" +
                     std::to_string(unsigned_attribute(&child, DW_AT_data_member_location,
                                                       unsigned_attribute(&child, DW_AT_data_bit_offset, 0))) +
                     ":" + type_size_of(&child);
        break;
      case DW_TAG_enumerator: {
        Dwarf_Attribute attribute;
        Dwarf_Sword value = 0;
        if (dwarf_attr(&child, DW_AT_const_value, &attribute)) dwarf_formsdata(&attribute, &value);
        signature += "; " + attribute_name(&child) + "=" + std::to_string(value);
        break;
      }
      default:
        break;
    }
  } while (dwarf_siblingof(&child, &child) == 0);
  return signature;
}

// What one executable yielded: the text to print and the counts behind it.
struct Report {
  bool readable = false;
  std::string out;  // to standard output
  std::string err;  // to standard error
  int clashes = 0;
  size_t compared = 0;
};

// A base or member whose type a unit knows only by its declaration has no size there ("?"):
// the compiler describes a class with virtual functions in full only where it emits its
// vtable, and which unit that is moves as sources are compiled alone or in batches.
bool has_unknown_size(std::string_view signature) { return signature.find(":?") != std::string_view::npos; }

std::vector<std::string_view> parts_of(std::string_view signature) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t end = signature.find("; ", start);
    parts.push_back(signature.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 2;
  }
}

// Equal in everything both units know: the same size, bases and members at the same offsets,
// and the same sizes except where one side has none.
bool agree(std::string_view a, std::string_view b) {
  const auto left = parts_of(a), right = parts_of(b);
  if (left.size() != right.size()) return false;
  for (size_t i = 0; i < left.size(); ++i) {
    if (left[i] == right[i]) continue;
    const bool unknown = left[i].ends_with(":?") || right[i].ends_with(":?");
    const size_t l = left[i].rfind(':'), r = right[i].rfind(':');
    if (!unknown || l == std::string_view::npos || r == std::string_view::npos ||
        left[i].substr(0, l) != right[i].substr(0, r))
      return false;
  }
  return true;
}

// Two complete layouts that differ clash; a layout with unknown sizes clashes only when it
// disagrees with a complete one (or, with none complete, with the first met).
bool clashing(const std::vector<Seen>& seen) {
  const Seen* reference = nullptr;
  for (const auto& layout : seen) {
    if (has_unknown_size(layout.signature)) continue;
    if (reference) return true;  // two distinct complete layouts
    reference = &layout;
  }
  if (!reference) reference = &seen.front();
  for (const auto& layout : seen)
    if (!agree(layout.signature, reference->signature)) return true;
  return false;
}

// Reads one executable; one Checker per executable, so threads share nothing.
class Checker {
 public:
  explicit Checker(Report& report) : report_(report) {}

  // False when the file cannot be read or carries no debug information.
  bool read(const std::string& executable) {
    int fd = ::open(executable.c_str(), O_RDONLY);
    if (fd < 0) {
      report_.err += executable + ": cannot be opened\n";
      return false;
    }
    Dwarf* dwarf = dwarf_begin(fd, DWARF_C_READ);
    if (!dwarf) {
      report_.err += executable + ": no debug information (build with -g): " + dwarf_errmsg(-1) + "\n";
      ::close(fd);
      return false;
    }
    Layouts layouts;
    Dwarf_Off offset = 0, next = 0;
    size_t header_size = 0;
    int units = 0;
    while (dwarf_nextcu(dwarf, offset, &next, &header_size, nullptr, nullptr, nullptr) == 0) {
      Dwarf_Die unit;
      if (dwarf_offdie(dwarf, offset + header_size, &unit)) {
        ++units;
        unit_name_ = attribute_name(&unit);
        Dwarf_Attribute folder;
        const char* comp_dir = dwarf_attr(&unit, DW_AT_comp_dir, &folder) ? dwarf_formstring(&folder) : nullptr;
        comp_dir_ = comp_dir ? comp_dir : "";
        files_.clear();
        walk_children(&unit, "", layouts);
      }
      offset = next;
    }
    dwarf_end(dwarf);
    ::close(fd);
    if (units == 0) {
      report_.err += executable + ": no debug information (build with -g)\n";
      return false;
    }
    report(executable, layouts);
    report_.readable = true;
    return true;
  }

 private:
  void walk_children(Dwarf_Die* parent, const std::string& scope, Layouts& layouts) {
    Dwarf_Die child;
    if (dwarf_child(parent, &child) != 0) return;
    do {
      const int tag = dwarf_tag(&child);
      if (tag == DW_TAG_namespace) {
        std::string name = attribute_name(&child);
        if (name.empty()) continue;  // an anonymous namespace belongs to its unit alone
        walk_children(&child, scope + name + "::", layouts);
      } else if (is_type_tag(tag)) {
        std::string name = attribute_name(&child);
        if (name.empty() || is_declaration(&child)) continue;
        std::string qualified = scope + name;
        if (is_unit_private_name(qualified)) continue;
        // A type declared in a system header has its nested types there too: the bulk of the
        // debug information (the standard library's and the test framework's instantiations)
        // is passed over without walking it.
        if (!is_ours(&child)) continue;
        record(qualified, signature_of(&child), layouts);
        walk_children(&child, qualified + "::", layouts);  // nested types
      }
    } while (dwarf_siblingof(&child, &child) == 0);
  }

  bool is_ours(Dwarf_Die* die) {
    const char* file = dwarf_decl_file(die);
    if (!file) return false;
    auto known = files_.find(file);
    if (known != files_.end()) return known->second;
    // Files named relative to the build folder are relative to the unit's compile folder.
    const std::string path = (std::filesystem::path(comp_dir_) / file).lexically_normal().string();
    bool ours = true;
    for (std::string_view system : {"/usr/", "/lib/", "/opt/", "/build/", "<"})
      if (path.starts_with(system)) ours = false;
    files_.emplace(file, ours);
    return ours;
  }

  void record(const std::string& name, std::string signature, Layouts& layouts) {
    auto& seen = layouts[name];
    for (const auto& layout : seen)
      if (layout.signature == signature) return;
    seen.push_back({std::move(signature), unit_name_});
  }

  void report(const std::string& executable, const Layouts& layouts) {
    report_.compared += layouts.size();
    for (const auto& [name, seen] : layouts) {
      if (!clashing(seen)) continue;
      ++report_.clashes;
      report_.out += executable + ": " + std::to_string(seen.size()) + " layouts of " + name + "\n";
      for (const auto& layout : seen) report_.out += "  in " + layout.unit + ": " + layout.signature + "\n";
    }
  }

  Report& report_;
  std::string unit_name_;
  std::string comp_dir_;
  std::map<std::string, bool> files_;  // per unit: declaring file -> under the source root
};

// The processors this process may run on (CI pins it to a few), at least one.
unsigned usable_processors() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> executables(argv + 1, argv + argc);
  if (executables.empty()) {
    std::fprintf(stderr, "usage: %s EXECUTABLE...\n", argv[0]);
    return 2;
  }
  std::vector<Report> reports(executables.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < executables.size(); i = next++) Checker(reports[i]).read(executables[i]);
  };
  const unsigned threads = std::min<size_t>(usable_processors(), executables.size());
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& thread : pool) thread.join();

  bool readable = true;
  int clashes = 0;
  size_t compared = 0;
  for (const auto& report : reports) {
    std::fputs(report.err.c_str(), stderr);
    std::fputs(report.out.c_str(), stdout);
    readable = readable && report.readable;
    clashes += report.clashes;
    compared += report.compared;
  }
  if (!readable) return 2;
  if (clashes > 0) {
    std::printf("%d type(s) defined differently in different translation units\n", clashes);
    return 1;
  }
  std::printf("one layout per type: %zu type(s) of %zu executable(s)\n", compared, executables.size());
  return 0;
}
