#include <cstdio>

#include "driver/settings.h"

int main(int, char**)
{
    std::printf("%s\n", version_string);
    std::fflush(stdout);
    reset_run_settings();
    return 0;
}
