#pragma once
// A test suite's GTK event loop on a thread of its own. The thread never ends: WebKit keeps
// state for the thread that ran its loop, and tearing that down at thread exit can wait forever
// on WebKit's own IPC threads. Once the loop has returned, the thread stays parked until the
// process exits.
#include <functional>
#include <future>
#include <thread>

#include "base/result.hpp"
#include "desktop/identity.hpp"
#include "gtk/gtk_backend.hpp"

namespace tesvar::testing {

class GtkLoop {
public:
    // Initialises the backend and runs its loop; `first` runs inside the loop, and its status
    // (or the failed initialisation) is the answer.
    Status start(platform::gtk::GtkBackend& backend, platform::DesktopSettings settings,
                           std::function<Status()> first = [] { return Status{}; }) {
        backend_ = &backend;
        std::promise<Status> started;
        auto ready = started.get_future();
        std::thread([this, &backend, &started, settings = std::move(settings), first = std::move(first)] {
            if (auto opened = backend.init(settings); !opened) started.set_value(opened);
            else backend.run([&] { started.set_value(first()); });
            ended_.set_value();
            std::promise<void>().get_future().wait();
        }).detach();
        return ready.get();
    }

    // Quits the loop and waits until it has returned.
    void stop() {
        if (!backend_) return;
        backend_->quit(0);
        ended_.get_future().wait();
        backend_ = nullptr;
    }

private:
    platform::gtk::GtkBackend* backend_ = nullptr;
    std::promise<void> ended_;
};

}  // namespace tesvar::testing
