/*
 * Reads a library whole, hashes it and looks in its ELF headers for the names it carries, then
 * turns the result into a report's properties and text. Identify gives the bytes of one read to
 * both the hash and ElfNames, which walks the program headers and sends dynamic segments to
 * SonameOf and note segments to BuildIdOf. A header that leads outside the bytes yields an empty
 * name, not an error.
 */
#include "check/Identity.h"

#include <elf.h>
#include <limits.h>
#include <stdlib.h>

#include <cstring>

#include "io/ReadFile.h"
#include "io/Sha256.h"
#include "report/Text.h"
#include "trace/TraceFormat.h"

namespace check {
namespace {

// A library is read whole to be named; larger than this it is named by its size alone.
constexpr size_t kLargestLibrary = size_t{1} << 30U;

// A record of type T at `offset` of the bytes, when all of it lies inside them.
template <typename T>
bool At(std::string_view bytes, uint64_t offset, T& record) {
  // Subtracting from the size instead of adding to the offset keeps a huge offset from wrapping
  // past the test: of 100 bytes, a 64-byte header fits at 36 but not at 37.
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
  // Copied out because the offset need not be aligned for T.
  std::memcpy(&record, bytes.data() + offset, sizeof(T));
  return true;
}

// The file offset of virtual address `address`, through the loadable segment holding it.
bool OffsetOf(std::string_view bytes, const Elf64_Ehdr& header, uint64_t address,
              uint64_t& offset) {
  for (uint64_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    if (!At(bytes, header.e_phoff + i * sizeof segment, segment)) return false;
    // Bounded by the size in the file, since memory beyond it has no bytes here: with p_vaddr
    // 0x2000, p_offset 0x1000 and p_filesz 0x500, address 0x2010 is at 0x1010 and 0x2500 is not
    // held.
    if (segment.p_type == PT_LOAD && address >= segment.p_vaddr &&
        address - segment.p_vaddr < segment.p_filesz) {
      offset = segment.p_offset + (address - segment.p_vaddr);
      return true;
    }
  }
  return false;
}

// The zero-terminated text at `offset`, when it ends inside the bytes and within 4 KiB.
std::string TextAt(std::string_view bytes, uint64_t offset) {
  if (offset >= bytes.size()) return {};
  const std::string_view rest = bytes.substr(offset, 4096);
  const size_t end = rest.find('\0');
  return end == std::string_view::npos ? std::string() : std::string(rest.substr(0, end));
}

// DT_STRTAB gives the string table's virtual address and DT_SONAME an offset into that table; they
// may come in either order, so both are collected before they are joined.
std::string SonameOf(std::string_view bytes, const Elf64_Ehdr& header, const Elf64_Phdr& dynamic) {
  uint64_t strtab = 0, soname = 0;
  bool haveTable = false, haveName = false;
  for (uint64_t at = 0; at + sizeof(Elf64_Dyn) <= dynamic.p_filesz; at += sizeof(Elf64_Dyn)) {
    Elf64_Dyn entry{};
    if (!At(bytes, dynamic.p_offset + at, entry) || entry.d_tag == DT_NULL) break;
    if (entry.d_tag == DT_STRTAB) strtab = entry.d_un.d_ptr, haveTable = true;
    if (entry.d_tag == DT_SONAME) soname = entry.d_un.d_val, haveName = true;
  }
  uint64_t table = 0;
  if (!haveTable || !haveName || !OffsetOf(bytes, header, strtab, table) ||
      soname > UINT64_MAX - table)
    return {};
  return TextAt(bytes, table + soname);
}

std::string BuildIdOf(std::string_view bytes, const Elf64_Phdr& notes) {
  const auto aligned = [](uint64_t n) { return (n + 3U) & ~uint64_t{3}; };
  for (uint64_t at = 0; at + sizeof(Elf64_Nhdr) <= notes.p_filesz;) {
    Elf64_Nhdr note{};
    if (!At(bytes, notes.p_offset + at, note)) return {};
    const uint64_t name = notes.p_offset + at + sizeof note;
    const uint64_t desc = name + aligned(note.n_namesz);
    // Passing this also means that a four-byte name lies inside the bytes, so the substr below
    // cannot throw.
    if (desc < name || desc > bytes.size() || note.n_descsz > bytes.size() - desc) return {};
    // Note types are numbered per owner, so the owner's name must match too; its length is given
    // because the zero is part of it.
    if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
        bytes.substr(name, 4) == std::string_view("GNU\0", 4)) {
      std::string hex;
      trace::AppendBytes(hex, reinterpret_cast<const unsigned char*>(bytes.data() + desc),
                         static_cast<int>(note.n_descsz));
      return hex;
    }
    // Back to an offset within the segment: a 4-byte name and a 20-byte descriptor after the
    // 12-byte header move on by 36.
    at = desc + aligned(note.n_descsz) - notes.p_offset;
  }
  return {};
}

}  // namespace

void ElfNames(std::string_view bytes, std::string& soname, std::string& buildId) {
  soname.clear();
  buildId.clear();
  Elf64_Ehdr header{};
  if (!At(bytes, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
      header.e_phentsize != sizeof(Elf64_Phdr))
    return;
  for (uint64_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    if (!At(bytes, header.e_phoff + i * sizeof segment, segment)) return;
    // Skips only this segment; the helpers add offsets to p_offset and count on it lying inside
    // the bytes.
    if (segment.p_offset > bytes.size() || segment.p_filesz > bytes.size() - segment.p_offset)
      continue;
    // The first segment that yields a name wins; one that yields none leaves the next to be tried.
    if (segment.p_type == PT_DYNAMIC && soname.empty()) soname = SonameOf(bytes, header, segment);
    if (segment.p_type == PT_NOTE && buildId.empty()) buildId = BuildIdOf(bytes, segment);
  }
}

LibraryIdentity Identify(const std::string& path) {
  LibraryIdentity identity;
  char absolute[PATH_MAX];
  identity.path = realpath(path.c_str(), absolute) != nullptr ? absolute : path;
  const auto read = io::ReadWholeFile(identity.path.c_str(), kLargestLibrary);
  if (!read) {
    identity.problem = read.Problem();
    return identity;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(read->data()), read->size());
  identity.size = bytes.size();
  identity.sha256 = io::Sha256Hex(bytes);
  ElfNames(bytes, identity.soname, identity.buildId);
  return identity;
}

report::Properties IdentityProperties(const LibraryIdentity& identity) {
  const auto orNone = [](const std::string& value) { return value.empty() ? "none" : value; };
  report::Properties properties = {{"library", identity.path}};
  // An unread library gets its path and the reason alone; MergeShards refuses a report without
  // library.sha256.
  if (!identity.problem.empty()) {
    properties.emplace_back("library.unread", identity.problem);
    return properties;
  }
  properties.emplace_back("library.size", std::to_string(identity.size) + " bytes");
  properties.emplace_back("library.sha256", identity.sha256);
  properties.emplace_back("library.soname", orNone(identity.soname));
  properties.emplace_back("library.build-id", orNone(identity.buildId));
  return properties;
}

std::string HeadText(const report::Properties& properties) {
  std::string text;
  for (const auto& [name, value] : properties)
    text += name + ": " + report::ShownText(value) + "\n";
  return text + "\n";
}

}  // namespace check
