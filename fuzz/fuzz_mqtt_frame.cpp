// Fuzz target: MQTT frame assembly from a client's byte stream (the input cut
// in two at a point its first byte chooses) and the parse of every frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_core.h"
#include "mqtt/mqtt_parser.h"

using namespace Ostrix;

namespace {

// Every recorded field lies inside its frame's data.
void CheckField(const MqttFrame& f, u32 dwOffset, u32 dwLen)
{
    if (dwLen != 0 && (u64)dwOffset + dwLen > f.pBuffer->GetDataLen())
        abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    LanyxFuzz::StartCore();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize)
{
    if (uSize < 1 || uSize > 65536)
        return -1;
    CMqttParser parser(1);
    parser.SetFrameLimit(MQTT_FRAME_LIMIT);
    u32 dwCut = (u32)(pData[0] % uSize);
    const u8* p = pData + 1;
    u32 n = (u32)uSize - 1;
    if (dwCut > n)
        dwCut = n;
    if (parser.ParseByteStream(p, dwCut))
        parser.ParseByteStream(p + dwCut, n - dwCut);
    for (;;)
    {
        MqttFrame f = parser.GetFrame();
        if (f.pBuffer == nullptr)
            break;
        if (f.GetMsgType() == MQTT_MSG_CONNECT)
        {
            parser.CheckProtocolName(f);
            parser.GetConnectProtocol(f);
            if (parser.ParserConnectData(f) == 0)
            {
                char szText[257];
                parser.GetClientId(f, szText, 256);
                parser.GetUserName(f, szText, 256);
                parser.GetPassword(f, szText, 256);
                CheckField(f, f.dwUserNameOffset, f.dwUserNameLen);
                CheckField(f, f.dwPasswordOffset, f.dwPasswordLen);
            }
        }
        else if (parser.ParsePackage(f))
        {
            CheckField(f, f.dwField2Offset, f.dwField2Len);
        }
        CheckField(f, f.dwField1Offset, f.dwField1Len);
        delete f.pBuffer;
    }
    return 0;
}
