// The local address the host announces (NET_SIP_UpdateLocalAddress): one text
// for the whole library, which the SIP sessions and the KVT sessions' address
// watches follow. Read and written whole under one lock.
#pragma once

#include "zem_types.h"

// Size of the address text with its terminator.
#define LANYX_LOCAL_ADDRESS_LEN  128

// Copies the address (empty until one is announced) into pOut, cut to
// dwSize - 1 characters and terminated; nothing with a NULL pOut or no room.
void LanyxLocalAddressGet(char* pOut, u32 dwSize);
// Replaces the address; an empty text withdraws it. Refuses (17) a NULL text
// or one that does not fit LANYX_LOCAL_ADDRESS_LEN bytes with its terminator.
BOOL LanyxLocalAddressSet(const char* pText);
