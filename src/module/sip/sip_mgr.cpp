// SIP user agent: process-wide state.
#include "sip/sip_mgr.h"

char g_szUpdateIPAddress[SIP_UPDATE_IP_MAX_LEN + 1] = {0};
