// SPDX-License-Identifier: MIT
// The updater against the fake service: the update description, the download with its
// progress and signature check, and the install over a program file in a folder of its own.
#include "app/update/updater.h"

#include "app/update/program_install.h"
#include "fakes/fake_service.h"
#include "support/child_process.h"
#include "support/heap_use.h"
#include "support/release_key.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace velmarin;
using namespace velmarin::testing;

namespace {

// Tests the updater from the description it reads to the program file it replaces, with a local
// fake service in place of the real one. Release ties the parts together: it serves a description
// and a package, holds the signing key, and owns a folder with an installed program that the
// updater is told to replace. A test first calls offer, then check, and passes the offer it gets
// to download, while Pieces records the progress calls. The ProgramInstall tests skip the service
// and hand the package bytes straight to the install step. After a refused package the tests read
// the program again to see that it is unchanged.
constexpr char const* description_path = "/download/windows/update-v2.json";

// Two real programs of this machine: the installed one and the new one.
std::string const old_program = read_text("/bin/true");
// The two programs differ in their exit status, 0 for true and 1 for false, so running the
// installed file shows which one is in place.
std::string const new_program = read_text("/bin/false");

// One service, key and install folder per object, so a test that needs a fresh start, such as each
// case of a loop, makes a new Release.
struct Release {
    FakeService service;
    ReleaseKey key;
    TempDir install;
    // Built from install, so it must stay declared after it: members are initialised in the order
    // of their declaration.
    std::filesystem::path program = install / "velmarin";

    // Puts the old program in place with mode 0755, the mode that the install test expects to find
    // again on the replacement.
    Release()
    {
        write_text(program, old_program);
        std::filesystem::permissions(program, std::filesystem::perms(0755));
    }
    std::string package_url() const { return service.base_url() + "/download/velmarin-0.1.68"; }
    /// Offers 0.1.68 with `package` served as `answer`, signed over `signed_bytes`.
    void offer(FakeAnswer answer, std::string const& signature)
    {
        // The description carries the signature and points to the package route registered next,
        // so both answers must be set before a test calls check and download.
        service.on("GET", description_path, FakeAnswer::json(200, update_description("0.1.68", package_url(), signature, update_platform_name())));
        service.on("GET", "/download/velmarin-0.1.68", std::move(answer));
    }
    // Reports version 0.1.67 as the running one, which makes the offered 0.1.68 newer. If the
    // updater cannot be made, the failure is recorded and null comes back, so a test that then
    // uses the pointer would crash.
    std::unique_ptr<Updater> updater() const
    {
        UpdaterConfig config;
        config.endpoint = service.base_url() + description_path;
        config.public_key = key.public_key();
        config.running_version = "0.1.67";
        config.program = program;
        auto made = make_updater(std::move(config));
        EXPECT_TRUE(made) << made.error().full_text();
        return made ? std::move(*made) : nullptr;
    }
};

// Collects what a download reports: the sum of the bytes, the number of calls and the total given
// with each call.
struct Pieces {
    std::uint64_t bytes { 0 };
    std::size_t count { 0 };
    std::vector<std::optional<std::uint64_t>> totals;
    DownloadProgress function()
    {
        // The callback holds a pointer to this object, so the Pieces must outlive the download
        // that calls it.
        return [this](std::uint64_t n, std::optional<std::uint64_t> total) {
            bytes += n;
            ++count;
            totals.push_back(total);
        };
    }
};

}

