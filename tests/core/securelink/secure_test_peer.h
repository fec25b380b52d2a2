// Secure-link test helpers: plain frames built in the test (unkeyed sessions
// copy payloads), a loopback UDP socket, the Python device and JSON fields.
#pragma once

#include <chrono>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "test_support.h"

namespace SecureTest {

inline const std::string kDevice = std::string(LANYX_TEST_DIR) + "/peers/secure_device.py ";
inline const std::string kRelay = std::string(LANYX_TEST_DIR) + "/peers/lossy_udp_relay.py ";

inline void Put16(std::string& s, size_t at, uint16_t v)
{
    s[at] = (char)(v >> 8);
    s[at + 1] = (char)v;
}

inline void Put32(std::string& s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + (size_t)i] = (char)(v >> (24 - 8 * i));
}

inline uint32_t Get32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | (uint8_t)s[at + (size_t)i];
    return v;
}

// Hello head: type, the three flags, head length.
inline std::string Hello(uint8_t byType, uint32_t dwFlags = 1, uint16_t wHeadLen = 36)
{
    std::string s(36, '\0');
    memcpy(&s[0], "DMSC", 4);
    Put16(s, 4, wHeadLen);
    s[7] = (char)byType;
    Put32(s, 8, dwFlags);
    Put32(s, 12, dwFlags);
    Put32(s, 16, dwFlags);
    return s;
}

// Command frame as an unkeyed session reads it (payload and token in clear).
inline std::string Frame(const std::string& payload, const std::string& token16, uint32_t dwCommand = 7,
                         uint8_t byInfo = 0, uint32_t dwSeq = 1)
{
    std::string s(52, '\0');
    memcpy(&s[0], "DMBD", 4);
    Put32(s, 4, (uint32_t)(52 + payload.size()));
    Put32(s, 8, (uint32_t)payload.size());
    s[12] = 52;
    s[13] = 4;
    s[14] = (char)byInfo;
    Put32(s, 16, dwSeq);
    Put32(s, 24, dwCommand);
    memcpy(&s[32], token16.data(), token16.size() < 16 ? token16.size() : 16);
    return s + payload;
}

// A UDP socket on loopback (IPv4 or IPv6), optionally on a given port.
struct UdpSock
{
    int fd = -1;
    bool bV6 = false;
    explicit UdpSock(bool v6 = false, uint16_t wPort = 0) : bV6(v6)
    {
        fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
        if (v6)
        {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            a.sin6_port = htons(wPort);
            if (bind(fd, (sockaddr*)&a, sizeof(a)) != 0)
                Close();
        }
        else
        {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(wPort);
            if (bind(fd, (sockaddr*)&a, sizeof(a)) != 0)
                Close();
        }
    }
    ~UdpSock() { Close(); }
    void Close()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    uint16_t Port() const
    {
        sockaddr_storage a{};
        socklen_t n = sizeof(a);
        getsockname(fd, (sockaddr*)&a, &n);
        return bV6 ? ntohs(((sockaddr_in6*)&a)->sin6_port) : ntohs(((sockaddr_in*)&a)->sin_port);
    }
    bool Send(uint16_t wPort, const std::string& s) const
    {
        if (bV6)
        {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            a.sin6_port = htons(wPort);
            return sendto(fd, s.data(), s.size(), 0, (sockaddr*)&a, sizeof(a)) == (ssize_t)s.size();
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(wPort);
        return sendto(fd, s.data(), s.size(), 0, (sockaddr*)&a, sizeof(a)) == (ssize_t)s.size();
    }
    // One datagram, or "" after iMs.
    std::string Recv(int iMs) const
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, iMs) <= 0)
            return "";
        char buf[65536];
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        return n > 0 ? std::string(buf, (size_t)n) : "";
    }
    // One datagram from port wFrom, or "" after iMs; datagrams from other ports
    // (another test's traffic to a port this socket was given again) are passed over.
    std::string RecvFrom(uint16_t wFrom, int iMs) const
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(iMs);
        for (;;)
        {
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            pollfd p{fd, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0)
                return "";
            char buf[65536];
            sockaddr_storage a{};
            socklen_t al = sizeof(a);
            ssize_t n = recvfrom(fd, buf, sizeof(buf), 0, (sockaddr*)&a, &al);
            uint16_t wSrc = a.ss_family == AF_INET6 ? ntohs(((sockaddr_in6*)&a)->sin6_port) : ntohs(((sockaddr_in*)&a)->sin_port);
            if (n > 0 && wSrc == wFrom)
                return std::string(buf, (size_t)n);
        }
    }
};

using Background = LanyxTest::BackgroundPython;

// True when the device's JSON line holds "key": value.
inline bool Has(const std::string& json, const std::string& key, const std::string& value)
{
    return json.find("\"" + key + "\": " + value) != std::string::npos;
}

// What the device's "full" run must have seen.
inline void ExpectFullRun(const std::string& out)
{
    // Hello: a clear flag bit gets status 100 and no key; the flags read 1 after.
    EXPECT_NE(out.find("\"hello_flag2\": {\"flags\": \"010000000100000001000000\", \"head_len\": 36, \"len\": 36, "
                       "\"reserved_zero\": true, \"status\": 100, \"type\": 0, \"version\": 1}"),
              std::string::npos)
        << out;
    EXPECT_TRUE(Has(out, "rsa_bits", "1024")) << out;
    EXPECT_TRUE(out.find("\"hello1\": {\"flags\": \"010000000100000001000000\", \"head_len\": 36, \"len\": 36, "
                         "\"reserved_zero\": true, \"status\": 200") != std::string::npos)
        << out;
    // 0, 16, 20 and 1000 bytes both ways: 52, 84, 84 and 1060-byte frames.
    EXPECT_NE(out.find("\"echo\": [{\"length\": 52, \"n\": 0, \"ok\": true, \"seq_in_token\": true}, "
                       "{\"length\": 84, \"n\": 16, \"ok\": true, \"seq_in_token\": true}, "
                       "{\"length\": 84, \"n\": 20, \"ok\": true, \"seq_in_token\": true}, "
                       "{\"length\": 1060, \"n\": 1000, \"ok\": true, \"seq_in_token\": true}]"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\"info\": {\"cmd\": 7, \"extra\": 90, \"len\": 292, \"magic\": \"DMBD\", \"param\": 43981, "
                       "\"rest\": \"INFO-PAYLOAD\", \"seq_ok\": true, \"token_ok\": true, \"version\": 4, "
                       "\"zeros\": true}"),
              std::string::npos)
        << out;
    EXPECT_TRUE(Has(out, "heartbeat", "true")) << out;
    EXPECT_TRUE(Has(out, "wrong_token_answered", "false")) << out;
    EXPECT_TRUE(Has(out, "after_wrong", "true")) << out;
    EXPECT_TRUE(Has(out, "settoken_reply", "true")) << out;
    EXPECT_TRUE(Has(out, "old_token_answered", "false")) << out;
    EXPECT_TRUE(Has(out, "new_token", "true")) << out;
    EXPECT_TRUE(Has(out, "status100", "true")) << out;
    EXPECT_TRUE(Has(out, "destroy_answered", "false")) << out;
    EXPECT_TRUE(Has(out, "rekeyed_after_destroy", "true")) << out;
    EXPECT_TRUE(Has(out, "fresh_session", "true")) << out;
}

} // namespace SecureTest
