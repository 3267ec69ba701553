/*
 * Turns a broken web runtime into a start-up error in two ways: a check of the helper files on
 * disk, and a GLib log writer that passes a fatal message to the stop function. The writer depends
 * on two globals, the stop function set at installation and a flag raised when start-up ends;
 * after that, messages go straight to GLib's default writer.
 */
#include "host/gtk/runtime_guard.h"

#include <dlfcn.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace vantel::gtk {
namespace {

namespace fs = std::filesystem;

// Atomic because GLib calls the log writer on whichever thread logs.
std::atomic<bool> started{false};
void (*stop_with)(const std::string&) = nullptr;

// The folders a WebKitGTK 4.1 build keeps its helper programs in: beside
// the library (Debian and its derivatives) or under libexec.
std::vector<fs::path> runtime_folders() {
  std::vector<fs::path> out;
  Dl_info info{};
  // dladdr names the library file that holds this function, so the folder follows the loaded copy:
  // /usr/lib/x/libwebkit2gtk-4.1.so.0 gives /usr/lib/x/webkit2gtk-4.1.
  if (dladdr(reinterpret_cast<void*>(&webkit_get_major_version), &info) && info.dli_fname)
    out.push_back(fs::path(info.dli_fname).parent_path() / "webkit2gtk-4.1");
  out.emplace_back("/usr/libexec/webkit2gtk-4.1");
  return out;
}

// "" when `path` is a regular file usable as asked (`mode` for access()),
// else what is wrong with it.
std::string unusable(const fs::path& path, int mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return "brak pliku";
  if (!S_ISREG(st.st_mode)) return "to nie jest zwykły plik";
  if (::access(path.c_str(), mode) != 0) return mode & X_OK ? "nie można go uruchomić" : "nie można go odczytać";
  return {};
}

GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize n_fields, gpointer data) {
  if ((level & G_LOG_LEVEL_ERROR) && !started.load() && stop_with) {
    std::string message = "błąd WebKitGTK";
    // A negative length marks a null-terminated value; otherwise the length is the exact byte
    // count and no terminator may be assumed.
    for (gsize i = 0; i < n_fields; ++i)
      if (std::string_view(fields[i].key) == "MESSAGE" && fields[i].value)
        message = fields[i].length < 0 ? std::string(static_cast<const char*>(fields[i].value))
                                       : std::string(static_cast<const char*>(fields[i].value), fields[i].length);
    // If the stop function returned, the message would still reach the default writer below, and
    // GLib would then end the process.
    stop_with("nie udało się uruchomić aplikacji vantel: silnik stron WebKitGTK nie działa: " + message);
  }
  return g_log_writer_default(level, fields, n_fields, data);
}

}  // namespace

Status<> check_web_runtime() {
  // The first folder that exists decides: a file missing there is an error even if the next folder
  // is complete.
  for (const auto& dir : runtime_folders()) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) continue;
    const std::pair<fs::path, int> parts[] = {
        {dir / "WebKitWebProcess", X_OK},
        {dir / "WebKitNetworkProcess", X_OK},
        {dir / "injected-bundle" / "libwebkit2gtkinjectedbundle.so", R_OK},
    };
    for (const auto& [path, mode] : parts)
      if (std::string why = unusable(path, mode); !why.empty())
        return fail("brakuje części silnika stron WebKitGTK: " + path.string() + " (" + why +
                    "); zainstaluj ponownie pakiet libwebkit2gtk-4.1-0");
    return ok_status();
  }
  // No known folder: the library was built for another layout, and it
  // reports a missing helper itself (caught by the guard below).
  return ok_status();
}

void guard_start_up(void (*stop)(const std::string& message)) {
  // Set before the writer is installed, so that a fatal message cannot find it null. GLib accepts
  // a writer only once per process.
  stop_with = stop;
  g_log_set_writer_func(write_log, nullptr, nullptr);
}

void start_up_done() { started.store(true); }

std::string display_failure_text() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable set to an empty string counts as unset.
  bool has_x11 = x11 && *x11, has_wayland = wayland && *wayland;
  if (!has_x11 && !has_wayland)
    return "brak ekranu: okno programu potrzebuje sesji graficznej, a nie ustawiono ani zmiennej DISPLAY, "
           "ani WAYLAND_DISPLAY";
  std::string named;
  if (has_wayland) named = "WAYLAND_DISPLAY=" + std::string(wayland);
  if (has_x11) named += (named.empty() ? "" : ", ") + std::string("DISPLAY=") + x11;
  return "nie można połączyć się z ekranem (" + named + "): serwer wyświetlania nie odpowiada albo odmówił dostępu";
}

}  // namespace vantel::gtk
