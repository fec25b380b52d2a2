// Byte buffer of one received MQTT frame: the out-of-line exchange.
#include "mqtt/mqtt_buffer.h"

#include <utility>

namespace Ostrix {

void CBuffer::Swap(CBuffer& other)
{
    std::swap(m_dwSize, other.m_dwSize);
    std::swap(m_dwDataLen, other.m_dwDataLen);
    std::swap(m_dwOffset, other.m_dwOffset);
    std::swap(m_pBuffer, other.m_pBuffer);
}

} // namespace Ostrix
