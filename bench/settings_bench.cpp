// SPDX-License-Identifier: MIT
// Reading settings.json at start-up when it is large: a file of a million members the
// record does not know (about 20 MB), read strictly, and the same file with one damaged
// member, which also costs the copy aside and the salvage. Reports the time and the peak
// of heap bytes in use while reading (counted by this program's operator new).
#include "app/settings_file.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <new>

namespace {

std::atomic<std::size_t> heap_in_use { 0 };
std::atomic<std::size_t> heap_peak { 0 };

void* counted_alloc(std::size_t size)
{
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    std::size_t const now = heap_in_use.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    std::size_t peak = heap_peak.load();
    while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) { }
    return p;
}

void counted_free(void* p)
{
    if (p == nullptr)
        return;
    heap_in_use.fetch_sub(malloc_usable_size(p));
    std::free(p);
}

}

void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

using namespace velmarin;

namespace {

constexpr int unknown_members = 1'000'000;

struct Fixture {
    std::filesystem::path dir;
    std::unique_ptr<platform::DataProtector> protector;

    Fixture()
    {
        dir = std::filesystem::temp_directory_path() / fmt::format("velmarin-settings-bench-{}", ::getpid());
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "machine-id") << "0123456789abcdef0123456789abcdef\n";
        protector = platform::make_data_protector({ dir / "protect.key", { dir / "machine-id" }, 1000 });
    }
    ~Fixture() { std::filesystem::remove_all(dir); }

    // settings.json in the file's layout with the unknown members first.
    std::filesystem::path write(std::string_view name, bool damaged)
    {
        std::string text = "{\n";
        for (int i = 0; i < unknown_members; ++i)
            text += fmt::format("  \"x{:07}\": {},\n", i, 100'000 + i);
        text += damaged ? "  \"osc_port\": \"9000\",\n" : "  \"osc_port\": 9001,\n";
        text += "  \"sound\": false\n}";
        auto const path = dir / name / "settings.json";
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
};

void read_large_file(benchmark::State& state, bool damaged)
{
    Fixture fixture;
    auto const path = fixture.write(damaged ? "damaged" : "valid", damaged);
    std::size_t peak = 0;
    for (auto _ : state) {
        std::size_t const before = heap_in_use.load();
        heap_peak = before;
        auto loaded = read_settings_file(path, *fixture.protector);
        benchmark::DoNotOptimize(loaded);
        peak = std::max(peak, heap_peak.load() - before);
        if (loaded.settings.sound)
            state.SkipWithError("the file was not read");
    }
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    state.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
}

}

static void BM_ReadSettingsMillionUnknownMembers(benchmark::State& state) { read_large_file(state, false); }
BENCHMARK(BM_ReadSettingsMillionUnknownMembers)->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_SalvageSettingsMillionUnknownMembers(benchmark::State& state) { read_large_file(state, true); }
BENCHMARK(BM_SalvageSettingsMillionUnknownMembers)->Unit(benchmark::kMillisecond)->Iterations(3);
