// SPDX-License-Identifier: MIT
#include "platform/mapped_read.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>
#include <stdexcept>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace velmarin;

namespace {

// Checks that reading a shared mapping whose file has shrunk gives an error instead of ending the
// process with SIGBUS, and that a SIGBUS from elsewhere still reaches the action set before the
// guard. ShrinkingFile supplies the mapping with missing pages. The first tests read it through
// copy_from_mapping and guarded_read, on one thread and on several. The death test runs
// fault_after in child processes, because the previous action must be in place before the first
// guarded read of a process.
std::size_t page_size() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

// Three pages of an anonymous file, mapped whole; `shrink` cuts the file to one page
// under the mapping, as a misbehaving sender would.
class ShrinkingFile {
public:
    ShrinkingFile()
        : m_size(3 * page_size())
    {
        m_fd = ::memfd_create("mapped-read-test", MFD_CLOEXEC);
        if (m_fd < 0 || ::ftruncate(m_fd, static_cast<off_t>(m_size)) != 0)
            throw std::runtime_error("memfd");
        // MAP_SHARED ties the pages to the file, so a later cut takes them away from this mapping
        // too.
        void* data = ::mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
        if (data == MAP_FAILED)
            throw std::runtime_error("mmap");
        m_data = static_cast<std::uint8_t*>(data);
        // The values run 0, 7, 14 up to 252 and then 3, so a buffer left at zero cannot pass for a
        // copy.
        for (std::size_t i = 0; i < m_size; ++i)
            m_data[i] = static_cast<std::uint8_t>(i * 7);
    }
    ~ShrinkingFile()
    {
        ::munmap(m_data, m_size);
        ::close(m_fd);
    }
    ShrinkingFile(ShrinkingFile const&) = delete;
    ShrinkingFile& operator=(ShrinkingFile const&) = delete;

    // Spans all three pages even after a shrink; the addresses stay mapped, but touching one past
    // the file's last page raises SIGBUS.
    std::span<std::uint8_t const> bytes() const { return { m_data, m_size }; }
    void shrink() { resize(page_size()); }
    // Growing the file again makes the lost pages readable, filled with zeros, at the same
    // addresses.
    void resize(std::size_t size)
    {
        if (::ftruncate(m_fd, static_cast<off_t>(size)) != 0)
            throw std::runtime_error("ftruncate");
    }

private:
    int m_fd { -1 };
    std::uint8_t* m_data { nullptr };
    std::size_t m_size;
};

// A read the compiler cannot leave out.
void touch(std::uint8_t const* at) { (void)*static_cast<std::uint8_t const volatile*>(at); }

// With a null set the call changes nothing and only reports the calling thread's mask.
bool sigbus_blocked()
{
    sigset_t now;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &now);
    return sigismember(&now, SIGBUS) == 1;
}

std::string error_of(Result<void> const& result) { return result ? "ok" : result.error().full_text(); }

// Compared with the error's full text, so a failure for another reason does not pass.
constexpr char const* shrank = "共有メモリが読み取り中に小さくなりました";

}

TEST(MappedRead, AReadPastTheShrunkEndFailsAndTheThreadGoesOn)
{
    ShrinkingFile file;
    file.shrink();
    auto const page = page_size();
    std::vector<std::uint8_t> out(file.bytes().size(), 0);

    struct Case {
        char const* name;
        std::size_t offset;
        std::size_t length;
        bool whole;
    };
    // With 4096-byte pages, offset 4080 and length 16 end exactly at the last byte left; length 17
    // needs byte 4096, on the first page gone.
    Case const cases[] = {
        { "the page still there", 0, page, true },
        { "up to the end of the pages that remain", page - 16, 16, true },
        { "one byte past them", page - 16, 17, false },
        { "the whole mapping", 0, 3 * page, false },
        { "only the pages gone", 2 * page, page, false },
    };
    for (auto const& c : cases) {
        // Clears what the case before copied, so that it cannot satisfy this comparison.
        std::fill(out.begin(), out.end(), std::uint8_t { 0 });
        auto copied = platform::copy_from_mapping(out, file.bytes().subspan(c.offset, c.length));
        EXPECT_EQ(error_of(copied), c.whole ? "ok" : shrank) << c.name;
        if (c.whole) {
            EXPECT_EQ(std::memcmp(out.data(), file.bytes().data() + c.offset, c.length), 0) << c.name;
        }
        // A signal is blocked while its handler runs. Leaving the handler by a jump without
        // restoring the mask would keep it blocked, and the next fault would then kill the
        // process.
        EXPECT_FALSE(sigbus_blocked()) << c.name << ": SIGBUS is not left blocked";
    }

    // A read that the file shrinks under, and a read of a callable.
    ShrinkingFile later;
    std::size_t volatile reached = 0; // kept in memory: the fault leaves the loop midway
    // The shrink happens inside the callable, so the range is still whole when the guarded read
    // begins and the fault comes partway through.
    auto read = [&] {
        later.shrink();
        for (std::size_t i = 0; i < later.bytes().size(); i += 512) {
            // Set before the read, so it names the read that faulted: with 4096-byte pages,
            // offsets 0 to 3584 succeed and 4096 does not.
            reached = i;
            touch(later.bytes().data() + i);
        }
    };
    EXPECT_EQ(error_of(platform::guarded_read(later.bytes(), read)), shrank);
    EXPECT_EQ(reached, page) << "cut off at the first page gone";
    // Makes the mapping whole again so that the callable can shrink it a second time, which shows
    // that the first fault left the thread able to recover again.
    later.resize(3 * page_size());
    EXPECT_EQ(error_of(platform::guarded_read(later.bytes(), read)), shrank) << "again on the same thread";
    EXPECT_EQ(error_of(platform::copy_from_mapping(out, {})), "ok") << "nothing to copy";
}

