// HTTP listeners' timer proxies as their connections find them by listen handle.
#include <gtest/gtest.h>

#include <cstring>

#include "QZLanyx.h"
#include "http/http_listen.h"
#include "http/http_mgr.h"
#include "test_support.h"

using namespace Ostrix;

namespace {

// Checks that live HTTP listeners have distinct timer proxies and that the lookup gives -1 for
// handles without a listener. Listen creates listeners through the public API, and the test asks
// the manager for their proxies before and after destroying them, between LANYX_Init and
// LANYX_Fini.
void NoReply(int, NET_HTTPSERVER_CB_DATA*, void*) {}

int Listen()
{
    NET_HTTPSERVER_LISTEN_PARAM_EX p;
    memset(&p, 0, sizeof(p));
    strcpy(p.szListenIP, "127.0.0.1");
    p.fnCB = &NoReply;
    int h = -1;
    // Another process may take the port between the pick and the listen, so up to five ports are
    // tried.
    for (int i = 0; i < 5 && h < 0; ++i) {
        p.wPort = (unsigned short)LanyxTest::UnusedLoopbackPort();
        h = NET_HTTPSERVER_CreateListenEx(&p);
    }
    return h;
}

} // namespace

TEST(HttpListenProxy, EachListenerHasItsOwnAndFreeSlotsHaveNone)
{
    ASSERT_TRUE(LANYX_Init());
    CHttpListenMgr* pMgr = GetHttpListenMgr();
    ASSERT_NE(pMgr, nullptr);
    int a = Listen();
    int b = Listen();
    ASSERT_GE(a, 0) << LANYX_GetLastError();
    ASSERT_GE(b, 0) << LANYX_GetLastError();
    i32 pa = pMgr->GetProxy(a);
    i32 pb = pMgr->GetProxy(b);
    EXPECT_GE(pa, 0);
    EXPECT_GE(pb, 0);
    EXPECT_NE(pa, pb);
    // Two negative handles, the first index past the slots, and one far beyond.
    for (i32 h : {-1, -7, (i32)pMgr->GetTotalNum(), 1 << 20}) {
        EXPECT_EQ(pMgr->GetProxy(h), -1) << h;
    }
    ASSERT_TRUE(NET_HTTPSERVER_DestroyListen(a));
    EXPECT_EQ(pMgr->GetProxy(a), -1);   // a free slot
    EXPECT_EQ(pMgr->GetProxy(b), pb);
    ASSERT_TRUE(NET_HTTPSERVER_DestroyListen(b));
    EXPECT_EQ(pMgr->GetProxy(b), -1);
    LANYX_Fini();
}
