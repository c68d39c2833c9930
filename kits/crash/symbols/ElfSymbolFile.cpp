/*
 * Reads a 64-bit little-endian ELF file, from a path or from memory, and keeps what symbolication
 * needs: the GNU build-id, a base address from the first loadable segment, a .gnu_debuglink name
 * and CRC, and a sorted table of function symbols. read and parse both wrap their input in a
 * Reader that refuses any range outside it, then share one parser, parseWith. parseWith walks
 * program headers, then section headers, then one symbol table, and all data it keeps is copied
 * into strings. lookup searches the sorted symbols for the function that contains an address.
 */
#include "kits/crash/symbols/ElfSymbolFile.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tw {

// Bounded reads from a file descriptor or from memory: a range that does not lie wholly inside
// the input is refused, so no offset from the file is ever followed unchecked.
class ElfSymbolFile::Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes), size_(bytes.size()) {}
  // With a descriptor, bytes are fetched by pread on demand, and the size comes from the caller.
  Reader(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

  std::uint64_t size() const { return size_; }
  bool contains(std::uint64_t offset, std::uint64_t length) const {
    // Testing offset first and then comparing length with size - offset means a huge offset plus
    // length cannot wrap around and pass.
    return offset <= size_ && length <= size_ - offset;
  }
  bool read(std::uint64_t offset, std::uint64_t length, void* dest) const {
    if (!contains(offset, length)) return false;
    if (fd_ < 0) {
      if (length > 0) std::memcpy(dest, bytes_.data() + offset, length);
      return true;
    }
    auto* out = static_cast<char*>(dest);
    for (std::uint64_t done = 0; done < length;) {
      // pread leaves the file position alone and may return less than asked, so the loop resumes
      // where it stopped; EINTR is retried.
      const ssize_t n = pread(fd_, out + done, length - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;  // cut under us, or an I/O error
      done += static_cast<std::uint64_t>(n);
    }
    return true;
  }
  bool readBytes(std::uint64_t offset, std::uint64_t length, std::string* out) const {
    // The range is checked before resize, so a bogus length from the file never allocates a huge
    // string.
    if (!contains(offset, length)) return false;
    out->resize(length);
    return read(offset, length, out->data());
  }

 private:
  std::span<const std::uint8_t> bytes_;
  // -1 marks a reader over memory.
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

namespace {

using Result = Expected<std::shared_ptr<const ElfSymbolFile>>;

// Caps on counts and sizes taken from the file, limiting what a damaged header can make the parser
// read or allocate.
constexpr std::uint64_t kMaxPhnum = 4096;
constexpr std::uint64_t kMaxNoteBytes = 1 << 20;

// Two lowercase digits per byte, high nibble first: bytes 0x1f, 0xa0 give "1fa0".
std::string hex(const std::uint8_t* bytes, std::size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// The GNU build-id among the notes of one section or segment, or empty.
std::string buildIdFromNotes(const std::string& notes) {
  std::size_t off = 0;
  while (off + sizeof(Elf64_Nhdr) <= notes.size()) {
    Elf64_Nhdr note;
    std::memcpy(&note, notes.data() + off, sizeof note);
    const std::uint64_t nameAt = off + sizeof note;
    // Name and descriptor are each padded to 4 bytes: a 4-byte name puts the descriptor 12 + 4 =
    // 16 bytes past the note's start.
    const std::uint64_t descAt = nameAt + ((std::uint64_t{note.n_namesz} + 3) & ~std::uint64_t{3});
    const std::uint64_t next = descAt + ((std::uint64_t{note.n_descsz} + 3) & ~std::uint64_t{3});
    // Stops at the first note whose descriptor runs past the end; a padded next offset beyond the
    // size simply ends the loop.
    if (descAt > notes.size() || note.n_descsz > notes.size() - descAt) break;
    // A descriptor of 1 to 64 bytes bounds the result to 128 hex characters.
    if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
        std::memcmp(notes.data() + nameAt, "GNU", 4) == 0 && note.n_descsz > 0 &&
        note.n_descsz <= 64) {
      return hex(reinterpret_cast<const std::uint8_t*>(notes.data()) + descAt, note.n_descsz);
    }
    off = next;
  }
  return {};
}

std::uint8_t rankOf(unsigned char info) {
  // Global binds rank 0, weak ones 1 and all others 2; the lower rank wins among aliases.
  switch (ELF64_ST_BIND(info)) {
    case STB_GLOBAL:
      return 0;
    case STB_WEAK:
      return 1;
    default:
      return 2;
  }
}

}  // namespace

Result ElfSymbolFile::read(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a FIFO: no wait
  if (fd < 0) return Result::failure(path + ": " + std::strerror(errno));
  struct stat st {};
  // Refuses directories, devices and FIFOs, leaving only files whose st_size is their length.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return Result::failure(path + ": not a regular file");
  }
  Reader reader(fd, static_cast<std::uint64_t>(st.st_size));
  Result result = parseWith(reader);
  close(fd);
  // Errors from the parser are prefixed with the path.
  if (!result) return Result::failure(path + ": " + result.error());
  return result;
}

Result ElfSymbolFile::parse(std::span<const std::uint8_t> bytes) {
  // Everything kept is copied out of bytes, so the caller may free the buffer after this returns.
  Reader reader(bytes);
  return parseWith(reader);
}

Result ElfSymbolFile::parseWith(Reader& reader) {
  Elf64_Ehdr eh;
  if (!reader.read(0, sizeof eh, &eh)) return Result::failure("too short for an ELF header");
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) return Result::failure("not an ELF file");
  if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB) {
    return Result::failure("not a 64-bit little-endian ELF file");
  }
  auto file = std::make_shared<ElfSymbolFile>();

  // Section 0 carries the real counts when they do not fit the header's fields.
  Elf64_Shdr first{};
  const bool haveSections = eh.e_shoff != 0;
  if (haveSections) {
    // An entry larger than the struct is allowed (its extra bytes are skipped), but a smaller one
    // is refused.
    if (eh.e_shentsize < sizeof(Elf64_Shdr)) return Result::failure("bad section header size");
    if (!reader.read(eh.e_shoff, sizeof first, &first)) {
      return Result::failure("section headers lie outside the file");
    }
  }
  std::uint64_t phnum = eh.e_phnum;
  // PN_XNUM means the real program header count sits in section 0's sh_info.
  if (phnum == PN_XNUM && haveSections) phnum = first.sh_info;
  // Program headers are optional: a bad entry size or a count over kMaxPhnum skips them instead of
  // failing.
  if (phnum > 0 && eh.e_phentsize >= sizeof(Elf64_Phdr) && phnum <= kMaxPhnum) {
    std::string notes;
    for (std::uint64_t i = 0; i < phnum; ++i) {
      Elf64_Phdr ph;
      if (!reader.read(eh.e_phoff + i * eh.e_phentsize, sizeof ph, &ph)) {
        return Result::failure("program headers lie outside the file");
      }
      // Only the first PT_LOAD sets the base, p_vaddr - p_offset; for example, vaddr 0x400000 at
      // offset 0x1000 gives 0x3ff000.
      if (ph.p_type == PT_LOAD && !file->hasLoad_) {
        file->hasLoad_ = true;
        file->baseVirtualAddress_ = ph.p_vaddr - ph.p_offset;
      } else if (ph.p_type == PT_NOTE && file->buildId_.empty() && ph.p_filesz <= kMaxNoteBytes &&
                 reader.readBytes(ph.p_offset, ph.p_filesz, &notes)) {
        file->buildId_ = buildIdFromNotes(notes);
      }
    }
  }
  if (!haveSections) {
    // Sections stripped away: the build-id may still come from a note segment, but no symbols.
    return std::shared_ptr<const ElfSymbolFile>(std::move(file));
  }

  // A zero e_shnum moves the count to section 0's sh_size, and SHN_XINDEX moves the names' index
  // to sh_link.
  std::uint64_t shnum = eh.e_shnum != 0 ? eh.e_shnum : first.sh_size;
  std::uint64_t shstrndx = eh.e_shstrndx == SHN_XINDEX ? first.sh_link : eh.e_shstrndx;
  // The division test comes first, so shnum * e_shentsize cannot overflow, and the vector below is
  // bounded by the file's size.
  if (shnum > reader.size() / eh.e_shentsize ||
      !reader.contains(eh.e_shoff, shnum * eh.e_shentsize)) {
    return Result::failure("section headers lie outside the file");
  }
  std::vector<Elf64_Shdr> sections(shnum);
  for (std::uint64_t i = 0; i < shnum; ++i) {
    if (!reader.read(eh.e_shoff + i * eh.e_shentsize, sizeof(Elf64_Shdr), &sections[i])) {
      return Result::failure("section headers lie outside the file");
    }
  }
  std::string sectionNames;
  // Names are optional: without a string table every name is empty, but a table lying outside the
  // file fails the parse.
  if (shstrndx < shnum && sections[shstrndx].sh_type == SHT_STRTAB &&
      !reader.readBytes(sections[shstrndx].sh_offset, sections[shstrndx].sh_size, &sectionNames)) {
    return Result::failure("section names lie outside the file");
  }
  auto nameOf = [&](const Elf64_Shdr& s) -> std::string_view {
    // A std::string ends in a NUL of its own, so a name missing its terminator stops there.
    if (s.sh_name >= sectionNames.size()) return {};
    return std::string_view(sectionNames.c_str() + s.sh_name);
  };

  const Elf64_Shdr* symtab = nullptr;
  const Elf64_Shdr* dynsym = nullptr;
  for (const auto& s : sections) {
    // The first table of each kind wins.
    if (s.sh_type == SHT_SYMTAB && symtab == nullptr) symtab = &s;
    if (s.sh_type == SHT_DYNSYM && dynsym == nullptr) dynsym = &s;
    // Note sections are read only while no build-id has been found, including from the segments
    // above.
    if (s.sh_type == SHT_NOTE && file->buildId_.empty() && s.sh_size <= kMaxNoteBytes) {
      std::string notes;
      if (reader.readBytes(s.sh_offset, s.sh_size, &notes))
        file->buildId_ = buildIdFromNotes(notes);
    }
    // The section holds a NUL-terminated file name, padding to a multiple of 4, then a 4-byte CRC.
    if (s.sh_type == SHT_PROGBITS && nameOf(s) == ".gnu_debuglink" && s.sh_size <= 4096) {
      std::string link;
      if (!reader.readBytes(s.sh_offset, s.sh_size, &link)) {
        return Result::failure(".gnu_debuglink lies outside the file");
      }
      const std::size_t nul = link.find('\0');
      // The CRC offset is the name's end rounded up to 4: a name of 7 bytes has its NUL at 7 and
      // gives (7 + 4) & ~3 = 8.
      const std::size_t crcAt = (nul + 4) & ~std::size_t{3};
      // Kept only for a non-empty name with no '/' and room for the whole CRC.
      if (nul != std::string::npos && nul > 0 && crcAt + 4 <= link.size() &&
          link.find('/') > nul) {  // the CRC after the name may hold any byte
        DebugLink debugLink{link.substr(0, nul), 0};
        std::memcpy(&debugLink.crc, link.data() + crcAt, 4);
        file->debugLink_ = std::move(debugLink);
      }
    }
  }

  // The full table is preferred over the dynamic one, and fullTable_ records which table was used.
  const Elf64_Shdr* table = symtab != nullptr ? symtab : dynsym;
  // With no symbol table, the file is still returned with its build-id and base address.
  if (table == nullptr) return std::shared_ptr<const ElfSymbolFile>(std::move(file));
  file->fullTable_ = table == symtab;
  if (table->sh_link >= shnum || sections[table->sh_link].sh_type != SHT_STRTAB) {
    return Result::failure("symbol table without a string table");
  }
  if (table->sh_entsize != sizeof(Elf64_Sym)) return Result::failure("bad symbol entry size");
  const Elf64_Shdr& strings = sections[table->sh_link];
  if (!reader.readBytes(strings.sh_offset, strings.sh_size, &file->names_)) {
    return Result::failure("symbol names lie outside the file");
  }
  std::string raw;
  if (!reader.readBytes(table->sh_offset, table->sh_size, &raw)) {
    return Result::failure("symbol table lies outside the file");
  }
  // A trailing partial entry is ignored.
  const std::size_t count = raw.size() / sizeof(Elf64_Sym);
  file->symbols_.reserve(count);
  const auto& names = file->names_;
  for (std::size_t i = 0; i < count; ++i) {
    Elf64_Sym sym;
    std::memcpy(&sym, raw.data() + i * sizeof sym, sizeof sym);
    const unsigned type = ELF64_ST_TYPE(sym.st_info);
    // Only defined functions, indirect ones included, with a nonzero address and a non-empty name
    // inside the string table are kept.
    if ((type != STT_FUNC && type != STT_GNU_IFUNC) || sym.st_shndx == SHN_UNDEF ||
        sym.st_value == 0 || sym.st_name == 0 || sym.st_name >= names.size() ||
        names[sym.st_name] == '\0') {
      continue;
    }
    // Among aliases of one binding, the name with the fewest leading underscores reads best
    // ("clone3" over "__GI___clone3").
    std::size_t underscores = 0;
    while (names[sym.st_name + underscores] == '_' && underscores < 15) ++underscores;
    // rank = binding * 16 + underscores: a global "clone3" ranks 0, a global "__GI___clone3" ranks
    // 2, and a weak "clone3" ranks 16.
    const auto rank =
        static_cast<std::uint8_t>(std::size_t{rankOf(sym.st_info)} * 16 + underscores);
    file->symbols_.push_back({sym.st_value, sym.st_size, sym.st_name, rank});
  }
  auto& symbols = file->symbols_;
  // Sorting by address, then by rank, puts the best alias first at each address.
  std::sort(symbols.begin(), symbols.end(), [](const Symbol& a, const Symbol& b) {
    return a.start != b.start ? a.start < b.start : a.rank < b.rank;
  });
  // One entry per address: the best-ranked alias, with the largest size any alias gives.
  std::size_t kept = 0;
  // Compacts in place; kept never passes i, so no entry is overwritten before it has been read.
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    if (kept > 0 && symbols[kept - 1].start == symbols[i].start) {
      symbols[kept - 1].size = std::max(symbols[kept - 1].size, symbols[i].size);
      continue;
    }
    symbols[kept++] = symbols[i];
  }
  symbols.resize(kept);
  return std::shared_ptr<const ElfSymbolFile>(std::move(file));
}

std::optional<ElfSymbolFile::Match> ElfSymbolFile::lookup(std::uint64_t address) const {
  // upper_bound finds the first symbol starting above the address, so stepping back visits those
  // at or below it, nearest first.
  auto it = std::upper_bound(symbols_.begin(), symbols_.end(), address,
                             [](std::uint64_t a, const Symbol& s) { return a < s.start; });
  // A few steps back cover a function nested in a larger one's range (cold parts, aliases).
  for (int steps = 0; it != symbols_.begin() && steps < 16; ++steps) {
    --it;
    // A zero-size symbol matches only its exact start; otherwise start 0x1000 with size 0x20
    // covers 0x1000 to 0x101f, and start never exceeds address here.
    const bool inside = it->size == 0 ? address == it->start : address - it->start < it->size;
    // The name is a view into names_ that ends at its NUL, valid as long as this object lives.
    if (inside) return Match{std::string_view(names_.data() + it->nameOffset), it->start};
  }
  // The search gives up after 16 earlier symbols, or when none lies at or below the address.
  return std::nullopt;
}

}  // namespace tw
