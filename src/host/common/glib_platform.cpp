/*
 * Connects a Platform to GLib and GIO: folder paths are read once when it is filled, while the
 * Downloads lookup, URI opener and proxy query are installed to run on demand. Those three turn
 * GLib's null or error results into an empty optional, a failed Status or an empty string. Filling
 * also changes allocator settings for the whole process.
 */
#include "host/common/glib_platform.h"

#include <gio/gio.h>

#include "host/common/inotify_watch.h"
#include "host/common/memory_policy.h"

namespace vantel::host {

std::optional<std::filesystem::path> downloads_folder() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (!dir || !*dir) return std::nullopt;
  return std::filesystem::path(dir);
}

Status<> open_with_system(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return ok_status();
  std::string gio_error = error ? error->message : "no handler";
  // Also resets the pointer to null, which g_spawn_async needs before it can report an error of
  // its own.
  g_clear_error(&error);

  // GIO's own table may be empty on a bare desktop where xdg-open still works.
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(uri.c_str()), nullptr};
  if (g_spawn_async(nullptr, argv, nullptr,
                    GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                    nullptr, nullptr, &error))
    return ok_status();
  std::string spawn_error = error ? error->message : "xdg-open";
  g_clear_error(&error);
  return fail(gio_error + "; " + spawn_error);
}

std::string desktop_proxy_for(const std::string& url) {
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  if (!resolver) return "";
  GError* error = nullptr;
  gchar** proxies = g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &error);
  // A failed lookup is not reported: it leaves no list, so it ends as a direct connection.
  g_clear_error(&error);
  if (!proxies) return "";
  // Only the first proxy offered is used; an empty list counts as direct.
  std::string proxy = proxies[0] ? proxies[0] : "direct://";
  g_strfreev(proxies);
  if (proxy.rfind("direct://", 0) == 0) return "";
  // GIO names a SOCKS proxy of unknown version "socks://"; curl wants one.
  if (proxy.rfind("socks://", 0) == 0) proxy = "socks5h://" + proxy.substr(8);
  return proxy;
}

void fill_glib_platform(Platform& p) {
  p.roaming_data_dir = g_get_user_config_dir();
  p.local_data_dir = g_get_user_data_dir();
  p.home_dir = g_get_home_dir();
  p.downloads_dir = downloads_folder;
  p.open_uri = open_with_system;
  p.system_proxy = desktop_proxy_for;
  p.watch_folder = [](WatchScope scope, WatchEvents events) {
    return watch_with_inotify(std::move(scope), std::move(events));
  };
  set_memory_policy();
  p.release_memory = release_free_memory;
}

}  // namespace vantel::host
