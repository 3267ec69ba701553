#include "commands/downloads_write.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <random>
#include <system_error>

namespace vantel::downloads {
namespace {

std::string system_error_text(int err) { return std::generic_category().message(err); }

struct TempFile {
  std::filesystem::path path;
  int fd = -1;
};

// A hidden name of our own beside the target, created exclusively so that
// nothing that exists is ever opened for writing.
Result<TempFile> create_temp_beside(const std::filesystem::path& folder) {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[20];
    std::snprintf(suffix, sizeof suffix, "%08x%08x", rd(), rd());
    auto path = folder / (".vantel-pobieranie-" + std::string(suffix) + ".part");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) return TempFile{path, fd};
    if (errno != EEXIST) return fail(system_error_text(errno));
  }
  return fail(system_error_text(EEXIST));
}

Status<> write_all(int fd, std::span<const std::uint8_t> content) {
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) return fail(system_error_text(errno));
  return ok_status();
}

// Gives the temporary file the name `target` unless something is there.
// Returns 0 on success, else the errno (EEXIST when the name is taken).
int move_without_replacing(const std::filesystem::path& temp, const std::filesystem::path& target) {
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return err;
  // File systems without no-replace renames: a hard link fails on an
  // existing name just the same, and the temporary name is dropped after.
  if (::linkat(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), 0) != 0) return errno;
  ::unlink(temp.c_str());
  return 0;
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
  bool closed = ::close(temp->fd) == 0;
  if (!written || !closed) {
    std::string why = written ? system_error_text(errno) : written.error();
    ::unlink(temp->path.c_str());
    return fail(why);
  }

  std::optional<FreeName> target = chosen;
  while (target) {
    int err = move_without_replacing(temp->path, target->path);
    if (err == 0) return target->path.filename().string();
    if (err != EEXIST) {
      ::unlink(temp->path.c_str());
      return fail(system_error_text(err));
    }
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
    if (!name.starts_with(".vantel-pobieranie-") || !name.ends_with(".part")) continue;
    std::error_code fe;
    if (!e.is_regular_file(fe) || e.is_symlink(fe)) continue;
    auto written = e.last_write_time(fe);
    if (fe || now - written < std::chrono::seconds(min_age_s)) continue;
    if (std::filesystem::remove(e.path(), fe)) ++removed;
  }
  return removed;
}

}  // namespace vantel::downloads
