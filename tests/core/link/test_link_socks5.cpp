// SOCKS5 links against a Python SOCKS5 server and the accepting side against a
// Python client; method and reply-status tables, an IPv6 request.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "link_test_peer.h"
#include "base/global/core_global_ctrl.h"
#include "link/link_api.h"
#include "link/link_socks5.h"
#include "test_link_fixture.h"
#include "test_support.h"

using namespace Ostrix;
using namespace LanyxTest;

namespace {

using LinkTestKit::LastErr;

void SetProxy(i32 id, u16 port)
{
    static u8 table[PELLUM_PROXY_TABLE_SIZE];
    memset(table, 0, sizeof(table));
    SOCKS5_PROXY_PARAM* p = reinterpret_cast<SOCKS5_PROXY_PARAM*>(table + id * sizeof(SOCKS5_PROXY_PARAM));
    strcpy(p->szProxyIP, "127.0.0.1");
    p->wProxyPort = port;
    ASSERT_TRUE(GetCoreGlobalCtrl()->SetSDKLocalCfg(PELLUM_LOCAL_CFG_PROXY_TABLE, table));
}

class LinkSocks5Test : public LinkTestKit::CoreSuite
{
};

} // namespace

TEST_F(LinkSocks5Test, MethodAndStatusTable)
{
    LinkTestPeer echo4, echo6;
    ASSERT_TRUE(echo4.StartPy("link_peer.py", {"echo", "--limit", "15"}));
    ASSERT_TRUE(echo6.StartPy("link_peer.py", {"echo", "--family", "6", "--limit", "15"}));
    struct Case
    {
        int method;
        int status;
        const char* target;
        bool ok;
        u32 err;
    } cases[] = {
        {0x80, 0, "127.0.0.1", true, 0},
        {0x00, 0, "127.0.0.1", true, 0},
        {0xFF, 0, "127.0.0.1", false, 7},
        {0x02, 0, "127.0.0.1", false, 7},
        {0x80, 1, "127.0.0.1", false, 7},
        {0x80, 5, "127.0.0.1", false, 7},
        {0x80, 0, "::1", true, 0},
    };
    std::string dir = MakeTempDir("lanyx_socks_");
    ASSERT_FALSE(dir.empty());
    int i = 0;
    for (const auto& c : cases)
    {
        std::string log = dir + "/log" + std::to_string(i++);
        LinkTestPeer proxy;
        ASSERT_TRUE(proxy.StartPy("link_peer.py", {"socks5", "--method", std::to_string(c.method), "--status",
                                                   std::to_string(c.status), "--log", log, "--limit", "10"}));
        SetProxy(3, (u16)proxy.Port());
        bool b6 = strchr(c.target, ':') != nullptr;
        LINK_COND_EX cond;
        memset(&cond, 0, sizeof(cond));
        cond.struCond.pServerIP = const_cast<char*>(c.target);
        cond.struCond.wServerPort = (u16)(b6 ? echo6.Port() : echo4.Port());
        cond.struCond.enumLinkType = ENUM_LINK_TCP_SOCKS5;
        cond.struCond.byProxyID = 3;
        cond.struCond.dwConnectTimeout = 2000;
        cond.struCond.dwRecvTimeout = 1000;
        CLinkBase* p = Link_CreateLinkEx(&cond, TRUE, nullptr);
        EXPECT_EQ(p != nullptr, c.ok) << c.method << "/" << c.status << " " << c.target;
        if (p == nullptr)
        {
            EXPECT_EQ(LastErr(), c.err) << c.method << "/" << c.status;
            continue;
        }
        ASSERT_EQ(Link_SendDataByLink(p, "through", 7, 0), 7);
        char buf[16];
        u32 n = 0;
        EXPECT_TRUE(Link_RecvData(p, buf, 7, &n, 2000, FALSE));
        EXPECT_EQ(std::string(buf, n), "through");
        Link_DestroyLink(p);
        std::string l = ReadWholeFile(log);
        EXPECT_NE(l.find("methods 80"), std::string::npos) << l;
        // Version 5, CONNECT, the address and the request's length (10 for IPv4, 22 for IPv6).
        std::string want = std::string("request 5 1 ") + c.target + " " +
                           std::to_string(b6 ? echo6.Port() : echo4.Port()) + (b6 ? " 22" : " 10");
        EXPECT_NE(l.find(want), std::string::npos) << l;
    }
    // A proxy id beyond the table gives an empty record: the connect fails.
    LINK_COND_EX cond;
    memset(&cond, 0, sizeof(cond));
    cond.struCond.pServerIP = const_cast<char*>("127.0.0.1");
    cond.struCond.wServerPort = (u16)echo4.Port();
    cond.struCond.enumLinkType = ENUM_LINK_TCP_SOCKS5;
    cond.struCond.byProxyID = 40;
    EXPECT_EQ(Link_CreateLinkEx(&cond, FALSE, nullptr), nullptr);
    EXPECT_EQ(LastErr(), 17u);
    RemoveTree(dir);
}

