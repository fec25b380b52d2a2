// KVT transport wrapper of the core.
#pragma once

#include "zem_types.h"

namespace Ostrix {

class CKvtTrans
{
public:
    CKvtTrans();
    virtual ~CKvtTrans();

    i32 GetKvtHandle() { return m_iKvtHandle; }

private:
    i32   m_iKvtHandle;
    void* m_pData;
};

} // namespace Ostrix
