// The loopback harness's HTTP side: the bundle under http://127.0.0.1:PORT/
// with the pages' policy and the host script put into every page, the
// command endpoint POST /__ipc/<command>, and one event stream per page at
// GET /__ipc_stream?page=…&key=….
#pragma once
#include <httplib.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "assets/serve.h"
#include "host/common/page_script.h"
#include "host/devhost/main_thread.h"
#include "host/devhost/transport.h"
#include "host/testing/pick_answer.h"

namespace vantel::devhost {

struct Harness {
  App app;
  StreamTransport transport;
  MainThread main;
  std::string origin;             // http://127.0.0.1:PORT
  host::PageScriptValues script;  // the host script's values; each served page gets its own id
  assets::CspSettings csp;
  const assets::Bundle* bundle = nullptr;
  bool test_commands = false;

  // What the platform services were asked, for the test commands.
  std::mutex m;
  std::vector<std::string> opened;  // open_uri calls, nothing launched
  std::shared_ptr<testing::PickAnswer> pick = std::make_shared<testing::PickAnswer>();
};

void add_routes(httplib::Server& server, Harness& h);
// test_opened, test_set_pick: the platform stand-ins as tests see them.
void register_harness_commands(Harness& h);

}  // namespace vantel::devhost
