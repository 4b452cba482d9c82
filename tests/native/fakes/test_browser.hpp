#pragma once
// Plays the user's browser: records every address it is asked to open and, for a sign-in
// address, visits the loopback redirect with raw HTTP requests, one connection each, on a
// thread of its own.
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/opener.hpp"

namespace tesvar::fakes {

class TestBrowser final : public platform::Opener {
public:
    ~TestBrowser() override;

    // Raw request texts sent one per connection, in order; "{state}" stands for the state of the
    // opened address.
    std::vector<std::string> visits;
    // After the visits, open one more connection and send nothing (a tab that never loads).
    bool silent_connection = false;
    // Before the visits, open this many connections that send nothing (another local user
    // holding the port), and start the visits once `closed_before_visits` of them were closed
    // by the program (or after ten seconds).
    size_t silent_first = 0;
    size_t closed_before_visits = 0;
    // What open_url answers instead of opening anything.
    std::optional<std::string> open_error;

    Status open_url(const std::string& url) override;

    // Waits until the visits are done: each visit's whole reply, empty when the connection was
    // closed without one.
    std::vector<std::string> replies();
    std::vector<std::string> opened() const;
    // Waits until the visits are done: for each of the `silent_first` connections, whether the
    // program had closed it when the visits began.
    std::vector<bool> silent_closed_before_visits();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
    std::vector<std::string> replies_;
    std::vector<bool> silent_closed_;
    std::thread thread_;
};

// Whether a connection to 127.0.0.1:`port` is refused.
bool loopback_port_refuses(int port);

}  // namespace tesvar::fakes
