// Pieces shared by the link tests: the core started once per suite, the last
// error, and client link conditions on loopback.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "base/global/core_global_ctrl.h"
#include "core_test_support.h"
#include "link/link_api.h"

namespace LinkTestKit {

using LanyxTest::CoreSuite;

inline u32 LastErr()
{
    return GetCoreGlobalCtrl()->GetLastError();
}

// A client link condition; every other field zero.
inline LINK_COND_EX ClientLinkCond(const char* ip, u16 port, u32 type, u32 dwConnectTimeout, u32 dwRecvTimeout)
{
    LINK_COND_EX c;
    memset(&c, 0, sizeof(c));
    c.struCond.pServerIP = const_cast<char*>(ip);
    c.struCond.wServerPort = port;
    c.struCond.enumLinkType = type;
    c.struCond.dwConnectTimeout = dwConnectTimeout;
    c.struCond.dwRecvTimeout = dwRecvTimeout;
    return c;
}

} // namespace LinkTestKit
