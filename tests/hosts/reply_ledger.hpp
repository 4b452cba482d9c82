/*
 * ReplyLedger keeps two per-id counts, one of requests and one of answers, and summary turns them
 * into the JSON that test_ledger returns. LedgerBackend forwards each Backend call to an inner
 * backend unchanged, except set_page_host, which wraps the given host in LedgerPageHost. That host
 * parses each page message. A message with an unsigned integer id is noted as asked, and its
 * answer callback is wrapped so the ledger notes the answer before the real one runs. Both the
 * inner backend and the ledger are held by reference and must outlive the wrapper.
 */
#pragma once
// The host's own count of the page's requests and of its answers: a page host in front of the
// bridge notes each request id the page posts and each answer given to it. Every id asked must
// be answered exactly once.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/backend.hpp"
#include "host/bridge.hpp"

namespace tesvar::hosts {

using platform::Json;

class ReplyLedger {
public:
    // Repeats of an id raise its count rather than adding a new entry. The id asked most recently
    // becomes the one summary treats as still pending.
    void asked(uint64_t id) {
        std::lock_guard lock(mutex_);
        ++asked_[id];
        last_asked_ = id;
    }
    void answered(uint64_t id) {
        std::lock_guard lock(mutex_);
        ++answered_[id];
    }
    // {asked, answered, unanswered, repeated, unasked, askedTwice}, counted in ids. The request
    // asking for the summary, the last one asked, is left out: its answer is still to come.
    Json summary() {
        std::lock_guard lock(mutex_);
        size_t unanswered = 0, repeated = 0, unasked = 0, asked_twice = 0;
        // Ids 1, 2 and 3 asked, 1 answered twice and 2 never, with 3 the summary request:
        // unanswered 1, repeated 1, and 3 is not counted as unanswered.
        for (const auto& [id, count] : asked_) {
            if (count > 1) ++asked_twice;
            const auto answer = answered_.find(id);
            if (answer == answered_.end()) unanswered += id != last_asked_;
            else if (answer->second > 1) ++repeated;
        }
        // Ids answered without ever being asked, such as an answer reaching a message the parse
        // did not count.
        for (const auto& [id, count] : answered_) unasked += !asked_.contains(id);
        return Json{{"asked", asked_.size()},        {"answered", answered_.size()}, {"unanswered", unanswered},
                    {"repeated", repeated},          {"unasked", unasked},           {"askedTwice", asked_twice}};
    }

private:
    std::mutex mutex_;
    std::map<uint64_t, int> asked_;
    std::map<uint64_t, int> answered_;
    uint64_t last_asked_ = 0;
};

class LedgerBackend final : public platform::Backend {
public:
    LedgerBackend(platform::Backend& inner, ReplyLedger& ledger) : inner_(inner), ledger_(ledger) {}

    Status init(const platform::DesktopSettings& settings) override { return inner_.init(settings); }
    void set_page_host(std::shared_ptr<platform::PageHost> host) override {
        inner_.set_page_host(std::make_shared<LedgerPageHost>(std::move(host), *this));
    }
    void set_window_icon(std::string_view rgba, int side) override { inner_.set_window_icon(rgba, side); }
    Result<platform::WindowHandle> create_window(const platform::WindowConfig& config) override {
        return inner_.create_window(config);
    }
    platform::WindowHandle window(std::string_view label) override { return inner_.window(label); }
    std::vector<platform::WindowHandle> windows() override { return inner_.windows(); }
    Result<std::vector<platform::Monitor>> monitors() override { return inner_.monitors(); }
    void post(std::function<void()> job) override { inner_.post(std::move(job)); }
    bool on_event_thread() const override { return inner_.on_event_thread(); }
    int run(std::function<void()> ready) override { return inner_.run(std::move(ready)); }
    void quit(int exit_code) override { inner_.quit(exit_code); }

private:
    class LedgerPageHost final : public platform::PageHost {
    public:
        LedgerPageHost(std::shared_ptr<platform::PageHost> inner, LedgerBackend& backend)
            : inner_(std::move(inner)), backend_(backend) {}
        platform::PageResponse serve(std::string_view path) override { return inner_->serve(path); }
        std::string init_script(const std::string& window_label) override { return inner_->init_script(window_label); }
        void on_page_message(const std::string& window_label, bool trusted, std::string message,
                             platform::PageAnswer answer) override {
            const Json request = Json::parse(message, nullptr, false);
            // Messages that are not objects, or whose id is missing or not an unsigned integer,
            // pass through untouched with their own answer and never appear in the ledger.
            if (request.is_object() && request.contains("id") && request["id"].is_number_unsigned()) {
                const auto id = request["id"].get<uint64_t>();
                backend_.ledger_.asked(id);
                // Each call of the wrapped answer counts, so an answer given twice shows up as
                // repeated in the summary. The ledger is captured directly, so only the ledger,
                // not this host, must outlive the callback.
                answer = [&ledger = backend_.ledger_, id, answer = std::move(answer)](std::string text) {
                    ledger.answered(id);
                    answer(std::move(text));
                };
            }
            // Counted or not, the message and its answer reach the inner host unchanged in
            // content.
            inner_->on_page_message(window_label, trusted, std::move(message), std::move(answer));
        }
        void on_external_navigation(const std::string& window_label, const std::string& url) override {
            inner_->on_external_navigation(window_label, url);
        }
        void on_document_ended(const std::string& window_label) override { inner_->on_document_ended(window_label); }
        void on_window_destroyed(const std::string& window_label) override { inner_->on_window_destroyed(window_label); }

    private:
        std::shared_ptr<platform::PageHost> inner_;
        LedgerBackend& backend_;
    };

    platform::Backend& inner_;
    ReplyLedger& ledger_;
};

}  // namespace tesvar::hosts
