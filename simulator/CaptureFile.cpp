/*
 * Turns a capture's samples into the bytes of a plain or packed file and back. Writing picks the
 * form from the file's name, encodes everything in memory and then hands it over to be written
 * whole. Reading takes two calls: one loads the bytes, and DecodeCapture then checks them from the
 * outside in, from name tag, header size and version to the lengths, the unpacking and the
 * checksum. Encoder and decoder share no table of the layout, so the order of the writes and the
 * offsets of the reads must change together.
 */
#include "simulator/CaptureFile.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "io/ReadFile.h"
#include "io/WholeFile.h"

namespace sim {
namespace {

// Both tags are 8 bytes with their final NUL and differ only at index 6, 'O' or 'Z'.
constexpr char kPlainMagic[8] = {'T', '4', '1', '7', 'D', 'S', 'O', '\0'};
constexpr char kPackedMagic[8] = {'T', '4', '1', '7', 'D', 'S', 'Z', '\0'};
// The name tag up to the letter that tells the forms apart.
constexpr size_t kCommonMagic = 6;

// Lowest byte first whatever the machine's own order: 0x00000102 is stored as 02 01 00 00.
void Put32(std::vector<unsigned char>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// The caller must have made sure of 4 bytes at p. Each byte is widened before its shift; as a
// plain int, a top byte of 0x80 or more would be shifted into the sign.
uint32_t Get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The inner call yields zlib's starting value; no samples at all give 0.
uint32_t Crc(const unsigned char* data, size_t size) {
  return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), data, static_cast<uInt>(size)));
}

std::string Bytes(size_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

}  // namespace

// The length test keeps name + n - 4 inside the string. Mixed case such as "a.Dsz" gets the plain
// form.
Form FormOfName(const char* name) {
  const size_t n = std::strlen(name);
  return n >= 4 &&
                 (std::strcmp(name + n - 4, ".dsz") == 0 || std::strcmp(name + n - 4, ".DSZ") == 0)
             ? Form::Packed
             : Form::Plain;
}

// The header holds the tag at 0, version at 8, sample length at 12, channels at 16, frequency at
// 20, and CRC at 28, which makes 32 bytes. The packed form adds its compressed size at 32 and
// begins its body at 36. An empty result means that compression failed; success has at least the
// header.
std::vector<unsigned char> EncodeCapture(Form form, const unsigned char* samples, uint32_t length,
                                         int32_t channels, double frequencyHz) {
  std::vector<unsigned char> out(form == Form::Packed ? kPackedMagic : kPlainMagic,
                                 (form == Form::Packed ? kPackedMagic : kPlainMagic) + 8);
  Put32(out, kFormatVersion);
  Put32(out, length);
  Put32(out, static_cast<uint32_t>(channels));
  // The double is stored as its bit pattern, low half first, so that it reads back exactly.
  uint64_t bits = 0;
  std::memcpy(&bits, &frequencyHz, sizeof bits);
  Put32(out, static_cast<uint32_t>(bits));
  Put32(out, static_cast<uint32_t>(bits >> 32));
  // Taken over the samples before packing, so that both forms are checked alike once decoded.
  Put32(out, Crc(samples, length));
  if (form == Form::Plain) {
    out.insert(out.end(), samples, samples + length);
    return out;
  }
  // The worst case for this length, so the buffer cannot be too small. compress2 then sets
  // packedSize to the bytes really used, and only those are appended.
  uLongf packedSize = compressBound(length);
  std::vector<unsigned char> packed(packedSize);
  if (compress2(packed.data(), &packedSize, samples, length, Z_BEST_COMPRESSION) != Z_OK) return {};
  Put32(out, static_cast<uint32_t>(packedSize));
  out.insert(out.end(), packed.begin(), packed.begin() + static_cast<long>(packedSize));
  return out;
}

bool BeginsAsCapture(const std::vector<unsigned char>& bytes) {
  // Leaves the form letter unchecked: "T417DSX" passes here and is refused by DecodeCapture.
  return bytes.size() >= kCommonMagic && std::memcmp(bytes.data(), kPlainMagic, kCommonMagic) == 0;
}

