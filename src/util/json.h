// JSON with insertion-ordered objects: result objects keep their keys in the
// order the commands build them, and pages may compare serialized texts.
#pragma once
#include <nlohmann/json.hpp>

namespace vantel {
using Json = nlohmann::ordered_json;
}  // namespace vantel
