// SPDX-License-Identifier: MIT
// An uploader that answers from a script and records every order it was given.
#pragma once

#include "app/engine/engine.h"

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmarin::testing {

class ScriptedUploader final : public Uploader {
public:
    struct Step {
        UploadResult result;
        /// The posted clip's id given with the answer.
        std::optional<std::string> clip_id;
        /// Runs while the post is "on the wire" (the state lock is free).
        std::function<void()> during;
    };

    /// The next answers, in order. Without a scripted step the answer is `Posted`.
    void then(UploadResult result, std::optional<std::string> clip_id = std::nullopt, std::function<void()> during = {})
    {
        std::lock_guard lock(m_lock);
        m_script.push_back({ std::move(result), std::move(clip_id), std::move(during) });
    }
    void then(PostOutcome outcome, bool has_selfie = false, std::optional<std::string> clip_id = std::nullopt)
    {
        then(UploadAnswer { outcome, has_selfie, std::nullopt }, std::move(clip_id));
    }

    UploadResult upload(ApiClient const&, UploadOrder order) override
    {
        Step step { UploadAnswer { PostOutcome::Posted, false, std::nullopt }, std::nullopt, {} };
        {
            std::lock_guard lock(m_lock);
            m_orders.push_back(std::move(order));
            if (!m_script.empty()) {
                step = std::move(m_script.front());
                m_script.pop_front();
            }
        }
        if (step.during)
            step.during();
        if (step.result)
            step.result->clip_id = step.clip_id;
        return step.result;
    }

    std::vector<UploadOrder> orders()
    {
        std::lock_guard lock(m_lock);
        return m_orders;
    }

private:
    std::mutex m_lock;
    std::deque<Step> m_script;
    std::vector<UploadOrder> m_orders;
};

}
