// SPDX-License-Identifier: MIT
// A large damaged settings.json is parsed once: the strict read, the copy aside and the
// salvage share one parse. Counted through this program's operator new, which is why the
// case has a program of its own.
#include "app/settings_file.h"

#include "core/json_strict.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> counting { false };
std::atomic<std::size_t> allocations { 0 };

void* counted_alloc(std::size_t size)
{
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// The allocations `work` makes.
template<typename F>
std::size_t allocations_of(F&& work)
{
    allocations = 0;
    counting = true;
    work();
    counting = false;
    return allocations.load();
}

}

void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void* operator new(std::size_t size, std::nothrow_t const&) noexcept
{
    try {
        return counted_alloc(size);
    } catch (std::bad_alloc const&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::nothrow_t const& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::nothrow_t const&) noexcept { std::free(p); }
void operator delete[](void* p, std::nothrow_t const&) noexcept { std::free(p); }

using namespace velmarin;
using velmarin::testing::read_text;
using velmarin::testing::TempDir;
using velmarin::testing::write_text;

namespace {

TEST(LargeSettingsFile, ADamagedFileIsParsedOnceForTheReadTheCopyAndTheSalvage)
{
    constexpr int unknown_members = 20'000;
    std::string text = "{\n";
    for (int i = 0; i < unknown_members; ++i)
        text += fmt::format("  \"x{:07}\": [{}],\n", i, 100'000 + i);
    text += "  \"osc_port\": \"9000\",\n  \"sound\": false\n}";

    TempDir dir;
    write_text(dir / "machine-id", "aaaabbbbccccdddd\n");
    auto const path = dir / "settings.json";
    write_text(path, text);
    auto protector = platform::make_data_protector({ dir / "protect.key", { dir / "machine-id" }, 1000 });

    std::size_t const one_parse = allocations_of([&] { ASSERT_TRUE(parse_json_strict(text)); });
    LoadedSettings loaded;
    std::size_t const whole_read = allocations_of([&] { loaded = read_settings_file(path, *protector); });

    // The damaged member is dropped, the rest kept, and the copy aside holds every member.
    EXPECT_FALSE(loaded.settings.sound);
    EXPECT_EQ(loaded.settings.osc_port, default_settings().osc_port);
    auto const copy = nlohmann::json::parse(read_text(settings_unreadable_path(path)));
    EXPECT_EQ(copy.size(), unknown_members + 2u);
    EXPECT_EQ(copy["x0019999"], nlohmann::json::array({ 119'999 }));

    // Reading the text again for the copy or the salvage would cost a parse's worth more.
    EXPECT_LT(whole_read, one_parse * 3 / 2) << "one parse: " << one_parse << " allocations";
}

}
