#include <cstdio>

int main()
{
    std::puts("Vantorel: the window is not built yet; the monitoring layers are tested with "
              "scripts/test.sh.");
    return 0;
}
