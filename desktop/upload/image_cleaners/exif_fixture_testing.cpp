/*
 * Builds the metadata blocks as raw bytes, with fixed contents so that tests can predict what a
 * reader finds. Exif data goes through a small TIFF writer: Order encodes numbers and makes
 * entries, and build_tiff places the IFDs and their values. The other blocks are appended field by
 * field, and their sizes and offsets are partly written as sums that must follow any change of
 * layout. The JPEG payload functions put the identifier of their segment in front of such a block.
 */
#include "desktop/upload/image_cleaners/exif_fixture_testing.h"

#include <string_view>

namespace vt::upload::testing {
namespace {

// Unscoped with a 16-bit base, so the values go into Entry::type and Order::u16 without a cast.
enum TiffType : std::uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7 };

// An IFD entry before layout. The count is in units of the type, not bytes: three rationals have
// count 3 and a 24-byte value, and the text "N" has count 2 with its closing zero.
struct Entry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  Bytes value;             // in the file's byte order
  // An index into the list given to build_tiff, which then writes that IFD's offset instead of the
  // value; -1 marks an ordinary value.
  int points_to_ifd = -1;  // a LONG offset of another IFD of the block
};

// Carries the byte order of one TIFF block, so that its numbers and entry values are written the
// same way: 0x0112 becomes 01 12 in big-endian order and 12 01 otherwise.
class Order {
 public:
  explicit Order(bool big_endian) : big_(big_endian) {}
  void u16(Bytes& out, std::uint16_t v) const {
    if (big_) {
      out.insert(out.end(), {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
    } else {
      out.insert(out.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
    }
  }
  void u32(Bytes& out, std::uint32_t v) const {
    if (big_) {
      u16(out, static_cast<std::uint16_t>(v >> 16));
      u16(out, static_cast<std::uint16_t>(v));
    } else {
      u16(out, static_cast<std::uint16_t>(v));
      u16(out, static_cast<std::uint16_t>(v >> 16));
    }
  }
  // The closing zero is part of the value and of the count: "FixtureCam" has 10 letters and count
  // 11.
  Entry ascii(std::uint16_t tag, std::string_view text) const {
    Bytes value(text.begin(), text.end());
    value.push_back(0);
    return {tag, kAscii, static_cast<std::uint32_t>(value.size()), value};
  }
  // Holds just two bytes; build_tiff fills up the field behind them, so a big-endian 6 ends up as
  // 00 06 00 00.
  Entry short_value(std::uint16_t tag, std::uint16_t v) const {
    Bytes value;
    u16(value, v);
    return {tag, kShort, 1, value};
  }
  Entry rationals(std::uint16_t tag, std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> values) const {
    Bytes value;
    for (auto [numerator, denominator] : values) {
      u32(value, numerator);
      u32(value, denominator);
    }
    return {tag, kRational, static_cast<std::uint32_t>(values.size()), value};
  }
  // The four zero bytes only hold the place, since the target's offset is not known until layout.
  // Being no longer than 4 bytes, they reserve no room in the data area.
  Entry pointer(std::uint16_t tag, int ifd) const { return {tag, kLong, 1, Bytes(4, 0), ifd}; }
  bool big() const { return big_; }

 private:
  bool big_;
};

std::size_t padded(std::size_t size) { return size + (size & 1); }

// Lays the IFDs out one after another, each followed by the values that do not fit in their
// entries; IFD 0 is the first IFD of the block.
Bytes build_tiff(const Order& order, const std::vector<std::vector<Entry>>& ifds) {
  // A first pass fixes where each IFD starts, because a pointer in IFD 0 refers to IFDs that are
  // written later. It must reserve exactly what the second pass writes.
  std::vector<std::uint32_t> offsets;
  // The first IFD follows the 8-byte TIFF header: byte order mark, the number 42 and the offset of
  // IFD 0.
  std::uint32_t cursor = 8;
  for (const auto& ifd : ifds) {
    offsets.push_back(cursor);
    // An IFD takes 2 bytes for the entry count, 12 for each entry and 4 for the next offset. Seven
    // entries take 90 bytes, so the values of an IFD at 8 start at 98.
    cursor += static_cast<std::uint32_t>(2 + 12 * ifd.size() + 4);
    for (const auto& entry : ifd) {
      if (entry.value.size() > 4) cursor += static_cast<std::uint32_t>(padded(entry.value.size()));
    }
  }
  Bytes out;
  if (order.big()) {
    out.insert(out.end(), {'M', 'M'});
  } else {
    out.insert(out.end(), {'I', 'I'});
  }
  order.u16(out, 42);
  // Needs at least one IFD in the list.
  order.u32(out, offsets[0]);
  for (std::size_t i = 0; i < ifds.size(); ++i) {
    const auto& ifd = ifds[i];
    std::uint32_t data_at = offsets[i] + static_cast<std::uint32_t>(2 + 12 * ifd.size() + 4);
    Bytes data;
    order.u16(out, static_cast<std::uint16_t>(ifd.size()));
    for (const auto& entry : ifd) {
      order.u16(out, entry.tag);
      order.u16(out, entry.type);
      order.u32(out, entry.count);
      // Tested before the length, because a pointer's placeholder would otherwise be written
      // inline as zeros.
      if (entry.points_to_ifd >= 0) {
        order.u32(out, offsets[static_cast<std::size_t>(entry.points_to_ifd)]);
      } else if (entry.value.size() <= 4) {
        Bytes inline_value = entry.value;
        inline_value.resize(4, 0);
        out.insert(out.end(), inline_value.begin(), inline_value.end());
      } else {
        // The offset is taken before the value is appended. With data at 98, an 11-byte text sits
        // at 98 and, padded to 12, puts the next value at 110.
        order.u32(out, data_at + static_cast<std::uint32_t>(data.size()));
        data.insert(data.end(), entry.value.begin(), entry.value.end());
        data.resize(padded(data.size()), 0);
      }
    }
    order.u32(out, 0);  // no next IFD
    out.insert(out.end(), data.begin(), data.end());
  }
  return out;
}

void append_text(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// Big-endian whatever the Exif order, as the Photoshop and ICC blocks require.
void append_be32(Bytes& out, std::uint32_t v) {
  out.insert(out.end(), {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                         static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
}

}  // namespace

Bytes exif_tiff(const ExifFixture& fixture) {
  Order order(fixture.big_endian);
  // build_tiff does not sort, so entries are listed by ascending tag as TIFF demands; this is why
  // the optional orientation is inserted between 0x0110 and 0x0131.
  std::vector<Entry> ifd0 = {order.ascii(0x010F, "FixtureCam"), order.ascii(0x0110, "FixtureModel X1")};
  if (fixture.orientation) ifd0.push_back(order.short_value(0x0112, *fixture.orientation));
  ifd0.push_back(order.ascii(0x0131, "FixtureEditor 2.1"));
  ifd0.push_back(order.ascii(0x0132, "2024:05:17 10:21:33"));
  // The index is the position in the ifds list below: 1 for the Exif IFD, 2 for the GPS IFD.
  ifd0.push_back(order.pointer(0x8769, 1));
  if (fixture.gps) ifd0.push_back(order.pointer(0x8825, 2));
  std::vector<Entry> exif = {order.ascii(0x9003, "2024:05:17 10:21:33"),
                             order.rationals(0x920A, {{4250, 1000}})};  // focal length
  std::vector<std::vector<Entry>> ifds = {ifd0, exif};
  // Same condition as the pointer above; a pointer to index 2 without this third IFD would read
  // past the offsets.
  if (fixture.gps) {
    // Degrees, minutes and seconds: 1234/100 is 12.34 seconds, so the latitude is 52° 31' 12.34"
    // north. The XMP packet gives the same place as 52,31.2057, since 12.34 / 60 is about 0.2057.
    ifds.push_back({
        {0x0000, kByte, 4, Bytes{2, 3, 0, 0}},
        order.ascii(0x0001, "N"),
        order.rationals(0x0002, {{52, 1}, {31, 1}, {1234, 100}}),
        order.ascii(0x0003, "E"),
        order.rationals(0x0004, {{13, 1}, {24, 1}, {5678, 100}}),
    });
  }
  return build_tiff(order, ifds);
}

// Offsets inside the TIFF data count from its own start, not from the six bytes in front of it.
Bytes exif_app1_payload(const ExifFixture& fixture) {
  Bytes out = {'E', 'x', 'i', 'f', 0, 0};
  Bytes tiff = exif_tiff(fixture);
  out.insert(out.end(), tiff.begin(), tiff.end());
  return out;
}

std::string xmp_packet() {
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
         " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
         "  <rdf:Description rdf:about=\"\"\n"
         "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
         "    xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n"
         "    xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"\n"
         "    xmp:CreatorTool=\"FixtureEditor 2.1\"\n"
         "    xmp:CreateDate=\"2024-05-17T10:21:33\"\n"
         "    tiff:Make=\"FixtureCam\"\n"
         "    exif:GPSLatitude=\"52,31.2057N\"\n"
         "    exif:GPSLongitude=\"13,24.9463E\"/>\n"
         " </rdf:RDF>\n"
         "</x:xmpmeta>\n"
         "<?xpacket end=\"w\"?>";
}

Bytes xmp_app1_payload() {
  Bytes out;
  // The explicit length of 29 keeps the zero byte that ends the identifier.
  append_text(out, std::string_view("http://ns.adobe.com/xap/1.0/\0", 29));
  append_text(out, xmp_packet());
  return out;
}

Bytes iptc_app13_payload() {
  const std::string caption = "FixtureCaption at the lake";
  // The length is a 16-bit field whose high byte is fixed at 0, so the caption must stay below 256
  // bytes.
  Bytes iptc = {0x1C, 0x02, 0x78, 0x00, static_cast<std::uint8_t>(caption.size())};
  append_text(iptc, caption);
  Bytes out;
  append_text(out, std::string_view("Photoshop 3.0\0", 14));
  append_text(out, "8BIM");
  out.insert(out.end(), {0x04, 0x04, 0x00, 0x00});  // IPTC resource, empty name
  // Stores the size without padding: 5 + 26 = 31 bytes here, followed by one zero byte to make it
  // even.
  append_be32(out, static_cast<std::uint32_t>(iptc.size()));
  out.insert(out.end(), iptc.begin(), iptc.end());
  if (iptc.size() & 1) out.push_back(0);
  return out;
}

Bytes icc_profile() {
  // Header, a table of one tag (the copyright text) and that tag's data.
  const std::string copyright = "none";
  // 144 is the 128-byte header, the 4-byte tag count and one 12-byte tag entry. The tag data adds
  // 8 + 4 + 1 bytes, 157 in all.
  const auto size = static_cast<std::uint32_t>(144 + 8 + copyright.size() + 1);
  Bytes out;
  append_be32(out, size);
  append_text(out, "none");  // preferred CMM
  append_be32(out, 0x02100000);
  append_text(out, "mntrRGB XYZ ");
  out.resize(36, 0);  // date and time
  append_text(out, "acsp");
  out.resize(128, 0);
  append_be32(out, 1);
  append_text(out, "cprt");
  append_be32(out, 144);
  append_be32(out, size - 144);
  append_text(out, "text");
  append_be32(out, 0);
  append_text(out, copyright);
  out.push_back(0);
  return out;
}

Bytes icc_app2_payload() {
  Bytes out;
  append_text(out, std::string_view("ICC_PROFILE\0", 12));
  out.insert(out.end(), {1, 1});  // chunk 1 of 1
  Bytes profile = icc_profile();
  out.insert(out.end(), profile.begin(), profile.end());
  return out;
}

Bytes mpf_app2_payload() {
  Order order(true);
  Bytes out;
  append_text(out, std::string_view("MPF\0", 4));
  // TIFF header and an index IFD of three entries at TIFF offset 8: version, image count and
  // the entry table (2 x 16 bytes) right after the IFD.
  Bytes tiff = {'M', 'M'};
  order.u16(tiff, 42);
  order.u32(tiff, 8);
  order.u16(tiff, 3);
  order.u16(tiff, 0xB000);
  order.u16(tiff, kUndefined);
  order.u32(tiff, 4);
  append_text(tiff, "0100");
  order.u16(tiff, 0xB001);
  order.u16(tiff, kLong);
  order.u32(tiff, 1);
  order.u32(tiff, 2);
  order.u16(tiff, 0xB002);
  order.u16(tiff, kUndefined);
  order.u32(tiff, 32);
  // The table's offset from the TIFF start: 8 for the header, 2 for the count, 36 for three
  // entries and 4 for the next offset, 50 in all. Another entry would move the table, and
  // kMpfSecondSize, which contains this 50, with it.
  order.u32(tiff, 8 + 2 + 36 + 4);
  order.u32(tiff, 0);  // no next IFD
  // Entry 1: the primary image (offset 0 by definition); entry 2: the second one.
  order.u32(tiff, 0x20030000);
  order.u32(tiff, 0);
  order.u32(tiff, 0);
  order.u32(tiff, 0);
  order.u32(tiff, 0x00010000);
  order.u32(tiff, 0);  // size, filled in later
  order.u32(tiff, 0);  // offset, filled in later
  order.u32(tiff, 0);
  out.insert(out.end(), tiff.begin(), tiff.end());
  return out;
}

}  // namespace vt::upload::testing
