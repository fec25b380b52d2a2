// KVT transport wrapper of the core.
#include "kvt/kvt_trans.h"

namespace Ostrix {

CKvtTrans::CKvtTrans() : m_iKvtHandle(-1), m_pData(nullptr) {}

CKvtTrans::~CKvtTrans()
{
    m_pData = nullptr;
    m_iKvtHandle = -1;
}

} // namespace Ostrix
