#pragma once
// Hands addresses to the desktop's default handler (the system browser for web links).
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tesvar::platform {

class Opener {
public:
    virtual ~Opener() = default;
    // The address goes to the handler as one argument, never through a shell; an address no
    // handler takes answers an error text.
    virtual Status open_url(const std::string& url) = 0;
};

// Whether `url` matches one of the scope's patterns ("https://*": that prefix, scheme in any
// letter case, followed by at least one character). Blanks and control characters never match.
bool opener_scope_allows(const std::vector<std::string>& scope, std::string_view url);

}  // namespace tesvar::platform
