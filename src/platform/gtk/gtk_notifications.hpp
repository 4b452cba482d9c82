#pragma once
// Desktop notifications through the freedesktop notification service on the session bus.
#include "desktop/backend.hpp"
#include "desktop/notifications.hpp"

namespace tesvar::platform::gtk {

class DbusNotifications final : public Notifications {
public:
    explicit DbusNotifications(Backend& backend) : backend_(backend) {}

    void notification_show(const std::string& title, const std::string& body,
                           std::function<void(Status)> done) override;

private:
    Backend& backend_;
};

}  // namespace tesvar::platform::gtk
