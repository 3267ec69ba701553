#include "files/entry_stamp.h"

#include <cstdio>

namespace vantel::files {

std::string entry_stamp(const struct stat& st) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%llx-%llx-%llx-%lld.%09ld-%lld.%09ld", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino), static_cast<unsigned long long>(st.st_size),
                static_cast<long long>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec),
                static_cast<long long>(st.st_ctim.tv_sec), static_cast<long>(st.st_ctim.tv_nsec));
  return buf;
}

std::uint32_t mtime_sub_ms_ns(const struct stat& st) {
  return static_cast<std::uint32_t>(st.st_mtim.tv_nsec % 1'000'000);
}

}  // namespace vantel::files
