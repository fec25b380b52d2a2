// Fuzz target: secure-link hellos (key requests, link keys) mixed with command
// datagrams through one server session (keyed or not), the input cut into
// datagrams by length bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "secure_link_drive.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The holder's first pair is remade at 512 bits: a link-key hello's
    // private decrypt, the cost of most inputs, is cheaper, and the hello
    // parse around it is the same.
    Ostrix::CRSAKey* pRSA = LanyxFuzz::StartSecureCore();
    if (!pRSA->SetKeyBits(512) || !pRSA->CreateRSAKey())
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize)
{
    return LanyxFuzz::DriveSecureSession(pData, uSize, false);
}
