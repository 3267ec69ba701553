// Whether a file system's times can vouch for its files' content. Local
// Linux file systems with nanosecond times move a file's times on every
// write once the system clock has ticked; FAT keeps modification times to
// 2 seconds, exFAT's are set by the drive's own rules, network file systems
// take them from another machine's clock, and a FUSE file system reports
// whatever its program says. On those, a stamp never proves a file unchanged.
#pragma once
#include <sys/types.h>

namespace vantel::files {

// By the device number of a stat: looked up once per device in the
// system's mount table.
bool has_coarse_times(dev_t dev);

// The file system type names (as the mount table gives them) counted as
// coarse; exposed for the tests.
bool is_coarse_type(const char* type);

}  // namespace vantel::files