// Reads descriptions against the running version 0.1.67 without a service. Three outcomes are kept
// apart: an offer, a valid description with nothing to offer, and an error. Versions compare by
// number: 0.1.9 is older than 0.1.67 although its text sorts after it.
TEST(UpdateDescription, OffersOnlyANewerVersionForThisMachine)
{
    auto const platform = update_platform_name();
    struct Case {
        char const* what;
        std::string text;
        // Left at nullopt in the cases that fail, which never look at it.
        std::optional<std::string> offered; // "" for nothing offered
        bool fails { false };
    };
    Case const cases[] = {
        { "newer", update_description("0.1.68", "https://h/p", "sig", platform), "0.1.68" },
        { "much newer", update_description("1.0.0", "https://h/p", "sig", platform), "1.0.0" },
        { "the same", update_description("0.1.67", "https://h/p", "sig", platform), "" },
        { "older", update_description("0.1.9", "https://h/p", "sig", platform), "" },
        { "a pre-release of the same", update_description("0.1.67-rc.1", "https://h/p", "sig", platform), "" },
        { "other machines only", update_description("0.1.68", "https://h/p", "sig", "windows-x86_64"), std::nullopt, true },
        { "no version", R"({"platforms":{}})", std::nullopt, true },
        { "a version that is no version", update_description("latest", "https://h/p", "sig", platform), std::nullopt, true },
        { "no signature", R"({"version":"0.1.68","platforms":{")" + std::string(platform) + R"(":{"url":"https://h/p"}}})", std::nullopt, true },
        { "not JSON", "<html>", std::nullopt, true },
        { "not an object", "[]", std::nullopt, true },
    };
    for (auto const& c : cases) {
        auto read = read_update_description(c.text, "0.1.67", platform);
        if (c.fails) {
            EXPECT_FALSE(read) << c.what;
            continue;
        }
        ASSERT_TRUE(read) << c.what << ": " << read.error().full_text();
        // The value read is an optional inside a result, and an empty one becomes "" to match the
        // table. Reading c.offered is valid only because failing cases have already left the loop
        // body.
        EXPECT_EQ(read->has_value() ? (*read)->version : std::string(), *c.offered) << c.what;
    }
}

TEST(Updater, ChecksTheDescriptionOverHttp)
{
    Release release;
    release.offer(FakeAnswer::bytes(new_program), release.key.sign(new_program));
    auto updater = release.updater();
    auto offer = updater->check();
    ASSERT_TRUE(offer && *offer) << (offer ? "nothing offered" : offer.error().full_text());
    EXPECT_EQ((*offer)->version, "0.1.68");
    EXPECT_EQ((*offer)->url, release.package_url());
    // The first request is the one made by the first check; the later checks add their own after
    // it.
    EXPECT_EQ(release.service.requests().at(0).header("Accept"), "application/json");

    // Registering the path again replaces the earlier answer. A 204 is a success with an empty
    // offer, not an error, unlike the 500 below.
    release.service.on("GET", description_path, FakeAnswer::json(204, ""));
    auto none = updater->check();
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    release.service.on("GET", description_path, FakeAnswer::json(500, R"({"error":"down"})"));
    auto failed = updater->check();
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().full_text().find("HTTP 500"), std::string::npos);
}

TEST(Updater, DownloadsWithProgressWithAndWithoutAnnouncedSize)
{
    // Length announces the size up front and Chunked does not, so the progress callback gets a
    // total in the first run and none in the second.
    for (auto framing : { FakeFraming::Length, FakeFraming::Chunked }) {
        Release release;
        release.offer(FakeAnswer::bytes(new_program, framing), release.key.sign(new_program));
        auto updater = release.updater();
        auto offer = updater->check();
        ASSERT_TRUE(offer && *offer);
        Pieces pieces;
        auto package = updater->download(**offer, pieces.function());
        ASSERT_TRUE(package) << package.error().full_text();
        EXPECT_EQ(*package, new_program);
        // The pieces must add up to the whole package; how many there are depends on the transfer,
        // so only one is required.
        EXPECT_EQ(pieces.bytes, new_program.size());
        EXPECT_GE(pieces.count, 1u);
        for (auto const& total : pieces.totals) {
            if (framing == FakeFraming::Length)
                EXPECT_EQ(total, new_program.size());
            else
                EXPECT_FALSE(total) << "no size was announced";
        }
        // The package request is the latest one, after the request for the description.
        EXPECT_EQ(release.service.requests().back().header("Accept"), "application/octet-stream");
    }
}

