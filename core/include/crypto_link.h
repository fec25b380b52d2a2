// Links the objects that define the transport's crypto operations (they
// replace weak fallbacks, so a static link must pull them explicitly).
#pragma once

namespace Ostrix {
extern const int g_iCryptoHashLink;
extern const int g_iCryptoHmacLink;
extern const int g_iCryptoCipherLink;
int CryptoOpsAnchor();
} // namespace Ostrix
