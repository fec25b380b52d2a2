// Type-9 server link: the secure link behind the server-link interface, with
// the Python device as peer: message fields, the owner's two answers,
// closing a session, unframed sends, IPv6 and the buffer multipliers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/global/core_global_ctrl.h"
#include "core_test_support.h"
#include "securelink/secure_link_api.h"
#include "securelink/secure_test_peer.h"
#include "serverlink/server_link_api.h"
#include "serverlink/server_link_mgr.h"
#include "serverlink/server_link_qwudp.h"
#include "test_support.h"

using namespace Ostrix;
using namespace SecureTest;

namespace {

struct Msg
{
    u32 dwMsgType;
    u32 dwProType;
    i32 iAcceptHandle;
    std::string data;
    std::string token;
    std::string ip;
    u16 wPort;
};

// The link's owner: answers as the device expects, through the server-link calls.
struct LinkOwner
{
    std::mutex m;
    std::vector<Msg> got;
    std::atomic<i32> iLink{-1};
    std::atomic<u32> dwSeq{1};

    Msg Last()
    {
        std::lock_guard<std::mutex> g(m);
        return got.empty() ? Msg{0, 0, -2, "", "", "", 0} : got.back();
    }

    static BOOL Cb(void* p, SERVER_LINK_MSG* msg) { return ((LinkOwner*)p)->On(msg); }

    BOOL On(SERVER_LINK_MSG* msg)
    {
        std::string data(msg->pData, msg->dwDataLen);
        {
            std::lock_guard<std::mutex> g(m);
            got.push_back({msg->dwMsgType, msg->dwProType, msg->iAcceptHandle, data, std::string(msg->szUserName, 16),
                           msg->szPeerIP, msg->wPeerPort});
        }
        if (msg->iAcceptHandle < 0 || data == "SILENT")
            return TRUE;
        if (data == "DESTROY")
        {
            msg->struLinkInfo.bDestroySession = 1;
            return TRUE;
        }
        std::string reply = data;
        if (data.compare(0, 9, "SETTOKEN:") == 0 && data.size() >= 25)
        {
            Interim_SetInfo(iLink, msg->iAcceptHandle, SECURE_CMD_SETINFO_USE_TOKEN, &data[9], 16);
            reply = "OK";
        }
        if (data == "STATUS100")
            msg->struLinkInfo.dwStatus = SECURE_STATUS_CONTINUE;
        SERVER_LINK_SEND_PARAM s{};
        s.pIP = msg->szPeerIP;
        s.wPort = msg->wPeerPort;
        s.iAcceptHandle = msg->iAcceptHandle;
        s.dwTimeout = 3000;
        s.dwCommand = 0x55;
        s.dwSequence = dwSeq++;
        s.pData = (char*)reply.data();
        s.dwDataLen = (u32)reply.size();
        Interim_ServerLinkSendData(iLink, &s);
        return TRUE;
    }
};

struct Type9
{
    LinkOwner o;
    i32 h = -1;
    u16 wPort = 0;
    Type9(const char* pIP, u32 dwSndMult = 0, u32 dwRcvMult = 0)
    {
        for (int i = 0; i < 5 && h < 0; ++i)
        {
            wPort = LanyxTest::UnusedLoopbackPort(SOCK_DGRAM);
            SERVER_LINK_COND c{};
            c.pIP = (char*)pIP;
            c.wPort = wPort;
            c.byProType = ENUM_SERVER_LINK_QWUDP;
            c.dwSendBufMult = dwSndMult;
            c.dwRecvBufMult = dwRcvMult;
            c.fnDataCallBack = LinkOwner::Cb;
            c.pUserData = &o;
            h = Interim_CreateServerLink(&c);
        }
        o.iLink = h;
    }
    ~Type9()
    {
        if (h >= 0)
            Interim_DestroyServerLink(h);
    }
    // Runs f on the link under its slot's lock.
    template <class F> void With(F f, BOOL bWrite = FALSE)
    {
        CServerLinkMgr* pMgr = GetCoreGlobalCtrl()->GetServerLinkMgr();
        if (!(bWrite ? pMgr->LockMember(h) : pMgr->ReadLockMember(h)))
            return;
        f(dynamic_cast<CServerLinkQWUDP*>(pMgr->GetMember(h)));
        if (bWrite)
            pMgr->UnlockMember(h);
        else
            pMgr->ReadUnlockMember(h);
    }
};

void SockBuf(int fd, int* pSnd, int* pRcv)
{
    socklen_t n = sizeof(int);
    getsockopt(fd, SOL_SOCKET, SO_SNDBUF, pSnd, &n);
    n = sizeof(int);
    getsockopt(fd, SOL_SOCKET, SO_RCVBUF, pRcv, &n);
}

class ServerLinkQWUDP : public LanyxTest::CoreSuite
{
};

} // namespace

