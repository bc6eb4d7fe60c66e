// The program's arguments into g_settings and the current assignment.
#pragma once

// Returns when every argument was accepted; otherwise ends the process (status 2,
// or 3 for the Brent-Suyama checks). -h and -v end it too.
void parse_command_line(int argc, char** argv);
