// HTTP/1.1 client session and HTTP/2 client connection tables: the family's entries in the family table.
#include "httpclient/httpclient_mgr.h"

LANYX_DEFINE_FAMILY_MGR(HttpClientMgr, Ostrix::CHttpClientMgr, LANYX_CAP_HTTP_CLIENT)
LANYX_DEFINE_FAMILY_MGR(H2ClientMgr, Ostrix::CH2ClientMgr, LANYX_CAP_H2_CLIENT)
