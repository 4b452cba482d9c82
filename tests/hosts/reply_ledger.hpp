#pragma once
// The host's own count of the page's requests and of its answers: a page host in front of the
// bridge notes each request id the page posts, and the windows a backend wrapper hands out note
// each answer script. Every id asked must be answered exactly once.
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
        for (const auto& [id, count] : asked_) {
            if (count > 1) ++asked_twice;
            const auto answer = answered_.find(id);
            if (answer == answered_.end()) unanswered += id != last_asked_;
            else if (answer->second > 1) ++repeated;
        }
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

// The id of an answer script, as the bridge writes it.
inline std::optional<uint64_t> answered_id(std::string_view script) {
    static const std::string call = [] {
        auto text = platform::page_call("__reply", {});
        return text.substr(0, text.size() - 1);
    }();
    if (!script.starts_with(call)) return std::nullopt;
    uint64_t id = 0;
    size_t at = call.size();
    if (at >= script.size() || script[at] < '0' || script[at] > '9') return std::nullopt;
    for (; at < script.size() && script[at] >= '0' && script[at] <= '9'; ++at) id = id * 10 + (script[at] - '0');
    return id;
}

class LedgerWindow final : public platform::Window {
public:
    LedgerWindow(platform::WindowHandle inner, ReplyLedger& ledger) : inner_(std::move(inner)), ledger_(ledger) {}
    const platform::WindowHandle& inner() const { return inner_; }

    const std::string& label() const override { return inner_->label(); }
    Status show() override { return inner_->show(); }
    Status hide() override { return inner_->hide(); }
    Result<bool> is_visible() override { return inner_->is_visible(); }
    Status set_content_protected(bool enabled) override { return inner_->set_content_protected(enabled); }
    Status set_ignore_cursor_events(bool ignore) override { return inner_->set_ignore_cursor_events(ignore); }
    Status set_focus() override { return inner_->set_focus(); }
    Status center() override { return inner_->center(); }
    Status set_size(platform::LogicalSize size) override { return inner_->set_size(size); }
    Status set_position(platform::LogicalPosition position) override { return inner_->set_position(position); }
    Result<platform::PhysicalPosition> outer_position() override { return inner_->outer_position(); }
    Result<platform::PhysicalSize> outer_size() override { return inner_->outer_size(); }
    Result<platform::PhysicalSize> inner_size() override { return inner_->inner_size(); }
    Result<double> scale_factor() override { return inner_->scale_factor(); }
    Result<std::optional<platform::Monitor>> current_monitor() override { return inner_->current_monitor(); }
    Status start_dragging() override { return inner_->start_dragging(); }
    Status toggle_maximize() override { return inner_->toggle_maximize(); }
    Status close() override { return inner_->close(); }
    void on_event(std::function<void(const platform::WindowEvent&)> handler) override { inner_->on_event(std::move(handler)); }
    void evaluate_script(std::string script) override {
        if (const auto id = answered_id(script)) ledger_.answered(*id);
        inner_->evaluate_script(std::move(script));
    }

private:
    platform::WindowHandle inner_;
    ReplyLedger& ledger_;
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
        auto created = inner_.create_window(config);
        if (!created) return created;
        return wrap(*created);
    }
    platform::WindowHandle window(std::string_view label) override { return wrap(inner_.window(label)); }
    std::vector<platform::WindowHandle> windows() override {
        auto all = inner_.windows();
        for (auto& window : all) window = wrap(window);
        return all;
    }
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
        void on_page_message(const std::string& window_label, bool trusted, std::string message) override {
            const Json request = Json::parse(message, nullptr, false);
            if (request.is_object() && request.contains("id") && request["id"].is_number_unsigned())
                backend_.ledger_.asked(request["id"].get<uint64_t>());
            inner_->on_page_message(window_label, trusted, std::move(message));
        }
        void on_external_navigation(const std::string& window_label, const std::string& url) override {
            inner_->on_external_navigation(window_label, url);
        }
        void on_window_destroyed(const std::string& window_label) override {
            backend_.forget(window_label);
            inner_->on_window_destroyed(window_label);
        }

    private:
        std::shared_ptr<platform::PageHost> inner_;
        LedgerBackend& backend_;
    };

    // One wrapper per window for as long as the window lives, so that weak references the bridge
    // keeps to a window stay valid.
    platform::WindowHandle wrap(const platform::WindowHandle& window) {
        if (!window) return nullptr;
        std::lock_guard lock(mutex_);
        auto& wrapper = wrappers_[window->label()];
        if (!wrapper || wrapper->inner() != window) wrapper = std::make_shared<LedgerWindow>(window, ledger_);
        return wrapper;
    }
    void forget(const std::string& label) {
        std::lock_guard lock(mutex_);
        wrappers_.erase(label);
    }

    platform::Backend& inner_;
    ReplyLedger& ledger_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<LedgerWindow>, std::less<>> wrappers_;
};

}  // namespace tesvar::hosts
