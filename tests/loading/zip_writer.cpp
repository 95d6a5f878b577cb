/*
 * Builds an archive in one pass over the entries: local headers and data go straight to the output
 * while the central directory grows in a second string. That directory is appended afterwards,
 * followed by the optional ZIP64 records and the classic end record. Offsets are taken from the
 * output's length just before the part they point to is written, so the order of the appends
 * matters.
 */
#include "tests/loading/zip_writer.h"

namespace {

// Lowest byte first, as ZIP wants it: 0x1234 becomes 34 12. Bits above the sixteenth are dropped.
void Put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
void Put64(std::string& out, uint64_t v) {
  Put32(out, static_cast<uint32_t>(v));
  Put32(out, static_cast<uint32_t>(v >> 32));
}

uint32_t Crc32(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const char c : data) {
    crc ^= static_cast<unsigned char>(c);
    // The subtraction gives a mask of all ones when the low bit is set and zero otherwise, which
    // replaces a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

}  // namespace

std::string BuildZip(const std::vector<TestZipEntry>& entries, const TestZipOptions& options) {
  std::string out, central;
  for (const TestZipEntry& e : entries) {
    // The claimed size goes only into the central directory; the local header states the real data
    // length.
    uint64_t size = e.size.value_or(e.data.size());
    uint32_t crc = Crc32(e.data);
    uint32_t offset = static_cast<uint32_t>(out.size());
    // Local header: stored, no extra field.
    Put32(out, 0x04034b50);
    Put16(out, 20);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, 0x21);
    Put32(out, crc);
    Put32(out, static_cast<uint32_t>(e.data.size()));
    Put32(out, static_cast<uint32_t>(e.data.size()));
    Put16(out, static_cast<uint32_t>(e.name.size()));
    Put16(out, 0);
    out += e.name;
    out += e.data;

    std::string extra;
    if (e.zip64Extra) {
      Put16(extra, 0x0001);
      // The extra field's payload is a single 64-bit size, hence 8 bytes.
      Put16(extra, 8);
      Put64(extra, size);
    }
    Put32(central, 0x02014b50);
    Put16(central, 0x031E);
    Put16(central, e.zip64Extra ? 45 : 20);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0x21);
    Put32(central, crc);
    Put32(central, static_cast<uint32_t>(e.data.size()));
    // The saturated value sends a reader to the extra field for the real size.
    Put32(central, e.zip64Extra ? 0xFFFFFFFFu : static_cast<uint32_t>(size));
    Put16(central, static_cast<uint32_t>(e.name.size()));
    Put16(central, static_cast<uint32_t>(extra.size()));
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put32(central, 0);
    Put32(central, offset);
    central += e.name;
    central += extra;
  }
  uint64_t centralOffset = out.size();
  out += central;
  uint64_t count = entries.size();
  if (options.zip64End) {
    uint64_t recordOffset = out.size();
    Put32(out, 0x06064b50);
    // Length of the record after this field: 2+2+4+4 bytes and four 8-byte numbers, 44 in all.
    Put64(out, 44);
    Put16(out, 45);
    Put16(out, 45);
    Put32(out, 0);
    Put32(out, 0);
    Put64(out, count);
    Put64(out, count);
    Put64(out, central.size());
    Put64(out, centralOffset);
    Put32(out, 0x07064b50);
    Put32(out, 0);
    Put64(out, recordOffset);
    Put32(out, 1);
  }
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, options.zip64End ? 0xFFFF : static_cast<uint32_t>(count));
  Put16(out, options.zip64End ? 0xFFFF : static_cast<uint32_t>(count));
  Put32(out, options.zip64End ? 0xFFFFFFFFu : static_cast<uint32_t>(central.size()));
  Put32(out, options.zip64End ? 0xFFFFFFFFu : static_cast<uint32_t>(centralOffset));
  Put16(out, static_cast<uint32_t>(options.comment.size()));
  out += options.comment;
  return out;
}

// Finds the first match from the start, so entry names and data must not contain these four bytes.
// Gives npos when there is no such header.
size_t CentralDirectoryOffset(const std::string& archive) {
  return archive.find(std::string("PK\x01\x02", 4));
}
