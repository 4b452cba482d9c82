#pragma once
// Desktop notifications.
#include <functional>
#include <string>

#include "base/result.hpp"

namespace tesvar::platform {

class Notifications {
public:
    virtual ~Notifications() = default;

    // Shows a notification; `done` learns the outcome (on the event-loop thread), which may
    // come after the call returns.
    virtual void notification_show(const std::string& title, const std::string& body,
                                   std::function<void(Status)> done) = 0;
};

}  // namespace tesvar::platform
