// The harness's command line (the product reads none).
#pragma once
#include <optional>
#include <string>

#include "util/result.h"

namespace vantel::devhost {

struct Options {
  int port = 0;                            // 0: a free port
  std::string settings_file;               // JSON object of setting overrides
  std::optional<std::string> pick_folder;  // what the folder dialog answers
  bool pick_cancel = false;                // the folder dialog is cancelled
  bool test_commands = false;              // test_* commands and /__test/ pages
};

Result<Options> parse_options(int argc, char** argv);
inline constexpr const char* kUsage =
    "usage: vantel-devhost --port N [--settings FILE] [--pick-folder PATH | --pick-cancel] [--test-commands]";

}  // namespace vantel::devhost
