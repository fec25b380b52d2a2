// The library's last-error codes, one name per number, and the one call that
// sets the calling thread's last error; every layer above the runtime uses
// these. Hosts read the same codes under LANYX_ERR_ names in
// include/qzlanyx_errors.h (tests/layers/check_error_codes.sh keeps the two
// tables equal and calls free of bare numbers).
#pragma once

#include "zem_types.h"

#define OSTRIX_ERR_SUCC                 0    // success
#define OSTRIX_ERR_NO_CREDENTIALS       1    // a user name or password needed for an answer was not set
#define OSTRIX_ERR_NOT_INIT             3    // core or library not initialised
#define OSTRIX_ERR_CONNECT              7    // connect, accept or TLS server handshake failed
#define OSTRIX_ERR_SEND_FAILED          8    // sending on a socket failed or was short
#define OSTRIX_ERR_SOCKET               9    // socket error during a receive
#define OSTRIX_ERR_TIMEOUT              10   // time-out; for a U-Boot reply: no confirmation within the attempts
#define OSTRIX_ERR_BAD_DATA             11   // malformed data from the peer, or an encoding not supported
#define OSTRIX_ERR_NO_MEMBER            12   // object missing, not started, or in a state that refuses the call
#define OSTRIX_ERR_INVALID_PARAM        17   // bad parameter
#define OSTRIX_ERR_ASYN_MODE            23   // a receive call on an asynchronous raw-transfer session or UDP client
#define OSTRIX_ERR_NO_PACKAGE           29   // the upgrade server has no package for the firmware code
#define OSTRIX_ERR_FILE                 35   // file open, stat or read failed
#define OSTRIX_ERR_FILE_READ            39   // an upload's file could not be stat'ed or read, or is empty
#define OSTRIX_ERR_NO_CA_PATH           40   // no CA directory configured
#define OSTRIX_ERR_RESOURCE             41   // allocation, lock, thread or start-up failed
#define OSTRIX_ERR_BUFFER_SMALL         43   // value or body too long for its field or buffer
#define OSTRIX_ERR_CREATE_SOCKET        44   // socket creation failed
#define OSTRIX_ERR_SOCKET_OPTION        45   // a socket option or address could not be set
#define OSTRIX_ERR_TABLE_FULL           46   // member table full, or handle beyond the table
#define OSTRIX_ERR_LOCAL_IP             53   // no local address readable
#define OSTRIX_ERR_MCAST_JOIN           70   // multicast join failed
#define OSTRIX_ERR_BIND                 72   // bind failed
#define OSTRIX_ERR_PEER_CLOSED          73   // connection closed by the peer
#define OSTRIX_ERR_LISTEN               75   // listen failed
#define OSTRIX_ERR_MEMBER_LOCK          76   // the member's slot could not be locked
#define OSTRIX_ERR_LOG_CONFIG_FILE      103  // log setting refused: a log configuration file governs the log
#define OSTRIX_ERR_NO_PORT              104  // no free port in the configured pool
#define OSTRIX_ERR_CERT_REFUSED         147  // certificate, key or CA file refused or unusable
#define OSTRIX_ERR_SSL_LOAD             148  // TLS object could not be made because the libraries are missing
#define OSTRIX_ERR_UNCOMPRESS           150  // decompression failed
#define OSTRIX_ERR_LOAD_LIBEAY          156  // loading the crypto library failed
#define OSTRIX_ERR_LOAD_SSLEASY         157  // loading the TLS library failed
#define OSTRIX_ERR_LOAD_ICONV           158  // loading libiconv failed
#define OSTRIX_ERR_SSL_CONNECT          159  // TLS client handshake failed
#define OSTRIX_ERR_LOAD_ZLIB            161  // loading zlib failed
#define OSTRIX_ERR_SSL_NOT_LOADED       162  // the TLS libraries are not loaded
#define OSTRIX_ERR_ALLOC_FAILED         184  // a fixed-size table could not be allocated
#define OSTRIX_ERR_FUNCTION_INVALID     186  // the operation is refused in the current mode
#define OSTRIX_ERR_PORT_LIST_FULL       187  // port multiplex list full
#define OSTRIX_ERR_KVT_CALL_FAILED      256  // a call of the KVT library failed (result -1) or could not be made
#define OSTRIX_ERR_DIGEST_SM3_REFUSED   4504 // an SM3 Digest challenge that the authentication mode refuses
#define OSTRIX_ERR_DIGEST_NOT_SM3       4505 // a Digest challenge other than SM3 in the SM3-only mode
#define OSTRIX_ERR_SMTP_TOO_LARGE       5002 // the message is larger than the SMTP server's SIZE
#define OSTRIX_ERR_SMTP_NO_RECIPIENT    5003 // the mail has no recipient
#define OSTRIX_ERR_SMTP_NO_AUTH         5004 // no usable SMTP authentication mechanism
#define OSTRIX_ERR_KVT_BASE             8000 // base of the mapped KVT library errors (8001..8005)
#define OSTRIX_ERR_KVT_NO_INFO          8100 // the KVT sending instance has reported no information yet
#define OSTRIX_ERR_KVT_NOT_LOADED       8101 // the KVT library could not be loaded
#define OSTRIX_ERR_SIP_INVITE_FAILED    8201 // an INVITE could not be sent
#define OSTRIX_ERR_SIP_NOT_RINGING      8202 // no call is ringing
#define OSTRIX_ERR_SIP_LEGS_FULL        8203 // the call-leg list is full
#define OSTRIX_ERR_SIP_NOT_LOADED       8204 // sofia-sip could not be loaded, or lacks the entry point called
#define OSTRIX_ERR_SIP_REINVITE_FAILED  8206 // answering a re-INVITE failed

// Sets the calling thread's last error (the process-wide word outside a
// start-up): the one setter, for every layer above the runtime.
void Pellum_SetLastError(u32 dwError);
