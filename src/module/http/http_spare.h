// Spare HTTP/1.1 request parsers and reply builders shared by every server
// connection. A connection holds its parser and reply builder only while a
// request is under way; when it gives them back, a few stay here for the
// next request of any connection instead of going back to the heap.
#pragma once

#include "zem_types.h"

// Spares of each kind one group of slots holds; there is one group per
// processor (up to HTTP_SPARE_MAX_GROUPS), and each thread uses one group.
#define HTTP_SPARE_PER_GROUP   2
#define HTTP_SPARE_MAX_GROUPS  64

namespace Ostrix {

class CHTTPClientReqParse;
class CHttpServerPack;

// A spare parser (as a new one is) or a new one; nullptr when memory is short.
CHTTPClientReqParse* HttpSpare_TakeParser();
// Keeps the parser for a later request when it is idle and there is room,
// else deletes it. nullptr: nothing.
void HttpSpare_GiveParser(CHTTPClientReqParse* pParser);
// A spare reply builder (reset) or a new one; nullptr when memory is short.
CHttpServerPack* HttpSpare_TakePack();
// Resets the builder and keeps it when there is room, else deletes it.
void HttpSpare_GivePack(CHttpServerPack* pPack);
// Every spare back to the heap (the server has no connection left).
void HttpSpare_Release();
// Spares held now, of both kinds.
u32  HttpSpare_Count();
// Most spares of one kind held at once.
u32  HttpSpare_Cap();

} // namespace Ostrix