TEST(MappedRead, ThreadsFaultingAtOnceEachGetTheirOwnFailure)
{
    ShrinkingFile file;
    file.shrink();
    std::atomic<int> wrong { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::vector<std::uint8_t> out(file.bytes().size());
            for (int i = 0; i < 200; ++i) {
                // Threads with neighbouring numbers expect opposite results at the same i, so a
                // failure delivered to the wrong thread counts as wrong.
                bool const whole = (i + t) % 2 == 0;
                auto source = whole ? file.bytes().first(page_size()) : file.bytes();
                if (static_cast<bool>(platform::copy_from_mapping(out, source)) != whole)
                    ++wrong;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

namespace {

// The two exit codes tell which form of handler was called; _exit may be called from a signal
// handler, unlike exit.
void exit_42(int, siginfo_t*, void*) { ::_exit(42); }
void exit_43(int) { ::_exit(43); }

enum class Previous : std::uint8_t {
    Invalid = 0,
    InfoHandler,  // SA_SIGINFO, exits 42
    PlainHandler, // exits 43
    Default,
    Ignored,
};

void set_previous(Previous previous)
{
    struct sigaction action { };
    sigemptyset(&action.sa_mask);
    switch (previous) {
    case Previous::InfoHandler:
        action.sa_sigaction = exit_42;
        // Without this flag the handler would be called in the one-argument form.
        action.sa_flags = SA_SIGINFO;
        break;
    case Previous::PlainHandler:
        action.sa_handler = exit_43;
        break;
    case Previous::Default:
        action.sa_handler = SIG_DFL;
        break;
    case Previous::Ignored:
        action.sa_handler = SIG_IGN;
        break;
    case Previous::Invalid:
        std::abort();
    }
    ::sigaction(SIGBUS, &action, nullptr);
}

enum class Fault : std::uint8_t {
    Invalid = 0,
    Unguarded,       // a read of a shrunk mapping outside any guarded read
    OutsideTheRange, // the same inside a guarded read of other memory
    Raised,          // SIGBUS sent by raise(), not a fault
};

// Installs `previous`, then the guard (by a first guarded read), then raises `fault`;
// exits 0 only when the process outlived the SIGBUS.
void fault_after(Previous previous, Fault fault)
{
    set_previous(previous);
    ShrinkingFile file;
    std::vector<std::uint8_t> out(page_size());
    // Besides installing the guard, this copy must succeed; codes 3 and 4 match no expected
    // ending, so a setup failure or a fault wrongly caught fails the case.
    if (!platform::copy_from_mapping(out, file.bytes().first(page_size())))
        ::_exit(3);
    file.shrink();
    // The start of the third page, well past the single page left in the file.
    std::uint8_t const* gone = file.bytes().data() + 2 * page_size();
    switch (fault) {
    case Fault::Unguarded:
        touch(gone);
        break;
    case Fault::OutsideTheRange: {
        // The guarded range is the first page, which still exists; only the fault's address shows
        // that this read is not the guarded one.
        auto read = [&] { touch(gone); };
        (void)platform::guarded_read(file.bytes().first(page_size()), read); // the fault must not come back here
        ::_exit(4);
    }
    case Fault::Raised:
        ::raise(SIGBUS);
        break;
    case Fault::Invalid:
        std::abort();
    }
    ::_exit(0);
}

}

TEST(MappedReadDeathTest, ASigbusOutsideAGuardedReadGoesToThePreviousAction)
{
    // Each case in a fresh process, where the guard has not been installed yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        char const* name;
        Previous previous;
        Fault fault;
        // Takes the child's wait status; std::function holds both the exit-code and the signal
        // predicates.
        std::function<bool(int)> ends;
    };
    // An ignored SIGBUS ends differently by origin: a raised one is dropped and the child goes on
    // to exit 0, but a faulting read cannot be completed, so the process must die.
    Case const cases[] = {
        { "an SA_SIGINFO handler", Previous::InfoHandler, Fault::Unguarded, ::testing::ExitedWithCode(42) },
        { "a plain handler", Previous::PlainHandler, Fault::Unguarded, ::testing::ExitedWithCode(43) },
        { "the default action", Previous::Default, Fault::Unguarded, ::testing::KilledBySignal(SIGBUS) },
        { "an ignored fault still ends the process", Previous::Ignored, Fault::Unguarded, ::testing::KilledBySignal(SIGBUS) },
        { "a fault at another address during a guarded read", Previous::InfoHandler, Fault::OutsideTheRange,
            ::testing::ExitedWithCode(42) },
        { "a raised SIGBUS, handled", Previous::PlainHandler, Fault::Raised, ::testing::ExitedWithCode(43) },
        { "a raised SIGBUS, default", Previous::Default, Fault::Raised, ::testing::KilledBySignal(SIGBUS) },
        { "a raised SIGBUS, ignored", Previous::Ignored, Fault::Raised, ::testing::ExitedWithCode(0) },
    };
    for (auto const& c : cases)
        EXPECT_EXIT(fault_after(c.previous, c.fault), c.ends, "") << c.name;
}