// CONNECT replies of a hostile or broken proxy: each is read by its declared
// form (a bound name up to 255 bytes fits), a short one fails the link.
TEST_F(LinkSocks5Test, ReplyReadByItsDeclaredForm)
{
    LinkTestPeer echo4;
    ASSERT_TRUE(echo4.StartPy("link_peer.py", {"echo", "--limit", "15"}));
    auto rep = [](const char* hex, int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += hex;
        return s;
    };
    struct Case
    {
        std::string reply;
        bool ok;
    } cases[] = {
        // A 127-byte name whose reply runs past the request buffer (the fuzz regression).
        {"050000037f" + rep("41", 129), true},
        {"05000003ff" + rep("61", 257), true},
        {"0500000100000000abcd", true},
        {"05000004" + std::string(36, '0'), true},
        {"05000003ff" + rep("61", 20), false},   // the name stops short
        {"0500000100", false},
        {"050400037f" + rep("41", 129), false},
    };
    for (const auto& c : cases)
    {
        LinkTestPeer proxy;
        ASSERT_TRUE(proxy.StartPy("link_peer.py", {"socks5", "--method", "128", "--reply", c.reply, "--limit", "10"}));
        SetProxy(3, (u16)proxy.Port());
        LINK_COND_EX cond =
            LinkTestKit::ClientLinkCond("127.0.0.1", (u16)echo4.Port(), ENUM_LINK_TCP_SOCKS5, 2000, 1000);
        cond.struCond.byProxyID = 3;
        CLinkBase* p = Link_CreateLinkEx(&cond, TRUE, nullptr);
        EXPECT_EQ(p != nullptr, c.ok) << c.reply.substr(0, 12);
        if (p == nullptr)
            EXPECT_NE(LastErr(), 0u) << c.reply.substr(0, 12);
        else
            Link_DestroyLink(p);
    }
}

TEST_F(LinkSocks5Test, AcceptingSideAgainstPythonClient)
{
    u16 wListenPort = 0;
    int ls = ListenLoopback(&wListenPort, 4);
    ASSERT_GE(ls, 0);
    int port = wListenPort;
    struct Case
    {
        const char* methods;   // hex
        const char* request;   // hex after the 4-byte head
        u8 atyp;
        u8 selected;
        bool ok;
        const char* reply;     // hex of the CONNECT reply, "" when none is sent
    } cases[] = {
        {"020080", "7f000001" "1f90", 1, 0x80, true, "05000001000000000000"},
        {"0100", "00000000000000000000000000000001" "0050", 4, 0x00, true, "05000001000000000000"},
        {"0102", "", 1, 0, false, ""},
        {"0100", "0b6578616d706c652e636f6d" "01bb", 3, 0x00, true, "05000001000000000000"},
        // Address types not supported: status 0x08 and no link.
        {"0100", "", 5, 0x00, false, "05080001000000000000"},
        {"020080", "", 0, 0x80, false, "05080001000000000000"},
    };
    for (const auto& c : cases)
    {
        std::string script = std::string("import socket,sys\n"
                                         "s=socket.create_connection(('127.0.0.1',") +
                             std::to_string(port) +
                             "),timeout=5)\n"
                             "s.sendall(bytes.fromhex('05" +
                             c.methods +
                             "'))\n"
                             "r=s.recv(2)\n"
                             "sys.stdout.write(r.hex()+'\\n')\n"
                             "if r[1]!=255 and r!=b'':\n"
                             "  s.sendall(bytes.fromhex('05010000'[:6]+'%02x'%" +
                             std::to_string(c.atyp) + "+'" + c.request +
                             "'))\n"
                             "  sys.stdout.write(s.recv(10).hex()+'\\n')\n";
        std::string out;
        std::thread t([&] { out = RunCommand(PythonCommand("-c \"" + script + "\"")); });
        int cs = accept(ls, nullptr, nullptr);
        ASSERT_GE(cs, 0);
        LINK_COND_EX cond;
        memset(&cond, 0, sizeof(cond));
        cond.struCond.enumLinkType = ENUM_LINK_TCP_SOCKS5_SERVER;
        cond.struCond.dwServerMode = ENUM_SERVER_TCP;
        cond.struCond.socket = (u32)cs;
        cond.struCond.dwRecvTimeout = 1000;
        CLinkBase* p = Link_CreateLinkEx(&cond, TRUE, nullptr);
        EXPECT_EQ(p != nullptr, c.ok) << c.methods;
        if (p != nullptr)
        {
            CLinkTCPSocks5Server* ps = static_cast<CLinkTCPSocks5Server*>(p);
            EXPECT_EQ(ps->GetSelectedMethod(), c.selected);
            EXPECT_EQ(ps->GetAddrType(), c.atyp);
            char addr[129];
            u16 wPort = 0;
            ps->GetTargetAddr(addr, &wPort);
            if (c.atyp == 3) {
                EXPECT_STREQ(addr, "example.com");
            }
            if (c.atyp == 1) {
                EXPECT_EQ(ps->GetTargetIPv4(), htonl(0x7f000001));
            }
            EXPECT_NE(wPort, 0);
            Link_DestroyLink(p);
        }
        else
        {
            close(cs);
        }
        t.join();
        if (c.reply[0] != '\0') {
            EXPECT_NE(out.find(std::string("\n") + c.reply + "\n"), std::string::npos) << out;
        }
    }
    close(ls);
}
