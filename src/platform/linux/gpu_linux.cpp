// SPDX-License-Identifier: MIT
#include "platform/gpu.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <sys/utsname.h>
#include <vector>

// Lists graphics cards from the kernel's DRM folder in sysfs and picks a device for hardware
// encoding. One scan collects the numbered cards with their driver and PCI id; the adapter list
// reports them all up to a limit, while the hardware query takes the first that is not a virtual
// display. The encoder device is found separately, from the render nodes in /dev/dri, and is not
// matched to that adapter.
static_assert(__linux__, "Linux implementation");

namespace velmarin::platform {

namespace {

std::string trimmed(std::string text)
{
    auto const blank = " \t\r\n";
    auto first = text.find_first_not_of(blank);
    if (first == std::string::npos)
        return {};
    auto last = text.find_last_not_of(blank);
    return text.substr(first, last - first + 1);
}

// Gives the first line without surrounding blanks. An empty file gives nullopt, while a blank line
// gives an empty string.
std::optional<std::string> read_line(std::filesystem::path const& path)
{
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line))
        return std::nullopt;
    return trimmed(line);
}

// Whether a DRM entry name is a card ("card0") and not one of its connectors ("card0-HDMI-A-1").
bool is_card_name(std::string const& name)
{
    // The size test rejects a bare "card", for which all_of would be true over no characters.
    return name.size() > 4 && name.starts_with("card")
        && std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The virtual display drivers: no graphics hardware behind them.
bool is_software_driver(std::string_view driver)
{
    return driver == "vgem" || driver == "vkms" || driver == "simpledrm";
}

struct DrmCard {
    std::string driver;
    std::string pci_id;
    std::filesystem::path device;

    std::string description() const { return pci_id.empty() ? driver : driver + " " + pci_id; }
};

// The cards of a DRM class folder in number order ("card2" before "card10").
Result<std::vector<DrmCard>> drm_cards(std::filesystem::path const& drm_class_dir)
{
    std::error_code error;
    std::vector<std::string> names;
    std::filesystem::directory_iterator entries(drm_class_dir, error);
    // A folder that can't be opened is an error; one without cards gives an empty list.
    if (error)
        return fail(Error::from_errno(error.value(), "opendir " + drm_class_dir.string()));
    for (auto const& entry : entries) {
        auto name = entry.path().filename().string();
        if (is_card_name(name))
            names.push_back(name);
    }
    // The names differ only in their digits, so the shorter one has the smaller number. Plain text
    // order would put "card10" before "card2".
    std::sort(names.begin(), names.end(), [](std::string const& a, std::string const& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    std::vector<DrmCard> cards;
    for (auto const& name : names) {
        DrmCard card;
        card.device = drm_class_dir / name / "device";
        // `device` leads to the hardware behind the card, and its uevent file holds KEY=value
        // lines. If it can't be read, the driver stays empty.
        std::ifstream uevent(card.device / "uevent");
        for (std::string line; std::getline(uevent, line);) {
            if (line.starts_with("DRIVER="))
                card.driver = trimmed(line.substr(7));
            else if (line.starts_with("PCI_ID="))
                card.pci_id = trimmed(line.substr(7));
        }
        // Without a driver there is nothing to describe or classify, so the card is left out.
        if (!card.driver.empty())
            cards.push_back(std::move(card));
    }
    return cards;
}

std::optional<std::uint64_t> read_count(std::filesystem::path const& path)
{
    auto line = read_line(path);
    if (!line)
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(line->data(), line->data() + line->size(), value);
    // The whole line must be a number: "123 kB" stops early and is rejected, and so is a value too
    // large for 64 bits.
    if (error != std::errc {} || end != line->data() + line->size() || line->empty())
        return std::nullopt;
    return value;
}

}

Result<std::vector<GraphicsAdapter>> graphics_adapters_in(std::filesystem::path const& drm_class_dir, std::size_t limit)
{
    auto cards = TRY(drm_cards(drm_class_dir));
    std::vector<GraphicsAdapter> adapters;
    for (auto const& card : cards) {
        // Tested before adding, so a limit of 0 gives an empty list.
        if (adapters.size() >= limit)
            break;
        // Where the driver offers no mem_info_vram_total file, the memory size is left unset and
        // the card is still listed.
        adapters.push_back(GraphicsAdapter {
            .description = card.description(),
            .memory_bytes = read_count(card.device / "mem_info_vram_total"),
            .software = is_software_driver(card.driver),
        });
    }
    return adapters;
}

Result<std::vector<GraphicsAdapter>> graphics_adapters(std::size_t limit)
{
    return graphics_adapters_in("/sys/class/drm", limit);
}

std::optional<GpuAdapter> first_hardware_adapter()
{
    // A folder that can't be read gives the same answer as no hardware card.
    auto cards = drm_cards("/sys/class/drm");
    if (!cards)
        return std::nullopt;
    for (auto const& card : *cards) {
        // Software renderers (vgem, the virtual KMS drivers) are not encoders.
        if (is_software_driver(card.driver))
            continue;
        auto const& driver = card.driver;
        GpuAdapter adapter;
        adapter.description = card.description();
        adapter.driver_version = read_line(std::filesystem::path("/sys/module") / driver / "version");
        // Not every module publishes a version; the kernel release then stands in for it. If uname
        // fails too, the adapter is returned without one.
        if (!adapter.driver_version) {
            struct utsname system { };
            if (::uname(&system) == 0)
                adapter.driver_version = std::string(system.release);
        }
        return adapter;
    }
    return std::nullopt;
}

std::optional<std::string> hardware_encoder_device()
{
    std::error_code error;
    std::vector<std::string> nodes;
    // With the error argument a missing /dev/dri does not throw; the loop has no entries and the
    // result is nullopt.
    for (auto const& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        auto name = entry.path().filename().string();
        if (name.starts_with("renderD"))
            nodes.push_back(entry.path().string());
    }
    if (nodes.empty())
        return std::nullopt;
    // Directory order is unspecified, so sorting makes the choice stable: renderD128 comes before
    // renderD129.
    std::sort(nodes.begin(), nodes.end());
    return nodes.front();
}

}
