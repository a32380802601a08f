/*
 * Fills an empty account with sample domains, files, a trashed file, earlier versions and a share.
 * Content goes first into the ContentStore, which yields a blob, and that blob is then put at a
 * place in the FileStore. The order matters: domains, then the trash entry, then the table of live
 * files, then the history, which edits the readme and shares a photo from that table. The first
 * failing step ends the seeding and its error is returned.
 */
#include "devservice/demo_tree.h"

#include <vector>

namespace vt::devservice {
namespace {

// A 4 x 4 red picture.
const std::string kPicture("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x04\x00\x00\x00\x04\x08\x06\x00\x00\x00\xa9\xf1\x9e\x7e\x00\x00\x00\x12\x49\x44\x41\x54\x78\x9c\x63\x38\xa1\xa1\xf1\x1f\x19\x33\x90\x2e\x00\x00\x6c\x38\x21\x71\x4b\x5e\xd7\x1c\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82", 75);

// Used both for the first readme and for its restoration in seed_history, so the final text equals
// the original byte for byte.
const std::string kReadme = "# Demo site\n\nFiles of the demo account of the development service.\n";

// One row of the table. A generated size of zero or more selects generated bytes; the default -1
// selects text, so an empty text still gives a real, empty file.
struct Seed {
  const char* domain;
  const char* folder;
  const char* path;
  std::string text;     // the content, unless it is generated
  int64_t generated = -1;  // bytes of generated content
};

// Streams pseudo-random bytes into the store through a 1 MiB buffer, so a large file is never held
// whole in memory. The same size and seed give the same bytes on every run.
Result<Blob> generated(ContentStore& content, int64_t size, uint64_t seed) {
  auto writer = content.begin();
  if (!writer) return writer.error();
  std::vector<uint64_t> words((1 << 20) / sizeof(uint64_t));
  // The xorshift steps below would stay at zero for ever from a zero state; seed + 1 keeps seed 0
  // from producing one.
  uint64_t state = 0x9E3779B97F4A7C15ULL * (seed + 1);
  for (int64_t done = 0; done < size;) {
    // The state carries over from block to block, so the blocks of one file differ.
    for (auto& word : words) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    // The last block may be partial. With 20 MiB the loop runs 20 times with a full buffer; for
    // 1.5 MiB the second pass would write 512 KiB.
    const size_t take = static_cast<size_t>(std::min<int64_t>(size - done, static_cast<int64_t>(words.size() * 8)));
    if (auto written = (*writer)->write(reinterpret_cast<const char*>(words.data()), take); !written)
      return written.error();
    done += static_cast<int64_t>(take);
  }
  return (*writer)->commit();
}

Result<FileRecord> put_text(FileStore& files, ContentStore& content, const std::string& account, const Place& place,
                            const std::string& text, const std::string& source) {
  // The blob must exist before the file record that takes it over. Overwrite lets seed_history
  // call this repeatedly for one place.
  auto blob = content.put(text);
  if (!blob) return blob.error();
  PutRequest put;
  put.account = account;
  put.place = place;
  put.content = std::move(*blob);
  put.if_exists = IfExists::Overwrite;
  put.source = source;
  return files.put(std::move(put));
}

// The trash page's first entry. Seeded before the tree, so that a full listing read in pages
// meets its deletion before its first page ends and never reports it.
Status seed_trash(FileStore& files, ContentStore& content, const std::string& account) {
  auto old = put_text(files, content, account, {"demo-site", "docs", "old notes.txt"}, "Notes nobody needs.\n", "upload");
  if (!old) return old.error();
  // Trashed by the id that put returned, so the file does not stay in the live tree.
  if (auto trashed = files.trash(account, old->id); !trashed) return trashed.error();
  return ok();
}

// The versions and shares pages' first content, leaving the live tree as it was: the
// readme gets its first text back after an edit in the web panel, so it keeps two earlier versions.
Status seed_history(FileStore& files, ContentStore& content, ShareStore& shares, const std::string& account) {
  const Place readme{"demo-site", "docs", "readme.md"};
  // Order is essential: the edit goes first and the original text last. Together with the copy
  // from the tree that makes three stores of the readme, the last one live.
  for (const auto& [body, source] : {std::pair<std::string, const char*>{"# Demo site\n\nEdited in the web panel.\n", "editor"},
                                     std::pair<std::string, const char*>{kReadme, "upload"}}) {
    if (auto stored = put_text(files, content, account, readme, body, source); !stored) return stored.error();
  }
  // Finds the photo that the tree has stored, which is why this step runs after it.
  auto photo = files.find_live(account, {"demo-site", "img", "Team photo 2024.png"});
  if (!photo) return fail("the demo photo is missing", FailureKind::NotFound);
  NewShare share;
  share.file_id = photo->id;
  share.max_downloads = 10;
  if (auto made = shares.create(account, share); !made) return made.error();
  return ok();
}

}  // namespace

Status seed_demo_tree(FileStore& files, ContentStore& content, ShareStore& shares, const std::string& account) {
  // Having any domain is the sole sign that the account is already seeded.
  if (files.has_domains(account)) return ok();
  const std::vector<Seed> seeds = {
      {"demo-site", "img", "logo.png", kPicture},
      {"demo-site", "img", "Team photo 2024.png", kPicture},
      {"demo-site", "docs", "readme.md", kReadme},
      {"demo-site", "docs", "Отчёт за май.txt", "Отчёт за май: всё по плану.\n"},
      {"demo-site", "docs", "Q&A: what? why*.txt", "A name with characters that a local file system may refuse.\n"},
      {"demo-site", "docs", "<draft> notes|v2.txt", "Angle brackets and a bar.\n"},
      {"demo-site", "docs", "trailing dot.", "A name that ends in a dot.\n"},
      {"demo-site", "files", "empty.txt", ""},
      {"demo-site", "files", "sample-1mb.bin", "", 1 << 20},
      {"demo-site", "files", "archive-2024.bin", "", 20 << 20},
      {"demo-site", "photos-2024", "2024/jan/beach day.png", kPicture},
      {"demo-site", "photos-2024", "2024/feb/notes.txt", "February.\n"},
      {"demo-blog", "css", "site.css", "body { font-family: sans-serif; }\n"},
      {"demo-blog", "drafts", "first post.md", "# First post\n"},
  };
  for (const char* domain : {"demo-site", "demo-blog"}) {
    if (auto made = files.create_domain(account, domain); !made) return made;
  }
  if (auto trashed = seed_trash(files, content, account); !trashed) return trashed;
  unsigned seed_number = 0;
  for (const auto& seed : seeds) {
    // The number rises only for generated files, so the 1 MiB sample gets seed 1 and the 20 MiB
    // archive seed 2, and their contents differ.
    auto blob = seed.generated >= 0 ? generated(content, seed.generated, ++seed_number) : content.put(seed.text);
    if (!blob) return blob.error();
    PutRequest put;
    put.account = account;
    put.place = {seed.domain, seed.folder, seed.path};
    put.content = std::move(*blob);
    put.if_exists = IfExists::Overwrite;
    put.source = "upload";
    if (auto stored = files.put(std::move(put)); !stored) return stored.error();
  }
  // Made explicitly, because no seed file lies beneath this folder.
  if (auto made = files.create_folder(account, "demo-blog", "drafts", "ideas"); !made) return made;
  return seed_history(files, content, shares, account);
}

}  // namespace vt::devservice
