/*
 * Writes a download under a temporary name, flushes it, and only then renames it to its final name
 * without replacing anything. A name taken in between sends the rename loop on to the next free
 * variant, and failures after the temporary file is created unlink it. Files left by an
 * interrupted run are collected separately by remove_partial_downloads.
 */
#include "commands/downloads_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "files/durable_write.h"
#include "files/random_id.h"
#include "files/temp_name.h"

namespace vantel::downloads {
namespace {

std::string system_error_text(int err) { return std::generic_category().message(err); }

struct TempFile {
  std::filesystem::path path;
  int fd = -1;
};

// A hidden name of our own beside the target, named as the folder writes
// name theirs and created exclusively, so that nothing that exists is ever
// opened for writing. The stem is fixed and short: the Downloads folder's
// file system may allow shorter names than the usual 255 bytes.
Result<TempFile> create_temp_beside(const std::filesystem::path& folder) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto id = files::random_uuid_hex();
    if (!id) return fail(system_error_text(id.error()));
    auto path = folder / files::temp_name("pobieranie", *id);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) return TempFile{path, fd};
    // Only a name collision is worth another random id; other errors, such as a missing folder,
    // would just repeat.
    if (errno != EEXIST) return fail(system_error_text(errno));
  }
  return fail(system_error_text(EEXIST));
}

Status<> write_all(int fd, std::span<const std::uint8_t> content) {
  int err = files::write_all(fd, content);
  // Flushed before the rename, so the final name is not given to data the device has yet to
  // receive.
  if (err == 0) err = files::flush_to_device(fd);
  if (err != 0) return fail(system_error_text(err));
  return ok_status();
}

}  // namespace

std::string no_free_name_message(std::string_view name) {
  return "W folderze Pobrane nie ma już wolnej nazwy dla pliku „" + std::string(name) + "”.";
}

Result<std::string> write_new_download(const std::filesystem::path& folder, std::string_view name,
                                       const FreeName& chosen, std::span<const std::uint8_t> content) {
  auto temp = create_temp_beside(folder);
  if (!temp) return fail(temp.error());

  auto written = write_all(temp->fd, content);
  // Closed on both paths so the descriptor never leaks; a failed close counts as a failed write,
  // as it can report a late write error.
  bool closed = ::close(temp->fd) == 0;
  if (!written || !closed) {
    // errno belongs to close only when the write succeeded, and it is read before unlink can
    // overwrite it.
    std::string why = written ? system_error_text(errno) : written.error();
    ::unlink(temp->path.c_str());
    return fail(why);
  }

  std::optional<FreeName> target = chosen;
  while (target) {
    int err = files::rename_no_replace(temp->path, target->path);
    if (err == 0) return target->path.filename().string();
    if (err != EEXIST) {
      ::unlink(temp->path.c_str());
      return fail(system_error_text(err));
    }
    // Continues after the number just lost: if "a.txt" (0) was taken, the search resumes at "a
    // (1).txt". It yields nothing past the last variant, which ends the loop.
    target = free_download_path(folder, name, target->number + 1);
  }
  ::unlink(temp->path.c_str());
  return fail(no_free_name_message(name));
}

int remove_partial_downloads(const std::filesystem::path& folder, std::int64_t min_age_s) {
  std::error_code ec;
  int removed = 0;
  const auto now = std::filesystem::file_time_type::clock::now();
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    // Both ends must agree with the names files::temp_name makes from "pobieranie", or leftovers
    // would stay.
    if (!name.starts_with(".vantel-pobieranie-") || !name.ends_with(".part")) continue;
    std::error_code fe;
    // is_regular_file follows links, so links are excluded by a check of their own.
    if (!e.is_regular_file(fe) || e.is_symlink(fe)) continue;
    auto written = e.last_write_time(fe);
    // A file whose time cannot be read is kept, as is one younger than the limit: at 600, one
    // written 599 seconds ago stays.
    if (fe || now - written < std::chrono::seconds(min_age_s)) continue;
    if (std::filesystem::remove(e.path(), fe)) ++removed;
  }
  return removed;
}

}  // namespace vantel::downloads
