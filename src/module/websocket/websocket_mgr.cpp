// WebSocket listener, server-session and client-session tables: the family's entries in the family table.
#include "websocket/websocket_mgr.h"

LANYX_DEFINE_FAMILY_MGR(WebsocketListenMgr, Ostrix::CWebsocketListenMgr, LANYX_CAP_WEBSOCKET_LISTEN)
LANYX_DEFINE_FAMILY_MGR(WebsocketServerMgr, Ostrix::CWebsocketServerMgr, LANYX_CAP_WEBSOCKET_SERVER)
LANYX_DEFINE_FAMILY_MGR(WebsocketClientMgr, Ostrix::CWebsocketClientMgr, LANYX_CAP_WEBSOCKET_CLIENT)
