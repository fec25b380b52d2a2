// Opening a family's server link: one condition record filled the same way
// for every family that listens through the core.
#pragma once

#include "server_link_cond.h"
#include "zem_types.h"

struct MODULE_SERVER_LINK
{
    const char* pIP;        // local address text, at most SERVER_LINK_IP_LEN - 1 bytes are read
    u16 wPort;
    u8  byProType;          // ENUM_SERVER_LINK_TYPE
    u8  byManagerMode;      // SERVER_LINK_MODE_HANDOVER or 0
    u32 dwBufMult;          // send and receive buffer multiplier, 0 keeps the core's
    SERVER_LINK_DATA_CB fnDataCallBack;
    void* pUserData;
};

// The server link's handle, or a negative value with the core's last error set.
i32 Module_OpenServerLink(const MODULE_SERVER_LINK& stLink);
