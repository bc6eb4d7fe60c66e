// Runs of the built program in a scratch folder whose threads file covers every length
// the runs use, so that no thread benchmark runs first.
#pragma once

#include <dirent.h>

#include <string>
#include <vector>

#include "tests/driver/run_fixture.h"

// The fixture's threads file also covers the other lengths these runs use.
struct WholeRun : run_folder {
    void SetUp() override
    {
        run_folder::SetUp();
        DIR* dir = opendir(folder.c_str());
        ASSERT_NE(dir, nullptr);
        std::string threads;
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name.size() > 12 && name.compare(name.size() - 12, 12, "_threads.txt") == 0) threads = name;
        }
        closedir(dir);
        ASSERT_FALSE(threads.empty());
        write_text_file(folder + "/" + threads, file(threads) +
                                                    "    2  256  128  128   1.0000\n"
                                                    "    8  256  128  128   1.0000\n"
                                                    "   48  256  128  128   1.0000\n");
    }
    // The stage 1 files of a finished exponent stay only when the settings ask for it. With an
    // ini file the save folder of -s is its SaveFolder: `more` may name it.
    void keep_stage1_files(const std::string& more = "")
    {
        write_text_file(folder + "/Torvel.ini", "KeepStage1SaveFile=1\n" + more);
    }
    program_result run_args(const std::vector<std::string>& args, const std::string& stop_after = "")
    {
        program_run how;
        how.arguments = args;
        how.signal_after_text = stop_after;
        // The longest whole runs take about two minutes on one thread; a loaded machine doubles that.
        how.timeout_seconds = 600;
        return run(how);
    }
};
