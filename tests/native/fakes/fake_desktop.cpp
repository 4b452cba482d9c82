/*
 * Implements the fake desktop services: FakeDesktop creates each fake, moves it into its services
 * bundle and keeps a raw pointer for the test. use_opener swaps the opener for a wrapper that
 * forwards to a shared instance.
 */
#include "fakes/fake_desktop.hpp"

namespace tesvar::fakes {

Status FakeOpener::open_url(const std::string& url) {
    std::lock_guard lock(mutex_);
    // URLs are recorded even when the scripted failure is returned.
    opened_.push_back(url);
    if (failure) return fail(*failure);
    return {};
}

std::vector<std::string> FakeOpener::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

namespace {

// Ownership moves into the slot; the returned pointer is valid only while the slot keeps that
// object.
template <class T, class Slot>
T* install(Slot& slot) {
    auto made = std::make_unique<T>();
    T* kept = made.get();
    slot = std::move(made);
    return kept;
}

}  // namespace

FakeDesktop::FakeDesktop()
    : opener(install<FakeOpener>(services_.opener)),
      shortcuts(install<FakeShortcuts>(services_.shortcuts)),
      notifications(install<FakeNotifications>(services_.notifications)),
      dialogs(install<FakeDialogs>(services_.dialogs)),
      screen(install<FakeScreen>(services_.screen)),
      audio(std::make_shared<FakeAudioHost>()) {
    services_.audio = audio;
}

namespace {

class SharedOpener final : public platform::Opener {
public:
    explicit SharedOpener(std::shared_ptr<platform::Opener> target) : target_(std::move(target)) {}
    Status open_url(const std::string& url) override { return target_->open_url(url); }

private:
    std::shared_ptr<platform::Opener> target_;
};

}  // namespace

FakeDesktop& FakeDesktop::use_opener(std::shared_ptr<platform::Opener> shared) {
    services_.opener = std::make_unique<SharedOpener>(std::move(shared));
    // Cleared because replacing the slot destroys the FakeOpener this pointer referred to.
    opener = nullptr;
    return *this;
}

platform::AppIdentity test_identity(std::string identifier) {
    return platform::AppIdentity{"Tesvar", "tesvar", std::move(identifier), "1.1.2", "tesvar_lib"};
}

}  // namespace tesvar::fakes
