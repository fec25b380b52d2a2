// Fuzz target: the HTTP client's response-head reader.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "httpclient/http_client_response.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192) return 0;
    // The client's head buffer: at most 5119 bytes and a terminator.
    std::vector<char> head(5120, '\0');
    size_t n = size < 5119 ? size : 5119;
    memcpy(head.data(), data, n);
    HTTP_CLIENT_HEAD_INFO info;
    HttpClient_ParseHead(head.data(), (u32)n, &info);
    if (info.bComplete && info.dwHeadLen > n) __builtin_trap();
    if (info.bComplete != (HttpClient_FindHeadEnd(head.data(), (u32)strnlen(head.data(), n), 0) != 0)) __builtin_trap();
    // The walker of a chunked body agrees with the scan of it.
    HTTP_CHUNK_CURSOR cur;
    memset(&cur, 0, sizeof(cur));
    i32 iWalk = HttpClient_WalkChunked((const u8*)head.data(), (u32)n, &cur, nullptr, nullptr);
    if (iWalk != HttpClient_ScanChunked((const u8*)head.data(), (u32)n)) __builtin_trap();
    return 0;
}
