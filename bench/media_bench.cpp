// SPDX-License-Identifier: MIT
// The look-ups of the media caches of the VR pictures, as the drawing side and the decoder
// threads make them. (The decoder threads themselves are measured in the video benchmark.)
#include "app/vr/feed/media_cache.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace velmarin;

namespace {

// The caches as the drawing side and the decoders look into them, full to `entries`
// entries with keys shaped like theirs: a video by path and size (the key made for each
// look-up, as `use_video` does), a file by path, and a key that is not there. Goal: each
// under 1 µs.
void BM_MediaCacheLookup(benchmark::State& state)
{
    auto const entries = static_cast<std::size_t>(state.range(0));
    vr::MediaCache cache(std::uint64_t(1) << 40);
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < entries; ++i) {
        paths.push_back("/media/clip-" + std::to_string(i * 7919 % 100'003) + "-abcdefgh/main");
        cache.put(vr::media_cache_video_key(paths.back(), 640, 360), std::make_shared<std::string const>("x"), 1);
        cache.put(paths.back(), std::make_shared<std::string const>("y"), 1);
    }
    std::size_t i = 0;
    std::size_t found = 0;
    for (auto _ : state) {
        std::string const& path = paths[i++ % paths.size()];
        found += cache.use<std::string>(vr::media_cache_video_key(path, 640, 360)) != nullptr;
        found += cache.use<std::string>(path) != nullptr;
        found += cache.contains("/media/none/sub");
        benchmark::DoNotOptimize(found);
    }
    // Three look-ups an iteration: "items_per_second" counts look-ups.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 3);
}
BENCHMARK(BM_MediaCacheLookup)->Arg(16)->Arg(2048)->ArgName("entries");

}
