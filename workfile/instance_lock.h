// One running instance per working folder and per work file: two instances in one folder
// would write the same checkpoints, two on one work file (from folders whose ini files
// name it) would run the same assignment.
#pragma once

// Takes the folder's instance lock "Torvel.lck", which names this process and goes when
// the process exits; a stale one is cleared as any lock file is. False after a message
// when another instance (or a lock file that names none of this host) holds it.
bool claim_working_folder();
// The same for the work file: "<work file>.instance.lck" beside it.
bool claim_work_file(const char* work_file);
