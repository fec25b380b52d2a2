// HTTP server listener and session tables: the family's entries in the family table.
#include "http/http_mgr.h"

LANYX_DEFINE_FAMILY_MGR(HttpListenMgr, Ostrix::CHttpListenMgr, LANYX_CAP_HTTP_LISTEN)
LANYX_DEFINE_FAMILY_MGR(HttpServerMgr, Ostrix::CHttpServerMgr, LANYX_CAP_HTTP_SERVER)
