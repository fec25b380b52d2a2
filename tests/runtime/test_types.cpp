#include <gtest/gtest.h>
#include "zem_types.h"

TEST(ZemTypes, PointerSizedWords)
{
    EXPECT_EQ(sizeof(ZEM_HANDLE), sizeof(void*));
    EXPECT_EQ(sizeof(ZEM_SOCKET), sizeof(void*));
    EXPECT_EQ(ZEM_INVALID_SOCKET, ~(uintptr_t)0);
    EXPECT_EQ(ZEM_INVALID_FILE, ~(uintptr_t)0);
}
