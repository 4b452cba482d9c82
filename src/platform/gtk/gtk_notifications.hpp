#pragma once
// Desktop notifications through the freedesktop notification service on the session bus.
#include <string>

#include "desktop/backend.hpp"
#include "desktop/notifications.hpp"

namespace tesvar::platform::gtk {

class DbusNotifications final : public Notifications {
public:
    // `application_name`: the sender the notification service shows.
    DbusNotifications(Backend& backend, std::string application_name)
        : backend_(backend), application_name_(std::move(application_name)) {}

    void notification_show(const std::string& title, const std::string& body,
                           std::function<void(Status)> done) override;

private:
    Backend& backend_;
    std::string application_name_;
};

}  // namespace tesvar::platform::gtk