TEST(Updater, RefusesABrokenOrForeignPackage)
{
    ReleaseKey other;
    std::string flipped = new_program;
    // Changes the lowest bit of the middle byte and keeps the length, so the transfer itself
    // succeeds and the signature check has to notice the change.
    flipped[flipped.size() / 2] ^= 0x01;
    FakeAnswer oversize = FakeAnswer::bytes("x", FakeFraming::Announced);
    // This is 2 GiB, four times the 536870912 bytes named in the expected error. Only one byte is
    // really there, so the refusal must come from the announced length.
    oversize.announced_length = 2'147'483'648ull;
    struct Case {
        char const* what;
        FakeAnswer answer;
        bool other_key;
        // The bytes the signature is made over, which may differ from those served: in the flipped
        // and cut-off cases the signature belongs to the whole, unchanged program.
        std::string signed_bytes;
        // A part of the error text, so that each case must fail for its own reason and not for
        // some other one.
        char const* error;
    };
    Case const cases[] = {
        { "one flipped byte", FakeAnswer::bytes(flipped), false, new_program, "does not match the file" },
        { "another key's signature", FakeAnswer::bytes(new_program), true, new_program, "another key" },
        { "cut off with its length announced", FakeAnswer::bytes(new_program, FakeFraming::Drop), false, new_program, "bytes remaining to read" },
        { "cut off without a length", FakeAnswer::bytes(new_program.substr(0, 100), FakeFraming::UntilClose), false, new_program, "does not match the file" },
        { "2 GB announced", oversize, false, new_program, "答えが大きすぎます（536870912 バイトまで）" },
        { "not found", FakeAnswer::json(404, R"({"error":"not_found"})"), false, new_program, "HTTP 404" },
        { "signed but no program", FakeAnswer::bytes("just text"), false, "just text", "not a program file" },
    };
    for (auto const& c : cases) {
        Release release;
        // The updater knows only release.key, so a signature made with the other key is correct in
        // itself but must still be refused.
        release.offer(c.answer, c.other_key ? other.sign(c.signed_bytes) : release.key.sign(c.signed_bytes));
        auto updater = release.updater();
        auto offer = updater->check();
        ASSERT_TRUE(offer && *offer) << c.what;
        Pieces pieces;
        auto package = updater->download(**offer, pieces.function());
        ASSERT_FALSE(package) << c.what;
        EXPECT_NE(package.error().full_text().find(c.error), std::string::npos) << c.what << ": " << package.error().full_text();
        if (c.answer.framing == FakeFraming::Announced) {
            EXPECT_EQ(pieces.count, 0u) << "nothing of an oversized package is read";
        }
        // A refused download must not have touched the installed program.
        EXPECT_EQ(read_text(release.program), old_program) << c.what;
    }
}

