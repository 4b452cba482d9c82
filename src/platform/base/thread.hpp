#pragma once
// Named threads. The operating system shows at most 15 bytes of a name; the rest is cut there.
#include <functional>
#include <string>
#include <thread>

#include "base/result.hpp"

namespace tesvar::platform {

// Starts `body` on a new thread named `name`; an error text when the system refuses a thread.
Result<std::thread> thread_spawn(std::string name, std::move_only_function<void()> body);

}  // namespace tesvar::platform
