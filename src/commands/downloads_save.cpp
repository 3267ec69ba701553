/*
 * Takes a page's Base64 download through decoding, folder choice and naming, then hands it to
 * write_new_download.
 */
#include "commands/downloads_save.h"

#include <system_error>

#include "commands/downloads_name.h"
#include "commands/downloads_write.h"
#include "util/base64.h"

namespace vantel::downloads {

Result<std::filesystem::path> downloads_folder(const Platform& platform) {
  if (platform.downloads_dir) {
    // A missing callback, a failed call and an empty path all lead to the home folder fallback
    // below.
    if (auto dir = platform.downloads_dir(); dir && !dir->empty()) return *dir;
  }
  if (platform.home_dir.empty()) return fail("nie można ustalić folderu Pobrane");
  auto dir = platform.home_dir / "Downloads";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  return dir;
}

Result<std::string> save_download(const Platform& platform, std::string_view name, std::string_view b64) {
  // Content is checked before the folder is looked up, so a rejected download does not create
  // ~/Downloads.
  auto content = base64::decode(b64);
  if (!content) return fail("zła treść pliku");
  if (content->size() > kMaxDownloadBytes) return fail("plik jest za duży");

  auto folder = downloads_folder(platform);
  if (!folder) return fail(folder.error());

  std::string cleaned = clean_download_name(name);
  // This name is only a first choice; write_new_download moves on if it gets taken meanwhile.
  auto free = free_download_path(*folder, cleaned);
  if (!free) return fail(no_free_name_message(cleaned));
  return write_new_download(*folder, cleaned, *free, *content);
}

}  // namespace vantel::downloads
