// SPDX-License-Identifier: MIT
#include "platform/gpu.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <sys/utsname.h>
#include <vector>

static_assert(__linux__, "Linux implementation");

namespace velmarin::platform {

namespace {

std::string trimmed(std::string_view text)
{
    auto const blank = " \t\r\n";
    auto first = text.find_first_not_of(blank);
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(blank);
    return std::string(text.substr(first, last - first + 1));
}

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
    return name.size() > 4 && name.starts_with("card")
        && std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}

std::optional<GpuAdapter> first_hardware_adapter()
{
    std::error_code error;
    std::vector<std::string> cards;
    for (auto const& entry : std::filesystem::directory_iterator("/sys/class/drm", error)) {
        auto name = entry.path().filename().string();
        if (is_card_name(name))
            cards.push_back(name);
    }
    std::sort(cards.begin(), cards.end());
    for (auto const& card : cards) {
        std::ifstream uevent(std::filesystem::path("/sys/class/drm") / card / "device" / "uevent");
        std::string driver;
        std::string pci_id;
        for (std::string line; std::getline(uevent, line);) {
            if (line.starts_with("DRIVER="))
                driver = trimmed(line.substr(7));
            else if (line.starts_with("PCI_ID="))
                pci_id = trimmed(line.substr(7));
        }
        // Software renderers (vgem, the virtual KMS drivers) are not encoders.
        if (driver.empty() || driver == "vgem" || driver == "vkms" || driver == "simpledrm")
            continue;
        GpuAdapter adapter;
        adapter.description = pci_id.empty() ? driver : driver + " " + pci_id;
        adapter.driver_version = read_line(std::filesystem::path("/sys/module") / driver / "version");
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
    for (auto const& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        auto name = entry.path().filename().string();
        if (name.starts_with("renderD"))
            nodes.push_back(entry.path().string());
    }
    if (nodes.empty())
        return std::nullopt;
    std::sort(nodes.begin(), nodes.end());
    return nodes.front();
}

}
