#pragma once
// Who the program is and what its desktop must know, as the layer above names them. The
// platform shows these names to the desktop (notifications, audio streams, automation
// sessions), keeps data under the identifier and writes its own log lines under the log root.
#include <string>
#include <vector>

namespace tesvar::platform {

struct AppIdentity {
    std::string product_name;  // shown to the user
    std::string package_name;  // lower case, for names of files and threads
    std::string identifier;    // reverse-domain, names the data folders
    std::string version;       // semantic version of this build
    std::string log_root;      // first part of the platform's log targets ("<root>::window")
};

// What a desktop backend learns from the layer above when it starts.
struct DesktopSettings {
    AppIdentity identity;
    std::string automation_window;            // the window an automation session drives
    std::vector<std::string> dialog_parents;  // windows a file dialog opens over: the first that exists
    bool automation = false;                  // tests drive the real program through WebDriver
    bool developer_extras = false;            // the web inspector in every view
};

}  // namespace tesvar::platform
