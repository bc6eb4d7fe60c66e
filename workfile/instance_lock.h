// One running instance per working folder: two instances in one folder would run the same
// assignment and write the same checkpoints.
#pragma once

// Takes the folder's instance lock "Torvel.lck", which names this process and goes when
// the process exits; a stale one is cleared as any lock file is. False after a message
// when another instance (or a lock file that names none of this host) holds it.
bool claim_working_folder();
