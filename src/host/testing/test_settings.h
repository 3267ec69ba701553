// The test builds' replacement settings (the loopback harness's --settings
// FILE, the smoke host's VANTEL_SMOKE_SETTINGS): one JSON object whose keys
// of settings/product.json replace that setting, plus `ca_file` (PEM of extra
// trusted CAs) and `connect_to` (curl HOST:PORT:CONNECT-HOST:CONNECT-PORT
// entries) for the HTTPS client. Both hosts read the file the same way, so a
// test cloud that works for one works for the other. The product reads none.
#pragma once
#include <string>

#include "app/app.h"

namespace vantel::testing {

Status<> load_test_settings(App& app, const std::string& file);

}  // namespace vantel::testing
