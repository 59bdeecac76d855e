// SPDX-License-Identifier: MIT
// The fake SteamVR runtime's overlay table as the program loads it, for tests that hand
// pictures to overlays.
#pragma once

#include "app/vr/openvr/tables.h"
#include "fakes/openvr/fake_openvr.h"
#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace velmarin::testing {

class FakeOverlayTable {
public:
    FakeOverlayTable()
        : m_library(open())
    {
    }

    /// The table as the library gives it now: a reset or a change of its length makes it anew.
    openvr::FnTable load() const { return load(openvr::overlay_interface); }
    /// Another of the library's tables, likewise.
    openvr::FnTable load(openvr::Interface interface) const
    {
        auto get_interface = reinterpret_cast<openvr::GetGenericInterfaceFn>(m_library.symbol(openvr::get_interface_entry_name).value());
        return openvr::load_fn_table(get_interface, interface).table;
    }

    /// A new overlay named by its key.
    static openvr::Handle create(openvr::FnTable const& table, std::string const& key)
    {
        auto made = openvr::create_overlay(table, key, key);
        EXPECT_EQ(made.error, 0) << key;
        return made.handle;
    }

private:
    static platform::SharedLibrary open()
    {
        auto opened = platform::SharedLibrary::open((fakes::FakeOpenVr::library_dir() / "libopenvr_api.so").string());
        if (!opened)
            throw std::runtime_error(opened.error().full_text());
        return std::move(*opened);
    }

    platform::SharedLibrary m_library;
};

}
