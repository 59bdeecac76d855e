// SPDX-License-Identifier: MIT
#include "app/login/typed_code.h"

#include "app/login/lang_texts.h"
#include "app/login/login_completion.h"
#include "base/utf8.h"

#include <algorithm>

namespace velmarin {

// Takes a login code typed by hand to its redemption. submit_oauth_code normalizes the text,
// checks its shape, and only then looks up the pending login under the state lock, so a malformed
// code is reported first even when no login waits. Normalizing works per UTF-8 character: "ab-3 d"
// becomes "AB3D".
std::string normalize_login_code(std::string_view typed)
{
    std::string out;
    std::size_t i = 0;
    while (i < typed.size()) {
        auto const start = i;
        auto const c = utf8::decode_at(typed, i);
        i += utf8::sequence_length(typed, i);
        if (c == U'-' || utf8::is_white_space(c))
            continue;
        // Bytes of multi-byte characters lie outside a to z and are copied unchanged, so a
        // full-width letter survives here and login_code_ok refuses it.
        for (auto k = start; k < i; ++k) {
            char byte = typed[k];
            if (byte >= 'a' && byte <= 'z')
                byte = static_cast<char>(byte - 'a' + 'A');
            out += byte;
        }
    }
    return out;
}

bool login_code_ok(std::string_view code)
{
    return code.size() == 8 && std::ranges::all_of(code, [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); });
}

std::string_view login_code_length_text(Lang lang)
{
    return in_lang(lang, { "コードは 8 文字です。ブラウザに出たコードを入力してください", "The code has 8 characters. Please enter the code shown in your browser", "코드는 8자예요. 브라우저에 표시된 코드를 입력해 주세요", "代碼為 8 個字元。請輸入瀏覽器上顯示的代碼" });
}

std::string_view login_ended_text(Lang lang)
{
    return in_lang(lang, { "ログインの待ちが終わっています。もう一度ログインのボタンを押してください", "The login has ended. Please press the login button again", "로그인 대기가 끝났어요. 로그인 버튼을 다시 눌러 주세요", "登入等待已結束。請再按一次登入按鈕" });
}

Result<void> submit_oauth_code(Engine& engine, std::string_view typed)
{
    auto const lang = current_lang();
    auto const code = normalize_login_code(typed);
    if (!login_code_ok(code))
        return fail(std::string(login_code_length_text(lang)));
    std::string id;
    std::uint64_t generation = 0;
    {
        // The id and generation are read under one lock so that they describe the same login; the
        // scope ends before redeem_login, which blocks for its requests.
        auto state = lock_state(engine);
        auto const& pending = state->settings.pending_oauth;
        if (!pending || local_now_ms(engine) >= pending->until)
            return fail(std::string(login_ended_text(lang)));
        id = pending->id;
        generation = state->login_session.login_generation;
    }
    redeem_login(engine, id, code, generation, LoginVia::Code);
    return {};
}

}
