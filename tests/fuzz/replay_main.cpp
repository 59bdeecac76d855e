// SPDX-License-Identifier: MIT
// Runs a fuzz target over saved inputs without libFuzzer, so the normal test build keeps
// every target linking and passing over its seed corpus.
//   replay PATH...    each PATH a file or a folder of files (not recursive)
// Exits 0 when every input ran, 1 when a path could not be read or held no input; an
// input that trips a target's check aborts the program.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size);

namespace {

// The input in a buffer of its exact size, so AddressSanitizer sees a read past its end.
void run_one(std::vector<char> const& bytes)
{
    auto buffer = std::make_unique<std::uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), buffer.get());
    LLVMFuzzerTestOneInput(buffer.get(), bytes.size());
}

bool replay_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        return false;
    }
    std::vector<char> const bytes { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    std::fprintf(stderr, "replay: %s (%zu bytes)\n", path.c_str(), bytes.size());
    run_one(bytes);
    return true;
}

}

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH...\n", argv[0]);
        return 1;
    }
    // The empty input first: every target must take it.
    run_one({});
    std::size_t inputs = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path const path(argv[i]);
        std::error_code error;
        if (!std::filesystem::is_directory(path, error)) {
            ok = replay_file(path) && ok;
            ++inputs;
            continue;
        }
        std::vector<std::filesystem::path> files;
        for (auto const& entry : std::filesystem::directory_iterator(path, error)) {
            if (entry.is_regular_file())
                files.push_back(entry.path());
        }
        if (error) {
            std::fprintf(stderr, "replay: cannot list %s: %s\n", path.c_str(), error.message().c_str());
            ok = false;
        }
        // A fixed order, so a failure repeats the same way.
        std::sort(files.begin(), files.end());
        for (auto const& file : files)
            ok = replay_file(file) && ok;
        inputs += files.size();
    }
    if (inputs == 0) {
        std::fprintf(stderr, "replay: no inputs\n");
        return 1;
    }
    std::fprintf(stderr, "replay: %zu inputs ran\n", inputs);
    return ok ? 0 : 1;
}
