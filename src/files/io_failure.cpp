#include "files/io_failure.h"

#include <cerrno>
#include <cstring>

namespace vantel::files {

namespace {

// What the user is told first, in Polish; the system's own words follow
// in parentheses for whoever needs them.
const char* polish_text(int err) {
  switch (err) {
    case ENOSPC: return "brak miejsca na dysku";
    case EDQUOT: return "przekroczony przydział miejsca na dysku";
    case EROFS: return "dysk lub folder jest tylko do odczytu";
    case EIO: return "błąd odczytu lub zapisu dysku";
    case EFBIG: return "plik jest za duży dla tego dysku";
    case ENAMETOOLONG: return "za długa nazwa lub ścieżka";
    case EMFILE:
    case ENFILE: return "otwarto zbyt wiele plików naraz";
    case EBUSY:
    case ETXTBSY: return "plik jest zajęty przez inny program";
    case ENOMEM: return "za mało pamięci";
    case ETIMEDOUT: return "dysk nie odpowiada";
    case ENODEV:
    case ENXIO: return "urządzenie jest niedostępne";
    case ESTALE: return "dysk sieciowy przestał odpowiadać";
    case ELOOP: return "na ścieżce jest dowiązanie";
    case EEXIST: return "coś o tej nazwie już istnieje";
    case EISDIR: return "to folder, nie plik";
    case EXDEV: return "nie można przenieść między dyskami";
    case EAGAIN: return "zasób chwilowo niedostępny";
    case EINVAL: return "ten dysk nie obsługuje tej operacji";
    default: return "błąd systemu";
  }
}

}  // namespace

std::string os_error_text(int err) {
  char buf[256];
  // The GNU strerror_r returns the message, which may or may not be `buf`.
  const char* msg = strerror_r(err, buf, sizeof buf);
  return std::string(polish_text(err)) + " (" + msg + ", os error " + std::to_string(err) + ")";
}

FolderError io_failure(int err, std::string_view subject) {
  std::string s(subject);
  switch (err) {
    // A folder on the way that is a file is, to the page, a missing entry:
    // nothing of that name can exist below it.
    case ENOENT:
    case ENOTDIR: return {ErrorKind::not_found, "nie ma: " + s};
    case EACCES:
    case EPERM: return {ErrorKind::not_allowed, "system nie pozwala na dostęp: " + s};
    default: return {ErrorKind::not_readable, s + ": " + os_error_text(err)};
  }
}

}  // namespace vantel::files