namespace {

// Why bytes that begin with neither form's name tag are refused: a file cut short within the tag
// is truncated; anything else is some other file.
std::string UntaggedProblem(const std::vector<unsigned char>& bytes) {
  const size_t seen = std::min(bytes.size(), kCommonMagic);
  // "T41" alone is a tag cut short, "abc" is a foreign file, and an empty file counts as
  // truncated.
  if (bytes.size() < 8 && (seen == 0 || std::memcmp(bytes.data(), kPlainMagic, seen) == 0))
    return "truncated: " + Bytes(bytes.size()) + ", the header alone has " +
           std::to_string(kHeaderBytes);
  return "not a capture file of the simulator: it does not begin with T417DSO or T417DSZ";
}

// Why a body of `body` bytes is refused where the header says `expected` of `what`.
std::string BodyProblem(size_t body, size_t expected, const char* what) {
  // Called only when the two sizes differ, so the subtraction further down gives at least 1.
  if (body < expected)
    return "truncated: " + Bytes(body) + " of " + what + ", the header says " +
           std::to_string(expected);
  return "corrupted: " + Bytes(body - expected) + " after the samples";
}

// The samples of a packed file, unpacked from its body.
bool UnpackSamples(const unsigned char* body, uint32_t packedSize, uint32_t length,
                   Capture& capture, std::string& problem) {
  capture.samples.assign(length, 0);
  uLongf unpacked = length;
  // zlib writes at most `unpacked` bytes. A stream holding more ends in an error, while one
  // holding less succeeds with a smaller count, hence the comparison as well as the status.
  const int status = uncompress(capture.samples.data(), &unpacked, body, packedSize);
  if (status == Z_OK && unpacked == length) return true;
  problem = "corrupted: the compressed samples do not unpack to " + Bytes(length) +
            (status != Z_OK ? std::string(" (zlib: ") + zError(status) + ")" : "");
  return false;
}

}  // namespace

// On failure `capture` may already be partly filled, so its fields count only when this returns
// true.
bool DecodeCapture(const std::vector<unsigned char>& bytes, Capture& capture,
                   std::string& problem) {
  const bool plain = bytes.size() >= 8 && std::memcmp(bytes.data(), kPlainMagic, 8) == 0;
  const bool packed = bytes.size() >= 8 && std::memcmp(bytes.data(), kPackedMagic, 8) == 0;
  if (!plain && !packed) {
    problem = UntaggedProblem(bytes);
    return false;
  }
  capture.form = bytes[6] == 'Z' ? Form::Packed : Form::Plain;
  const size_t header = kHeaderBytes + (capture.form == Form::Packed ? 4 : 0);
  if (bytes.size() < header) {
    problem =
        "truncated: " + Bytes(bytes.size()) + ", the header alone has " + std::to_string(header);
    return false;
  }
  const unsigned char* p = bytes.data();
  capture.version = Get32(p + 8);
  // Checked before the remaining fields, whose places are known for this version only.
  if (capture.version != kFormatVersion) {
    problem = "format version " + std::to_string(capture.version) + "; this tool reads version " +
              std::to_string(kFormatVersion);
    return false;
  }
  const uint32_t length = Get32(p + 12);
  capture.channels = static_cast<int32_t>(Get32(p + 16));
  const uint64_t bits = Get32(p + 20) | static_cast<uint64_t>(Get32(p + 24)) << 32;
  std::memcpy(&capture.frequencyHz, &bits, sizeof bits);
  capture.crc = Get32(p + 28);
  // Must come before the samples are allocated, as the length is whatever the file claims.
  if (length > kMostSamples) {
    problem = "corrupted: the header claims " + Bytes(length) + " of samples";
    return false;
  }
  const size_t body = bytes.size() - header;
  // The packed size at offset 32 can be read because the header check above asked for 36 bytes in
  // this form. That check also keeps the subtraction for `body` from wrapping.
  const size_t expected = capture.form == Form::Plain ? length : Get32(p + 32);
  if (body != expected) {
    problem =
        BodyProblem(body, expected, capture.form == Form::Plain ? "samples" : "compressed samples");
    return false;
  }
  if (capture.form == Form::Plain)
    capture.samples.assign(p + header, p + header + length);
  else if (!UnpackSamples(p + header, static_cast<uint32_t>(expected), length, capture, problem))
    return false;
  // Compared last, as it needs the unpacked samples. It covers them alone, not the header's
  // fields.
  const uint32_t crc = Crc(capture.samples.data(), capture.samples.size());
  if (crc != capture.crc) {
    char text[96];
    std::snprintf(text, sizeof text, "corrupted: the samples' CRC-32 is %08X, the header says %08X",
                  crc, capture.crc);
    problem = text;
    return false;
  }
  return true;
}

io::Result<std::vector<unsigned char>> ReadCaptureFileBytes(const char* name) {
  return io::ReadWholeFile(name, kMostFileBytes);
}

io::Status WriteCaptureFile(const char* name, const unsigned char* samples, uint32_t length,
                            int32_t channels, double frequencyHz) {
  // No reader would take it back.
  if (length > kMostSamples)
    return io::Status::Failure("more than " + std::to_string(kMostSamples) + " sample bytes");
  const std::vector<unsigned char> bytes =
      EncodeCapture(FormOfName(name), samples, length, channels, frequencyHz);
  // Even a capture without samples encodes to 32 bytes or more, so empty can only mean that
  // compression failed.
  if (bytes.empty()) return io::Status::Failure("the samples could not be compressed");
  // The view carries its length, so the zero bytes in the tag and samples do not end the text
  // early.
  return io::WriteWholeFile(
             name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))
      .status;
}

}  // namespace sim
