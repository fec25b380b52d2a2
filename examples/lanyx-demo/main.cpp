// lanyx-demo: a small host program of the library.
#include <cstdio>

int main()
{
    std::printf("lanyx-demo\n");
    return 0;
}
