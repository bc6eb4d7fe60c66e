// Stop requests from signals and the interactive keys.
#pragma once

void handle_stop_signal(int signal_number);
// Installs handle_stop_signal for SIGINT and SIGTERM.
void install_stop_handler();
// At process start, before anything can wait for a lock: the stop handler, and writes
// past the file size limit fail instead of killing the process.
void install_start_up_signals();
// True when a key is waiting on the console (non-blocking).
bool key_waiting();
// Reads one key and acts on it.
void handle_key();
