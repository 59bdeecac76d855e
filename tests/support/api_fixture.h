// SPDX-License-Identifier: MIT
// A fixture for the service requests: the fake service, a signed-in client on it, a client
// without a token, and the diagnostic log in a temporary folder.
#pragma once

#include "core/api/client.h"
#include "core/diag.h"
#include "core/messages.h"
#include "fakes/fake_service.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace velmarin::testing {

class ApiRequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_current_lang(Lang::En);
        set_diag_log_path(dir / "diag.log");
    }
    void TearDown() override
    {
        testing_hooks::clear_diag_log_path();
        set_current_lang(Lang::En);
    }

    std::string log_text() { return read_text(dir / "diag.log"); }

    /// The only request the fake service received.
    FakeRequest only_request()
    {
        auto requests = service.requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? FakeRequest {} : requests.front();
    }

    TempDir dir;
    FakeService service;
    ApiClient client { new_api_client(service.base_url(), "tok") };
    ApiClient anonymous { new_api_client(service.base_url(), std::nullopt) };
};

}
