// SPDX-License-Identifier: MIT
// The socket tables come from /proc/net; each socket's inode is matched to its process
// through the "socket:[inode]" links in /proc/<pid>/fd.
#include "platform/net_owners.h"

#include "platform/linux/proc_text_linux.h"

#include <charconv>
#include <cstring>
#include <dirent.h>
#include <string_view>
#include <unordered_map>
#include <vector>

static_assert(__linux__, "Linux implementation");

namespace velmarin::platform {

namespace {

// Every holder of a socket, pids ascending: a forked child, or Wine's server under Proton,
// holds the same socket as the program that made it.
using InodeOwners = std::unordered_map<std::uint64_t, std::vector<std::uint32_t>>;

// Every socket inode mapped to all the processes that hold it.
InodeOwners socket_owners()
{
    InodeOwners owners;
    auto pids = linux_proc::list_pids();
    if (!pids)
        return owners;
    constexpr std::string_view prefix = "socket:[";
    for (auto pid : *pids) {
        std::string folder = "/proc/" + std::to_string(pid) + "/fd";
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr)
            continue;
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            char target[64];
            std::string link = folder + "/" + entry->d_name;
            ssize_t length = ::readlink(link.c_str(), target, sizeof target);
            if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target)
                continue;
            std::string_view text(target, static_cast<std::size_t>(length));
            if (!text.starts_with(prefix) || !text.ends_with(']'))
                continue;
            text = text.substr(prefix.size(), text.size() - prefix.size() - 1);
            std::uint64_t inode = 0;
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), inode);
            if (ec != std::errc {} || end != text.data() + text.size())
                continue;
            // pids ascend; a process holding the socket twice (dup) counts once.
            auto& holders = owners[inode];
            if (holders.empty() || holders.back() != pid)
                holders.push_back(pid);
        }
        ::closedir(dir);
    }
    return owners;
}

std::vector<std::string_view> fields_of(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
            ++pos;
        if (pos >= line.size())
            break;
        auto end = line.find_first_of(" \t", pos);
        if (end == std::string_view::npos)
            end = line.size();
        fields.push_back(line.substr(pos, end - pos));
        pos = end;
    }
    return fields;
}

template<typename T>
bool parse_hex(std::string_view text, T& value)
{
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return ec == std::errc {} && end == text.data() + text.size();
}

// "0100007F:2329" (IPv4) or 32 hex digits and a port (IPv6). The kernel prints each
// 32-bit word of the address as the host reads it, so copying the word back gives the
// address bytes in network order. IPv6 addresses map to IPv4 only when they are the
// any-address or an IPv4-mapped address; others yield nothing.
std::optional<std::pair<std::array<std::uint8_t, 4>, std::uint16_t>> parse_endpoint(std::string_view text)
{
    auto colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    std::string_view address = text.substr(0, colon);
    std::uint16_t port = 0;
    if (!parse_hex(text.substr(colon + 1), port))
        return std::nullopt;
    if (address.size() != 8 && address.size() != 32)
        return std::nullopt;
    std::uint8_t bytes[16] {};
    for (std::size_t word = 0; word < address.size() / 8; ++word) {
        std::uint32_t value = 0;
        if (!parse_hex(address.substr(word * 8, 8), value))
            return std::nullopt;
        std::memcpy(bytes + word * 4, &value, 4);
    }
    std::array<std::uint8_t, 4> v4 {};
    if (address.size() == 8) {
        std::memcpy(v4.data(), bytes, 4);
        return std::pair { v4, port };
    }
    static constexpr std::uint8_t zero[16] {};
    if (std::memcmp(bytes, zero, 16) == 0)
        return std::pair { v4, port };
    static constexpr std::uint8_t mapped[12] { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff };
    if (std::memcmp(bytes, mapped, 12) == 0) {
        std::memcpy(v4.data(), bytes + 12, 4);
        return std::pair { v4, port };
    }
    return std::nullopt;
}

enum class Only {
    Listening,
    Any,
};

// Appends the rows of one /proc/net table. Fails (with errno) only when the file
// cannot be read.
bool read_table(char const* path, Only only, InodeOwners const& owners, std::vector<PortOwnerRow>& rows)
{
    auto text = linux_proc::read_proc_text(path);
    if (!text)
        return false;
    std::string_view rest = *text;
    bool header = true;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view {} : rest.substr(end + 1);
        if (header) {
            header = false;
            continue;
        }
        auto fields = fields_of(line);
        if (fields.size() < 10)
            continue;
        // 0x0A is TCP's listening state.
        if (only == Only::Listening && fields[3] != "0A")
            continue;
        auto endpoint = parse_endpoint(fields[1]);
        if (!endpoint)
            continue;
        std::uint64_t inode = 0;
        auto [p, ec] = std::from_chars(fields[9].data(), fields[9].data() + fields[9].size(), inode);
        if (ec != std::errc {} || inode == 0)
            continue;
        auto holders = owners.find(inode);
        if (holders == owners.end())
            continue;
        for (auto pid : holders->second)
            rows.push_back(PortOwnerRow { endpoint->first, endpoint->second, pid });
    }
    return true;
}

}

Result<std::vector<PortOwnerRow>> tcp_listen_owners()
{
    std::vector<PortOwnerRow> rows;
    auto owners = socket_owners();
    if (!read_table("/proc/net/tcp", Only::Listening, owners, rows)) {
        int code = errno;
        return fail(Error::from_errno(code, "/proc/net/tcp").context("GetExtendedTcpTable " + std::to_string(code)));
    }
    return rows;
}

Result<std::vector<PortOwnerRow>> udp_port_owners()
{
    std::vector<PortOwnerRow> rows;
    auto owners = socket_owners();
    if (!read_table("/proc/net/udp", Only::Any, owners, rows)) {
        int code = errno;
        return fail(Error::from_errno(code, "/proc/net/udp").context("GetExtendedUdpTable " + std::to_string(code)));
    }
    // A system without IPv6 has no udp6 table; that is no failure.
    read_table("/proc/net/udp6", Only::Any, owners, rows);
    return rows;
}

}
