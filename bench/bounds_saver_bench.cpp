// The overlay's bounds saver: what one move event costs the event-loop thread, against one
// crash-safe write of window-state.json (temporary file, fsync, rename, fsync of the folder),
// which a drag once paid for every one of its ~60 events a second.
//   build/release/bench/bounds_saver_bench
// The folder is made in TMPDIR (or /tmp): its file system decides what an fsync costs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "fakes/fake_backend.hpp"
#include "fakes/fake_desktop.hpp"
#include "host/app.hpp"
#include "window_control.hpp"

namespace {

using namespace tesvar;
using namespace tesvar::platform;

// The overlay on the fake desktop with its bounds saver, in a data folder of its own.
struct Overlay {
    Overlay() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tesvar-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        folder = pattern;
        app = std::make_unique<App>(backend, fakes::fake_services(), fakes::test_identity("com.tesvar.bench"),
                                    AppPaths{folder, folder / "logs"});
        WindowConfig config;
        config.label = "main";
        config.inner_size = {360, 600};
        (void)backend.create_window(config);
        main = backend.fake_window("main");
        attach_bounds_saver(*app, *main);
    }
    ~Overlay() {
        app.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    void move(int step) { main->emit({WindowEventKind::moved, {step % 1800, 100 + step % 700}, {}}); }

    fakes::FakeBackend backend;
    std::filesystem::path folder;
    std::unique_ptr<App> app;
    std::shared_ptr<fakes::FakeWindow> main;
};

// One moved event as the event-loop thread handles it: the store takes the bounds, the file
// waits for the overlay to rest.
void BM_MoveEvent(benchmark::State& state) {
    Overlay overlay;
    int step = 0;
    for (auto _ : state) overlay.move(++step);
}
BENCHMARK(BM_MoveEvent);

// The same event followed by the store's write at once, as every event of a drag once was.
void BM_MoveEventWrittenAtOnce(benchmark::State& state) {
    Overlay overlay;
    auto store = overlay.app->stores().open(kWindowStateFile).value();
    int step = 0;
    for (auto _ : state) {
        overlay.move(++step);
        benchmark::DoNotOptimize(store->save());
    }
}
BENCHMARK(BM_MoveEventWrittenAtOnce)->Unit(benchmark::kMicrosecond);

}  // namespace
