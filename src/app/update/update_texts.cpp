// SPDX-License-Identifier: MIT
#include "app/update/update_texts.h"

#include <array>

namespace velmarin {

namespace {

// In the order of `Lang`: ja, en, ko, zh-Hant.
using Row = std::array<std::string_view, 4>;

// One row per `UpdateText` value, in the enum's order, because the value is the row index:
// `NoticeButton` is 4 and picks the fifth row. A new text needs its row at the same place and a
// larger array size.
constexpr std::array<Row, 5> texts { {
    { "入れ替える更新はありません", "There is no update to install", "설치할 업데이트가 없어요", "沒有可安裝的更新" },
    { "撮影中や投稿の確認待ちのあいだは更新できません。終わってから、もう一度押してください",
        "Can't update while recording or while a clip is waiting to be posted. Please press again afterwards",
        "촬영 중이거나 게시 확인을 기다리는 동안에는 업데이트할 수 없어요. 끝난 후 다시 눌러 주세요",
        "拍攝中或有影片等待確認發布時無法更新。完成後請再按一次" },
    { "更新を入れられませんでした。しばらくしてから、もう一度お試しください", "Could not install the update. Please try again later",
        "업데이트를 설치하지 못했어요. 잠시 후 다시 시도해 주세요", "無法安裝更新。請稍後再試一次" },
    { "新しいバージョンがあります", "A new version is available", "새 버전이 있어요", "有新版本" },
    { "今すぐ更新", "Update now", "지금 업데이트", "立即更新" },
} };

}

std::string_view update_text(UpdateText key, Lang lang)
{
    // `at` checks both indexes, so a value outside the table throws `std::out_of_range`.
    return texts.at(static_cast<std::size_t>(key)).at(static_cast<std::size_t>(lang));
}

}