TEST_F(ServerLinkQWUDP, PythonDeviceThroughTheOwner)
{
    Type9 t("127.0.0.1");
    ASSERT_GE(t.h, 0);
    std::string out = LanyxTest::RunPython(kDevice + "udp 127.0.0.1 " + std::to_string(t.wPort) + " full", 60);
    ExpectFullRun(out);
    std::lock_guard<std::mutex> g(t.o.m);
    ASSERT_FALSE(t.o.got.empty());
    const Msg& m = t.o.got.front();
    EXPECT_EQ(m.dwMsgType, (u32)SERVER_LINK_MSG_NEW);
    EXPECT_EQ(m.dwProType, 1u);
    EXPECT_GE(m.iAcceptHandle, 0);
    EXPECT_EQ(m.token.substr(0, 12), "DEVICE-TOKEN");
    EXPECT_EQ(m.ip, "127.0.0.1");
    EXPECT_GT(m.wPort, 0);
    // The owner's destroy answer ended the session: the last frames came from a new one.
    EXPECT_NE(t.o.got.back().iAcceptHandle, m.iAcceptHandle);
}

TEST_F(ServerLinkQWUDP, CloseSessionAndUnframedSends)
{
    Type9 t("127.0.0.1");
    ASSERT_GE(t.h, 0);
    UdpSock dev;
    ASSERT_TRUE(dev.Send(t.wPort, Frame("first", std::string(16, 'T'))));
    ASSERT_EQ(dev.Recv(2000), "first");
    const i32 hs = t.o.Last().iAcceptHandle;
    ASSERT_GE(hs, 0);
    EXPECT_EQ(Interim_SecureSetInfo(hs, 2, nullptr, 0), 3);
    EXPECT_EQ(Interim_CloseAcceptHandle(t.h, hs), 0);
    EXPECT_EQ(Interim_SecureSetInfo(hs, 2, nullptr, 0), -1);
    // Its address makes a new session next time.
    ASSERT_TRUE(dev.Send(t.wPort, Frame("second", std::string(16, 'U'))));
    ASSERT_EQ(dev.Recv(2000), "second");
    EXPECT_EQ(t.o.Last().token, std::string(16, 'U'));
    // A datagram without a magic: handle -1; the answer with handle -1 goes out unframed.
    UdpSock peer;
    ASSERT_TRUE(peer.Send(t.wPort, "plain datagram"));
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return t.o.Last().data == "plain datagram"; }, 3000));
    EXPECT_EQ(t.o.Last().iAcceptHandle, -1);
    SERVER_LINK_SEND_PARAM s{};
    std::string raw = "DMSC unframed from the link";
    s.pIP = (char*)"127.0.0.1";
    s.wPort = peer.Port();
    s.iAcceptHandle = -1;
    s.dwTimeout = 1000;
    s.pData = (char*)raw.data();
    s.dwDataLen = (u32)raw.size();
    EXPECT_EQ(Interim_ServerLinkSendData(t.h, &s), (i32)raw.size());
    EXPECT_EQ(peer.Recv(2000), raw);
    // After Stop the link refuses settings and sends.
    t.With([](CServerLinkQWUDP* p) { ASSERT_NE(p, nullptr); p->Stop(); }, TRUE);
    EXPECT_EQ(Interim_SetInfo(t.h, hs, 1, (void*)"0123456789abcdef", 16), -1);
    EXPECT_EQ(Interim_ServerLinkSendData(t.h, &s), -1);
}

TEST_F(ServerLinkQWUDP, IPv6Link)
{
    Type9 t("::1");
    ASSERT_GE(t.h, 0);
    std::string out = LanyxTest::RunPython(kDevice + "udp ::1 " + std::to_string(t.wPort) + " confirmed", 30);
    EXPECT_TRUE(Has(out, "answered", "true")) << out;
    EXPECT_EQ(t.o.Last().ip, "::1");
}

TEST_F(ServerLinkQWUDP, BufferMultipliers)
{
    // The reference: a plain UDP socket given the same sizes.
    UdpSock ref;
    int iSnd0 = 0, iRcv0 = 0;
    SockBuf(ref.fd, &iSnd0, &iRcv0);
    int iWantSnd = iSnd0 * 2, iWantRcv = 65536;
    setsockopt(ref.fd, SOL_SOCKET, SO_SNDBUF, &iWantSnd, sizeof(int));
    setsockopt(ref.fd, SOL_SOCKET, SO_RCVBUF, &iWantRcv, sizeof(int));
    int iSnd = 0, iRcv = 0;
    SockBuf(ref.fd, &iSnd, &iRcv);
    {
        Type9 t("127.0.0.1", 2, 65536);
        ASSERT_GE(t.h, 0);
        i32 iGotSnd = 0, iGotRcv = 0;
        t.With([&](CServerLinkQWUDP* p) {
            ASSERT_NE(p, nullptr);
            EXPECT_TRUE(Interim_SecureGetSockBuffSize(p->GetSecureHandle(), &iGotSnd, &iGotRcv));
        });
        EXPECT_EQ(iGotSnd, iSnd);
        EXPECT_EQ(iGotRcv, iRcv);
    }
    // 0 leaves a direction as it is.
    for (u32 dwRcv : {0u, 65536u})
    {
        Type9 t("127.0.0.1", 0, dwRcv);
        ASSERT_GE(t.h, 0);
        i32 iGotSnd = 0, iGotRcv = 0;
        t.With([&](CServerLinkQWUDP* p) {
            ASSERT_NE(p, nullptr);
            EXPECT_TRUE(Interim_SecureGetSockBuffSize(p->GetSecureHandle(), &iGotSnd, &iGotRcv));
        });
        EXPECT_EQ(iGotSnd, iSnd0);
        EXPECT_EQ(iGotRcv, dwRcv == 0 ? iRcv0 : iRcv);
    }
}
