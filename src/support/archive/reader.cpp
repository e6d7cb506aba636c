/*
 * Wraps libarchive's reader for one ZIP file. open_zip hands an opened descriptor to a seekable
 * ZIP reader, the entry helpers step through headers, and copy_entry_data with write_all moves
 * each entry's bytes into a descriptor. Errors prefer the reader's text, then its errno, then a
 * fixed message.
 */
#include "support/archive/reader.hpp"

#include <fcntl.h>
#include <locale.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>

namespace support::archive {

namespace fs = std::filesystem;

namespace {

locale_t utf8_ctype() {
  // Made once per process and never freed; when C.UTF-8 is missing it is null and the scope
  // changes nothing.
  static const locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

Utf8CtypeScope::Utf8CtypeScope() {
  // uselocale changes only this thread and returns the previous locale, which the destructor
  // restores.
  if (locale_t loc = utf8_ctype(); loc != static_cast<locale_t>(0)) previous_ = ::uselocale(loc);
}

Utf8CtypeScope::~Utf8CtypeScope() {
  if (previous_ != nullptr) ::uselocale(static_cast<locale_t>(previous_));
}

Error reader_error(::archive* a) {
  const char* text = archive_error_string(a);
  if (text != nullptr && *text != '\0') return Error(text);
  const int code = archive_errno(a);
  return code != 0 ? Error::from_errno(code) : Error("archive read failed");
}

Result<UniqueFd> open_for_reading(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::from_errno(errno);
  return UniqueFd(fd);
}

Result<OpenZip> open_zip(const fs::path& path, std::string_view what) {
  auto fd = open_for_reading(path);
  if (!fd) return std::move(fd).error().context(fmt::format("failed to open {}", path.string()));
  const auto reader_failed = [&] {
    return fmt::format("failed to open {} {}", what, path.string());
  };
  ArchivePtr a(archive_read_new());
  if (!a) return Error("out of memory").context(reader_failed());
  archive_read_support_format_zip_seekable(a.get());
  if (archive_read_open_fd(a.get(), fd->get(), 8192) != ARCHIVE_OK) {
    return reader_error(a.get()).context(reader_failed());
  }
  return OpenZip{std::move(fd).value(), std::move(a)};
}

Result<std::optional<std::string>> next_entry_name(::archive* a, archive_entry*& entry) {
  entry = nullptr;
  const int rc = archive_read_next_header(a, &entry);
  if (rc == ARCHIVE_EOF) return std::optional<std::string>();
  // ARCHIVE_WARN still yields the entry; only worse codes become errors.
  if (rc < ARCHIVE_WARN) return reader_error(a);
  const char* raw = archive_entry_pathname(entry);
  if (raw == nullptr) return reader_error(a);
  return std::optional<std::string>(raw);
}

Status check_entry_opens(::archive* a, archive_entry* entry) {
  if (archive_entry_is_encrypted(entry) == 0) return {};
  // No passphrase is ever given, so reading fails; its message is the reader's own.
  char probe = 0;
  // A one-byte read makes the reader produce its own failure text; if it succeeds anyway, a fixed
  // message is returned.
  if (archive_read_data(a, &probe, 1) < 0) return reader_error(a);
  return Error("the entry is encrypted");
}

Status copy_entry_data(::archive* a, int fd, std::size_t piece) {
  std::vector<char> buf(piece);
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buf.data(), buf.size());
    if (n < 0) return reader_error(a);
    if (n == 0) return {};
    TRY_VOID(write_all(fd, std::string_view(buf.data(), static_cast<std::size_t>(n))));
  }
}

Status write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t w = ::write(fd, p, left);
    if (w < 0) {
      // A write interrupted before writing anything is retried, and a short write continues from
      // where it stopped.
      if (errno == EINTR) continue;
      return Error::from_errno(errno);
    }
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  return {};
}

}  // namespace support::archive
