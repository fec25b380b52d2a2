// Fuzz target: the HTTP client's chunked-coding scan and in-place decoder.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "httpclient/http_client_response.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 65536) return 0;
    std::vector<u8> buf(data, data + size);
    // Every prefix the receiver could have seen.
    i32 iState = HTTP_CHUNK_NEED_MORE;
    for (size_t i = 1; i <= size && iState == HTTP_CHUNK_NEED_MORE; i += 1 + i / 8) iState = HttpClient_ScanChunked(buf.data(), (u32)i);
    iState = HttpClient_ScanChunked(buf.data(), (u32)size);
    u32 n = 0;
    BOOL bOk = HttpClient_DecodeChunked(buf.data(), (u32)size, &n);
    if (n > size) __builtin_trap();
    if (iState == HTTP_CHUNK_COMPLETE && !bOk) __builtin_trap();
    return 0;
}