// A package without an announced length that never ends: reading stops at the cap, and
// the body is held once on the way (no copy as it grows), so the memory taken stays near
// the cap. The cap is lowered to 32 MiB to keep the test short; the heap is sampled at
// every piece.
TEST(Updater, AnEndlessPackageStopsAtTheCapWithItsBodyHeldOnce)
{
    Release release;
    // The service repeats a 64 KiB block without end. The signature does not fit these bytes, but
    // the size limit has to stop the download first.
    release.offer(FakeAnswer::bytes(std::string(64u << 10, 'x'), FakeFraming::Endless), release.key.sign(new_program));
    UpdaterConfig config;
    config.endpoint = release.service.base_url() + description_path;
    config.public_key = release.key.public_key();
    config.running_version = "0.1.67";
    config.program = release.program;
    config.max_package_bytes = 32u << 20;
    // The config is copied in, not moved, because its cap is read again in the checks below.
    auto updater = make_updater(config);
    ASSERT_TRUE(updater) << updater.error().full_text();
    auto offer = (*updater)->check();
    ASSERT_TRUE(offer && *offer);

    // Measured after the check, so that only memory taken by the download counts as growth.
    std::size_t const before = heap_bytes_in_use();
    std::size_t peak = before;
    std::uint64_t received = 0;
    auto package = (*updater)->download(**offer, [&](std::uint64_t bytes, std::optional<std::uint64_t>) {
        received += bytes;
        peak = std::max(peak, heap_bytes_in_use());
    });
    ASSERT_FALSE(package);
    EXPECT_TRUE(is_answer_too_large(package.error())) << package.error().full_text();
    EXPECT_LE(received, config.max_package_bytes) << "nothing past the cap is read";
    // Together with the line above this puts the received bytes between 31 and 32 MiB, which shows
    // that the cap stopped the download and not an earlier error.
    EXPECT_GT(received, config.max_package_bytes - (1u << 20));
    std::size_t const grew = peak - std::min(peak, before);
    RecordProperty("held_mib", static_cast<int>(grew >> 20));
    // The limit is 32 + 12 = 44 MiB. A buffer that grew by copying from 16 to 32 MiB would hold 48
    // MiB for a moment and fail here.
    EXPECT_LT(grew, config.max_package_bytes + (12u << 20)) << "held " << (grew >> 20) << " MiB for a cap of 32 MiB";
    EXPECT_EQ(read_text(release.program), old_program);
}

TEST(ProgramInstall, ReplacesTheProgramAndKeepsTheOldBesideIt)
{
    Release release;
    auto updater = release.updater();
    // Nothing is downloaded in this test: the new program's bytes go directly into the install
    // step.
    ASSERT_TRUE(updater->install(UpdateOffer { "0.1.68", "", "" }, new_program));
    EXPECT_EQ(read_text(release.program), new_program);
    EXPECT_EQ(read_text(previous_program_path(release.program)), old_program);
    // The replacement must carry the old file's mode, or it could not be run.
    EXPECT_EQ(std::filesystem::status(release.program).permissions() & std::filesystem::perms::mask, std::filesystem::perms(0755));
    EXPECT_EQ(run_command({ release.program.string() }).status, 1) << "the installed program is the new one";
    EXPECT_FALSE(std::filesystem::exists(release.install / "velmarin.tmp"));

    // The new program failed to start: the old one goes back.
    ASSERT_TRUE(restore_previous_program(release.program));
    // Restoring moves the old program back into place, so no copy of it may stay beside the
    // program.
    EXPECT_EQ(read_text(release.program), old_program);
    EXPECT_FALSE(std::filesystem::exists(previous_program_path(release.program)));

    // It started: the old one is forgotten.
    ASSERT_TRUE(install_program_file(release.program, new_program));
    // The install just above has put the old program beside the new one again, so there is
    // something to forget.
    forget_previous_program(release.program);
    EXPECT_FALSE(std::filesystem::exists(previous_program_path(release.program)));
}

TEST(ProgramInstall, ABadPackageOrAMissingProgramChangesNothing)
{
    Release release;
    std::string foreign = new_program;
    // Byte 18 is in the machine field of the ELF header, so this file is a well-formed program
    // apart from the machine it names.
    foreign[18] = 40; // another machine (ARM)
    // The third input is just the four ELF magic bytes with no header after them. Its literal is
    // split because E is also a hex digit and would otherwise be read as part of the \x7f escape.
    for (std::string const& bad : { std::string("just text"), foreign, std::string("\x7f"
                                                                                   "ELF") }) {
        EXPECT_FALSE(install_program_file(release.program, bad));
        EXPECT_EQ(read_text(release.program), old_program);
        EXPECT_FALSE(std::filesystem::exists(previous_program_path(release.program)));
    }
    // An install only replaces a program that exists: with no file at the path it fails and must
    // not create one.
    EXPECT_FALSE(install_program_file(release.install / "missing", new_program));
    EXPECT_FALSE(std::filesystem::exists(release.install / "missing"));
}
