// Fuzz target: secure-link command datagrams through one server session
// (keyed or not), the input cut into datagrams by length bytes. Hello
// datagrams are left out: their RSA step is fuzz_secure_hello's.
#include <cstddef>
#include <cstdint>

#include "secure_link_drive.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    LanyxFuzz::StartSecureCore();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize)
{
    return LanyxFuzz::DriveSecureSession(pData, uSize, true);
}
