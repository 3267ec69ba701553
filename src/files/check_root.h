// Whether a folder the user picked may become a granted folder: not a
// system folder, not a configuration or secret folder, not the
// application's own data, not a folder "too large" to hand to the chat (the
// home folder, anything above it, a drive's root).
#pragma once
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/folder_error.h"
#include "files/root_layout.h"

namespace vantel::files {

inline constexpr std::string_view kTooBig =
    "Ten folder jest za duży albo systemowy. Wskaż swój folder AI albo nowy, pusty folder.";

// Under the home folder, in this order.
inline constexpr std::array<std::string_view, 2> kCloudStorageFolders{"Library/CloudStorage",
                                                                      "Library/Mobile Documents"};
// A refused folder name and why it is refused.
struct RefusedName {
  std::string_view name;
  std::string_view why;
};

// Refused directly in the home only: elsewhere these names are ordinary
// (the secret names below are refused everywhere, the home included).
inline constexpr std::array<RefusedName, 3> kRefusedHomeFolders{{
    {"Library", "macOS: every program's settings, caches and keychains"},
    {"AppData", "Windows: every program's settings, browser profiles and tokens"},
    {"snap", "each snap program's own home: browser profiles (Firefox, Chromium), mail, tokens"},
}};
// Folders that hold keys, tokens, browser profiles and program settings,
// refused wherever they occur on the path (a backup of a home on a drive
// holds them just the same). The one list of them.
inline constexpr std::array<RefusedName, 25> kSecretFolderNames{{
    {".local", "the keyrings (share/keyrings), program data and tokens"},
    {".cache", "programs' caches, session data of browsers among them"},
    {".config", "program settings: browser profiles (Chrome, Chromium), cloud tool logins, this app's own"},
    {".gnupg", "private keys"},
    {".ssh", "private keys and the hosts they open"},
    {".pki", "certificates and their keys (NSS database)"},
    {".mozilla", "Firefox profiles: saved passwords, cookies"},
    {".thunderbird", "mail profiles with saved passwords"},
    {".password-store", "passwords"},
    {".var", "Flatpak programs' homes: browser profiles, mail"},
    {".kde", "KDE settings and the wallet of passwords"},
    {".aws", "cloud credentials"},
    {".azure", "cloud credentials"},
    {".kube", "cluster credentials and certificates"},
    {".minikube", "cluster certificates and keys"},
    {".docker", "container registry logins"},
    {".terraform.d", "cloud provider tokens"},
    {".gradle", "build repository credentials (gradle.properties)"},
    {".m2", "build repository passwords (settings.xml)"},
    {".cargo", "package registry token (credentials.toml)"},
    {".vagrant.d", "machine keys"},
    {".oci", "cloud API keys"},
    {".gcloud", "cloud credentials"},
    {".bitcoin", "wallet keys"},
    {".electrum", "wallet keys"},
}};
inline constexpr std::array<std::string_view, 4> kWindowsSystemFolders{"C:\\Windows", "C:\\Program Files",
                                                                       "C:\\Program Files (x86)", "C:\\ProgramData"};

// What the rules need to know about the user and the machine.
struct RootRules {
  std::optional<std::string> home;       // the user's home folder
  std::vector<std::string> own_folders;  // the application's data and configuration folders
  SystemLayout layout;
};

// The acceptance rules on an already canonical path, with `rules` holding
// canonical paths too. Pure: the spelling of the paths decides whether the
// Windows or the POSIX rules apply.
FolderStatus judge_root(std::string_view canonical, const RootRules& rules);

// Canonicalises `picked` (links resolved), checks that it is a folder, and
// applies judge_root with the home and own folders of `rules` canonicalised
// (the home rules are skipped when the home cannot be). Returns the
// canonical path.
FolderResult<std::string> check_root(const std::filesystem::path& picked, const RootRules& rules);

}  // namespace vantel::files
