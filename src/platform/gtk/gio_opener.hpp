#pragma once
#include "desktop/opener.hpp"

namespace tesvar::platform::gtk {

// Opens addresses with the desktop's registered handler for their scheme (GIO).
class GioOpener final : public Opener {
public:
    Status open_url(const std::string& url) override;
};

}  // namespace tesvar::platform::gtk
