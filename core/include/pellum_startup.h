// Core function interface: start-up, settings and last error.
#pragma once

#include "zem_types.h"

u32  Pellum_GetLastError();
void Pellum_SetLastError(u32 dwError);
