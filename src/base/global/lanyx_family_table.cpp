// Names of the family table's slots.
#include "lanyx_family_table.h"

namespace Ostrix {

namespace {

#define LANYX_FAMILY_NAME_ITEM(Name) #Name,
const char* const s_apszFamilyNames[] = {LANYX_FAMILY_TABLE(LANYX_FAMILY_NAME_ITEM)};
#undef LANYX_FAMILY_NAME_ITEM

static_assert(sizeof(s_apszFamilyNames) / sizeof(s_apszFamilyNames[0]) == LANYX_FAMILY_COUNT,
              "one name a slot");

} // namespace

const char* LanyxFamilyName(u32 eId)
{
    return eId < LANYX_FAMILY_COUNT ? s_apszFamilyNames[eId] : nullptr;
}

} // namespace Ostrix
