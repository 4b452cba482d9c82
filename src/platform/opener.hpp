#pragma once
// Hands an address (web link, mail link, settings page) to the desktop's default handler.
#include <string>

#include "platform/result.hpp"

namespace tesvar::platform {

class Opener {
public:
    virtual ~Opener() = default;
    // The address goes to the handler as one argument, never through a shell. An error text when
    // no handler takes it.
    virtual Status open_url(const std::string& url) = 0;
};

}  // namespace tesvar::platform
