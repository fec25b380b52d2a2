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
    // Inline storage stays with its object: its bytes change places and
    // each side points at its own.
    std::swap(m_byInline, other.m_byInline);
    if (m_pBuffer == other.m_byInline)
        m_pBuffer = m_byInline;
    if (other.m_pBuffer == m_byInline)
        other.m_pBuffer = other.m_byInline;
}

} // namespace Ostrix
