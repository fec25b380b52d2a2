// Fixed IVs shared with the peers: the symmetric provider's default IV
// (AES-128-CBC and SM4-CBC, both directions) and the AES-128-GCM IV of the
// transport. Peers of the MQTT payload encryption and the secure link use
// the same bytes.
#pragma once

#include "zem_types.h"

// "QZLanyx-IV-2024!" (16 bytes).
#define CRYPT_PROVIDER_DEFAULT_IV_LEN 16
static const u8 CRYPT_PROVIDER_DEFAULT_IV[CRYPT_PROVIDER_DEFAULT_IV_LEN] = {
    0x51, 0x5A, 0x4C, 0x61, 0x6E, 0x79, 0x78, 0x2D, 0x49, 0x56, 0x2D, 0x32, 0x30, 0x32, 0x34, 0x21};

// "QZLanyx-GCM!" (12 bytes).
#define CRYPT_GCM_FIXED_IV_LEN 12
static const u8 CRYPT_GCM_FIXED_IV[CRYPT_GCM_FIXED_IV_LEN] = {
    0x51, 0x5A, 0x4C, 0x61, 0x6E, 0x79, 0x78, 0x2D, 0x47, 0x43, 0x4D, 0x21};
