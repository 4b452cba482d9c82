#include "page_storage.hpp"

namespace tesvar {

using namespace platform;

Task<Result<Json>> clear_local_storage(CommandContext context) {
    // WebKit's storage answers on the event loop, which the wait must not hold.
    auto clear = [&backend = context.app.backend()]() -> Status { return backend.clear_local_storage(); };
    Status cleared = co_await context.app.runtime().blocking(std::move(clear));
    if (!cleared) co_return fail(cleared.error());
    co_return Json(nullptr);
}

}  // namespace tesvar
