#pragma once
// The server forms qxnntp takes in --host and NNTPSERVER: HOST, HOST:PORT,
// [V6] or [V6]:PORT, a bare IPv6 address, and the URL forms news://,
// nntp:// (plain) and nntps://, snews:// (implicit TLS), each with an
// optional :PORT and an optional trailing "/".
#include <cstdint>
#include <string>

struct TServerAddress {
    std::string Host; // without brackets
    int32_t Port = 0; // 0: not given
    bool TLS = false; // nntps:// or snews://
};

// Raises std::invalid_argument "not a server address: TEXT" for a form
// that is none of these: an empty host, a port that is no number of
// 1-65535, an unclosed bracket, an unknown scheme, a path after the host.
TServerAddress ParseServerAddress(const std::string& Text);
