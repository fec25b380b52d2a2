// RTSP server, RTSP session and RTP session tables: the family's entries in the family table.
#include "rtspserver/rtspserver_mgr.h"

LANYX_DEFINE_FAMILY_MGR(RtspServerMgr, Ostrix::CRtspServerMgr, LANYX_CAP_RTSP_SERVER)
LANYX_DEFINE_FAMILY_MGR(RtspSessionMgr, Ostrix::CRtspSessionMgr, LANYX_CAP_RTSP_SESSION)
LANYX_DEFINE_FAMILY_MGR(RtpSessionMgr, Ostrix::CRtpSessionMgr, LANYX_CAP_RTP_SESSION)
