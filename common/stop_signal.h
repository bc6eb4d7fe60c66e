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
// What a key asks of the run in hand: F and f one table length longer or shorter from
// the next checkpoint on, k to forget such a request. The other keys act at once.
enum key_request { key_no_request, key_longer_length, key_shorter_length, key_length_cancelled };
// Reads one key and acts on it.
key_request handle_key();
