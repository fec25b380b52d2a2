// A UDTP request as the server queues it for the file manager.
#pragma once

#include <string>

#include "zem_types.h"

#define UDTP_TYPE_ACK  (-1)

namespace Ostrix {

struct DownloadRequest
{
    u32         dwSocket = 0;
    std::string strRequest;   // the datagram as received
    std::string strContent;   // path, object key or picture bytes
    std::string strPeerIP;
    u32         dwPeerPort = 0;
    i32         iContentType = UDTP_TYPE_ACK;  // 1 file, 2 object, 3 picture, -1 acknowledgement
    u32         dwContentLength = 0;           // the host's output length
};

} // namespace Ostrix
