// SPDX-License-Identifier: MIT
#include "platform/gpu.h"
#include "platform/system_info.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace velmarin;
using namespace velmarin::platform;
using velmarin::testing::TempDir;
using velmarin::testing::write_text;

// Checks the parsing behind the system report on made-up input, so the results do not depend on
// the machine. os_version_from gets its os-release text, system name and kernel release as
// arguments, and graphics_adapters_in gets a temporary folder laid out like /sys/class/drm. Only
// executable_path asks the running system.
TEST(OsVersion, ReadsOsReleaseWithTheKernelAsBuild)
{
    struct Case {
        std::optional<std::string> os_release;
        std::optional<std::string> name;
        std::optional<std::string> version;
    };
    // PRETTY_NAME wins over NAME, quotes of either kind go, and an escaped quote inside is
    // unescaped. An empty PRETTY_NAME counts as none, which leaves "Linux". With a VERSION_ID the
    // kernel release follows in brackets, otherwise it stands alone.
    Case const cases[] = {
        { "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n", "Debian GNU/Linux 12 (bookworm)",
            "12 (6.1.0-9-amd64)" },
        { "NAME='Arch Linux'\nBUILD_ID=rolling\n", "Arch Linux", "6.1.0-9-amd64" },
        { "PRETTY_NAME=\"Say \\\"hi\\\"\"\nVERSION_ID=1.2\n", "Say \"hi\"", "1.2 (6.1.0-9-amd64)" },
        { "PRETTY_NAME=\n", "Linux", "6.1.0-9-amd64" },
        { std::nullopt, "Linux", "6.1.0-9-amd64" },
    };
    for (auto const& c : cases) {
        auto os = os_version_from(c.os_release, "Linux", "6.1.0-9-amd64");
        EXPECT_EQ(os.name, c.name) << c.os_release.value_or("(none)");
        EXPECT_EQ(os.version, c.version) << c.os_release.value_or("(none)");
    }
    auto nothing = os_version_from(std::nullopt, std::nullopt, std::nullopt);
    EXPECT_FALSE(nothing.name);
    EXPECT_FALSE(nothing.version);
    EXPECT_TRUE(executable_path().value().is_absolute());
}

TEST(GraphicsAdapters, ListsTheCardsInNumberOrderWithMemoryWhereKnown)
{
    TempDir sys;
    auto card = [&](std::string const& name, std::string const& uevent) {
        std::filesystem::create_directories(sys / name / "device");
        write_text(sys / name / "device" / "uevent", uevent);
    };
    // Compared as text, card10 would come before card2; the expected order 2, 3, 10 needs the
    // numbers compared.
    card("card10", "DRIVER=i915\nPCI_ID=8086:4680\n");
    card("card2", "DRIVER=amdgpu\nPCI_ID=1002:73BF\n");
    write_text(sys / "card2" / "device" / "mem_info_vram_total", "17163091968\n");
    card("card3", "DRIVER=simpledrm\n");
    // None of the next three may be listed: a card without a DRIVER line, a connector of card2 and
    // a render node.
    card("card4", "PCI_ID=1234:5678\n");
    card("card2-HDMI-A-1", "DRIVER=amdgpu\n");
    std::filesystem::create_directories(sys / "renderD128");

    auto adapters = graphics_adapters_in(sys.path(), 8);
    ASSERT_TRUE(adapters) << adapters.error().full_text();
    ASSERT_EQ(adapters->size(), 3u);
    EXPECT_EQ((*adapters)[0].description, "amdgpu 1002:73BF");
    EXPECT_EQ((*adapters)[0].memory_bytes, 17163091968u);
    EXPECT_FALSE((*adapters)[0].software);
    EXPECT_EQ((*adapters)[1].description, "simpledrm");
    EXPECT_TRUE((*adapters)[1].software);
    EXPECT_EQ((*adapters)[2].description, "i915 8086:4680");
    // Without a mem_info_vram_total file the size stays empty; it does not become 0.
    EXPECT_FALSE((*adapters)[2].memory_bytes);

    EXPECT_EQ(graphics_adapters_in(sys.path(), 2)->size(), 2u) << "at most the limit";
    EXPECT_FALSE(graphics_adapters_in(sys / "missing", 8)) << "an unreadable list is an error";
}
