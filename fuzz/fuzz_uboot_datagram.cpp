// Fuzz target: the U-Boot responder's datagram reader and announcement fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "uboot/uboot_datagram.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    UBOOT_DATAGRAM_VIEW v;
    // Only a datagram accepted as an announcement goes on to the second reader.
    if (UBootReadDatagram(data, (u32)size, &v) != UBOOT_READ_OK || v.byCommand != UBOOT_CMD_ANNOUNCE)
        return 0;
    LANYX_UBOOT_DEVICE_INFO info;
    UBootReadAnnouncement(data, (u32)size, &info);
    // The IP text must have its terminator inside its own array, and both readers must yield the
    // same six MAC bytes.
    if (memchr(info.szDeviceIP, 0, sizeof(info.szDeviceIP)) == nullptr || memcmp(info.byMac, v.byMac, 6) != 0)
        abort();
    return 0;
}
