/*
 * Start-up settles the settings before the mode is chosen from them.
 */
#include "driver/run_modes.h"
#include "driver/start_up.h"

int main(int argc, char** argv)
{
    start_up(argc, argv);
    return run_mode();
}
