#pragma once

// The quota windows of the report that `agy usage --json` prints.

#include <string_view>
#include <vector>

#include "model/snapshot.hpp"

namespace tallyfern::providers::antigravity {

// The windows of the known buckets, in the order of the output; all or nothing: a report that
// breaks any rule (status, command, shapes, a fraction outside 0..1, a window of the wrong
// length, a repeated bucket, an unreadable reset time) gives no window at all.
std::vector<QuotaWindow> antigravity_map_usage(std::string_view output);

}  // namespace tallyfern::providers::antigravity
