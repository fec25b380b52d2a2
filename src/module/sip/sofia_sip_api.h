// sofia-sip declarations (types only: every call goes through the table) and
// the typed access to the table's entries.
#pragma once

#include <atomic>
#include <cstddef>

#include <sofia-sip/auth_digest.h>
#include <sofia-sip/msg_addr.h>
#include <sofia-sip/msg_header.h>
#include <sofia-sip/nta.h>
#include <sofia-sip/nta_stateless.h>
#include <sofia-sip/nta_tport.h>
#include <sofia-sip/sip.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/sip_status.h>
#include <sofia-sip/sip_util.h>
#include <sofia-sip/su_alloc.h>
#include <sofia-sip/su_tag.h>
#include <sofia-sip/su_uniqueid.h>
#include <sofia-sip/su_wait.h>
#include <sofia-sip/tport.h>
#include <sofia-sip/url.h>

#include "sip/sip_mgr.h"
#include "sip/sofia_sip_entries.h"
#include "zem_types.h"

// Address held by entry idx (NULL when unbound or the table is missing).
void* SofiaEntry(size_t idx);
// Entry idx of the watch's array (NULL when unbound; no last error).
void* SofiaWatchEntry(size_t idx);
// Entry idx of the service loop's wake array (NULL when unbound; no last error).
void* SofiaWakeEntry(size_t idx);
// Entry idx; a NULL entry sets last error 8204 and logs the symbol's name.
void* SofiaCheckedEntry(size_t idx);
// Last error 8204 and a log line naming what is missing.
void SofiaReportMissing(const char* pName);

// FALSE (last error 8204) when a tag of the list, before its end tag, is a
// missing entry: the library would take it for the end of the list.
template <class... A>
BOOL SofiaTagsBound(A... args)
{
    const intptr_t v[] = {(intptr_t)args...};
    const size_t n = sizeof...(A);
    for (size_t i = 0; i + 2 < n; i += 2)
    {
        if (v[i] == 0)
        {
            SofiaReportMissing("tag list");
            return FALSE;
        }
    }
    return TRUE;
}

#define SOFIA_FN(idx, fn) reinterpret_cast<decltype(&::fn)>(SofiaCheckedEntry(idx))
// A tag type or class object of the table.
#define SOFIA_TAG(idx) reinterpret_cast<tag_type_t>(SofiaCheckedEntry(idx))
#define SOFIA_TAG_V(idx, v) SOFIA_TAG(idx), (tag_value_t)(v)
#define SOFIA_CLASS(idx) reinterpret_cast<msg_hclass_t*>(SofiaEntry(idx))
#define SOFIA_TEXT(idx) reinterpret_cast<const char*>(SofiaEntry(idx))
