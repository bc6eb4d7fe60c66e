// The program's answers to its command line and ini file: output on each stream, in
// order, and the exit status. Cases that end before the device is touched are compared
// whole; the others by the lines they must show.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "tests/support/run_program.h"

namespace {

// Opens standard output in the cases of both tests. Rows compared whole list it as their first
// part; for the others run_cases checks it, so they leave it out.
const std::string banner = "Torvel v0.22.notstable\n";

// Expected on standard error, while the banner before it goes to standard output. Rows that put -h
// after some other option use it as proof that the option was accepted, since a refused value ends
// the run with its own message instead.
const std::string help_text =
    "$ Torvel -h|-v\n\n"
    "$ Torvel [-d device_number] [-info] [-i inifile] [-threads 32|64|128|256|512|1024] [-c checkpoint_iteration] "
    "[-f fft_length] [-s folder] [-t] [-polite iteration] [-k] exponent|input_filename\n\n"
    "$ Torvel [-d device_number] [-info] [-i inifile] [-threads 32|64|128|256|512|1024] [-polite iteration] -r\n\n"
    "$ Torvel [-d device_number] [-info] -cufftbench start end distance\n\n"
    "                       -h          print this help message\n"
    "                       -v          print version number\n"
    "                       -info       print device information\n"
    "                       -i          set .ini file name (default = \"Torvel.ini\")\n"
    "                       -threads    set threads number (default = 256)\n"
    "                       -f          set fft length (if round off error then exit)\n"
    "                       -s          save all checkpoint files\n"
    "                       -t          check round off error all iterations\n"
    "                       -polite     GPU is polite every n iterations (default -polite 1) (-polite 0 = GPU "
    "aggressive)\n"
    "                       -cufftbench exec CUFFT benchmark (Ex. $ ./Torvel -d 1 -cufftbench 1179648 6291456 32768 )\n"
    "                       -r          exec residue test.\n"
    "                       -k          enable keys (p change -polite, t disable -t, s change -s)\n\n"
    "                       -b2         set b2\n\n"
    "                       -d2         Brent-Suyama coefficient (multiple of 30, 210, or 2310) \n\n"
    "                       -e2         Brent-Suyama exponent (2-12) \n\n"
    "                       -selftest   Run a quick selftest (ETA: 0:16)\n"
    "                       -selftest2  Run a longer selftest (ETA: 17:22)\n\n";

// The bounds are 2^5 = 32 and 2^10 = 1024. The value 48 lies between them and is a whole number,
// so it gets past the parsing and fails only here, as no power of two.
const std::string thread_error = "Error: thread count is invalid.\nThreads must be 2^k, 5 <= k <= 10.\n\n";
// Rows without an ini file expect this one line in place of a warning for each key. A row that has
// an ini file lists it as absent.
const std::string no_ini = "Warning: Couldn't find .ini file. Using defaults for non-specified options.\n";
// The form for a key that was not found, with a semicolon right after its name. A value that was
// found but refused has a colon and the problem there instead, so "option Threads;" in an absent
// list rules out this form and still lets the other through.
const std::string threads_warning = "Warning: Couldn't parse ini file option Threads; using default: 256\n";
// Expected on standard output, unlike the other ini warnings, so it belongs in the out list of a
// row. A refused UnusedMem value, by contrast, is reported on standard error.
const std::string unused_mem_warning =
    "Warning: Couldn't find or parse ini file option UnusedMem; using default 100MiB.\n";
// The warnings of an ini file that holds none of the warned keys but Threads, in order.
const std::string later_ini_warnings =
    "Warning: Couldn't parse ini file option CheckRoundoffAllIterations; using default: off\n"
    "Warning: Couldn't parse ini file option Polite; using default: 1\n"
    "Warning: Couldn't parse ini file option DeviceNumber; using default: 0\n"
    "Warning: Couldn't parse ini file option WorkFile; using default \"worktodo.txt\"\n"
    "Warning: Couldn't parse ini file option ResultsFile; using default \"results.txt\"\n";
// One character more than a text setting takes. Dropping one with substr(1) leaves 131, the
// longest that is accepted.
const std::string long_text(132, 'a');

// One run of the program and what it must show. Rows may stop early: members left out are empty or
// false, so a row without a value for exact is compared loosely, by the lines it names, and
// creates no files.
struct program_case {
    std::vector<std::string> arguments;
    // Null and "" differ: null leaves the folder without an ini file, while "" creates an empty
    // one, which spares the run the warning about a missing file.
    const char* ini;  // Torvel.ini in the scratch folder; null for none
    int status;
    std::vector<std::string> out;  // exact: the whole stream; otherwise lines in this order
    std::vector<std::string> err;
    // True also makes an empty out or err list mean something: that stream must then be empty. In
    // a loose row an empty list demands nothing of err, and only the banner of out.
    bool exact;
    std::vector<std::string> absent;                         // on neither stream
    // Names are relative to the scratch folder. A plain file can also stand in the way on purpose,
    // as the one named savefiles does where the program needs a folder of that name.
    std::vector<std::pair<std::string, std::string>> files;  // created before the run
    std::vector<std::string> folders;                        // must exist afterwards
};

// Adds nothing between the parts, so each part brings its own newline and it does not matter how a
// text is split. The parts banner, banner and "\n" make the two equal lines and the blank one that
// -v prints.
std::string joined(const std::vector<std::string>& parts)
{
    std::string text;
    for (const std::string& p : parts)
        text += p;
    return text;
}

// Looks for each part behind the end of the one before it; other text may stand between them. With
// the stream "one two" and the parts "two", "one", the first is found at 4 and moves the search to
// 7, where "one" is no longer found. Each part must also be absent from the whole of the other
// stream.
void expect_in_order(const std::string& stream, const std::vector<std::string>& parts, const std::string& other)
{
    size_t at = 0;
    for (const std::string& p : parts) {
        size_t found = stream.find(p, at);
        EXPECT_NE(found, std::string::npos) << "missing, or out of order: \"" << p << "\"";
        // A missing part leaves the position where it was, so the parts after it are still
        // searched for and one gap does not make the rest fail.
        if (found != std::string::npos)
            at = found + p.size();
        EXPECT_EQ(other.find(p), std::string::npos) << "on the wrong stream: \"" << p << "\"";
    }
}

bool is_folder(const std::string& path)
{
    struct stat status;
    // A path that does not exist and a plain file of that name both give false.
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Each case runs in a scratch folder of its own, so checkpoints, results or folders left by one
// run cannot change the next. The order matters: the ini file and the other files are in place
// before the program starts, and the folders are checked before the scratch folder is removed.
void run_cases(const std::vector<program_case>& cases)
{
    for (const program_case& c : cases) {
        // The label names the ini text and the arguments in each failure message, which is the
        // only way to tell which row of a long table failed.
        std::string label = c.ini ? std::string("ini \"") + c.ini + "\"," : std::string("no ini,");
        for (const std::string& a : c.arguments)
            label += " " + a;
        SCOPED_TRACE(label);
        const std::string folder = make_scratch_folder();
        // Ends the whole table, unlike the checks below, which report a failure and go on: without
        // a folder the paths would start at "/".
        ASSERT_FALSE(folder.empty());
        // Tests the pointer and not the text, so that "" still creates the file.
        if (c.ini)
            write_text_file(folder + "/Torvel.ini", c.ini);
        for (const auto& file : c.files)
            write_text_file(folder + "/" + file.first, file.second);
        program_run run;
        run.arguments = c.arguments;
        // Torvel.ini, the work file and the folders for checkpoints are named without a path, so
        // running here keeps them all inside the scratch folder.
        run.working_directory = folder;
        run.timeout_seconds = 60;
        const program_result result = run_program(TORVEL_BINARY, run);
        EXPECT_EQ(result.exit_status, c.status);
        // Holds the number of the signal that ended the process, so 0 means the program ended by
        // itself. Checked for every row, as a crash must not pass for a refusal.
        EXPECT_EQ(result.killed_by, 0);
        if (c.exact) {
            EXPECT_EQ(result.out, joined(c.out));
            EXPECT_EQ(result.err, joined(c.err));
        } else {
            // With the start position 0, rfind can match only at the very beginning, so anything
            // printed ahead of the banner fails.
            EXPECT_EQ(result.out.rfind(banner, 0), 0u) << "the banner comes first";
            expect_in_order(result.out, c.out, result.err);
            expect_in_order(result.err, c.err, result.out);
        }
        // Both streams are searched, because a text that must not appear could turn up on either
        // one.
        for (const std::string& a : c.absent)
            EXPECT_EQ((result.out + result.err).find(a), std::string::npos) << "unexpected: \"" << a << "\"";
        for (const std::string& f : c.folders)
            EXPECT_TRUE(is_folder(folder + "/" + f)) << f;
        remove_folder(folder);
    }
}

// A refused option gives status 2 and a message on standard error; a -d2 or -e2 value that is a
// number but does not fit the plan gives status 3 and a message on standard output. Rows that
// would otherwise go on to run something end with -h or a second positional argument, which stops
// them once the value in question has been accepted. So "1000000 x" shows how the exponent is
// handled without starting any work on it.
TEST(program, options_refused_before_any_device_or_file_is_touched)
{
    // A value starting with "-" is taken as missing, with the short message; a blank in front gets
    // " -1" past that test and on to the range check, which has a message of its own. With both
    // -d2 100 and -e2 7 wrong only -d2 is reported, so it is checked first. The value 4295048415
    // is 2^32 + 81119 and would wrap to a valid exponent. The length 2048M is 2048 * 2^20 = 2^31,
    // one more than an int holds.
    std::vector<program_case> cases = {
        {{"-h"}, nullptr, 2, {banner}, {help_text}, true},
        // The banner, then the version line of -v.
        {{"-v"}, nullptr, 2, {banner, banner, "\n"}, {}, true},
        {{"-c", "0"}, nullptr, 2, {banner}, {"can't parse -c option: 0 is out of range (1 to 2147483647)\n\n"}, true},
        {{"-c", "abc"}, nullptr, 2, {banner}, {"can't parse -c option: \"abc\" is not a whole number\n\n"}, true},
        {{"-threads", "abc"}, nullptr, 2, {banner}, {"can't parse -threads option: \"abc\" is not a whole number\n\n"},
         true},
        {{"-threads", "48"}, nullptr, 2, {banner}, {thread_error}, true},
        {{"-d", "-1"}, nullptr, 2, {banner}, {"can't parse -d option\n\n"}, true},
        {{"-cufftbench", "1024", "2048"}, nullptr, 2, {banner}, {"can't parse -cufftbench option\n\n"}, true},
        {{"-cufftbench", "1024", "-2048", "1"}, nullptr, 2, {banner}, {"can't parse -cufftbench option\n\n"}, true},
        {{"-nrp2"}, nullptr, 2, {banner}, {"can't parse -nrp option\n\n"}, true},
        {{"-d2", "60", "-e2", "7"}, nullptr, 3, {banner, "-e2 must be 2, 4, 6, 8, 10, or 12.\n"}, {}, true},
        {{"-e2", "14"}, nullptr, 3, {banner, "-e2 must be 2, 4, 6, 8, 10, or 12.\n"}, {}, true},
        {{"-d2", "100", "-e2", "7"}, nullptr, 3, {banner, "-d2 must be a multiple of 30, 210, or 2310.\n"}, {}, true},
        {{"81119", "81119"}, nullptr, 2, {banner, "Assuming exponent is trial factored to 45 bits\n"},
         {"can't parse options\n\n"}, true},
        // A number that is no odd prime runs as the next one, and says so.
        {{"1000000", "x"}, nullptr, 2,
         {banner, "1000000 is not an odd prime: running the next one, M1000003.\n",
          "Assuming exponent is trial factored to 55 bits\n"},
         {"can't parse options\n\n"}, true},
        {{"81121", "x"}, nullptr, 2,
         {banner, "81121 is not an odd prime: running the next one, M81131.\n",
          "Assuming exponent is trial factored to 45 bits\n"},
         {"can't parse options\n\n"}, true},
        {{"work.txt", "81119"}, nullptr, 2, {banner}, {"can't parse options\n\n"}, true},
        // An unknown option is the work file name; a second one is one positional too many.
        {{"-x", "-y"}, nullptr, 2, {banner}, {"can't parse options\n\n"}, true},
        // A negative number is no exponent; text that begins like a number must be one.
        {{"-5"}, nullptr, 2, {banner}, {"can't parse options: -5 is out of range (0 to 2147483647)\n\n"}, true},
        {{"  +81118xyz"}, nullptr, 2, {banner}, {"can't parse options: \"+81118xyz\" is not a whole number\n\n"}, true},
        {{"1e6"}, nullptr, 2, {banner}, {"can't parse options: \"1e6\" is not a whole number\n\n"}, true},
        // Numbers beyond 32 bits are refused, not wrapped (4294968296 = 2^32 + 1000).
        {{"-b1", "4294968296", "81119"}, nullptr, 2, {banner},
         {"can't parse -b1 option: 4294968296 is out of range (0 to 100000000)\n\n"}, true},
        {{"-b2", "99999999999", "81119"}, nullptr, 2, {banner},
         {"can't parse -b2 option: 99999999999 is out of range (0 to 1300000000)\n\n"}, true},
        {{"-b1", "3000000000", "-b2", "5000", "81119"}, nullptr, 2, {banner},
         {"can't parse -b1 option: 3000000000 is out of range (0 to 100000000)\n\n"}, true},
        {{"-cufftbench", "1024", "2048", "2147483648"}, nullptr, 2, {banner},
         {"can't parse -cufftbench option: 2147483648 is out of range (0 to 2147483647)\n\n"}, true},
        {{"4295048415"}, nullptr, 2, {banner},
         {"can't parse options: 4295048415 is out of range (0 to 2147483647)\n\n"}, true},
        // Values read like atoi used to read them ran as other numbers: -b1 1e6 and -b1 1M as 1.
        {{"-b1", "1e6", "81119"}, nullptr, 2, {banner}, {"can't parse -b1 option: \"1e6\" is not a whole number\n\n"},
         true},
        {{"-b1", "1M", "81119"}, nullptr, 2, {banner}, {"can't parse -b1 option: \"1M\" is not a whole number\n\n"},
         true},
        {{"-b1", "100000001"}, nullptr, 2, {banner},
         {"can't parse -b1 option: 100000001 is out of range (0 to 100000000)\n\n"}, true},
        {{"-b2", "1300000001"}, nullptr, 2, {banner},
         {"can't parse -b2 option: 1300000001 is out of range (0 to 1300000000)\n\n"}, true},
        {{"-eb1", "100000001"}, nullptr, 2, {banner},
         {"can't parse -eb1 option: 100000001 is out of range (0 to 100000000)\n\n"}, true},
        {{"-polite", "5x"}, nullptr, 2, {banner}, {"can't parse -polite option: \"5x\" is not a whole number\n\n"},
         true},
        {{"-d", " -1"}, nullptr, 2, {banner}, {"can't parse -d option: -1 is out of range (0 to 2147483647)\n\n"}, true},
        {{"-c", "3 00"}, nullptr, 2, {banner}, {"can't parse -c option: \"3 00\" is not a whole number\n\n"}, true},
        {{"-e2", "1e1"}, nullptr, 2, {banner}, {"can't parse -e2 option: \"1e1\" is not a whole number\n\n"}, true},
        // The plan's limits: beyond them no plan fits, and the int arithmetic would overflow.
        {{"-nrp2", "2147483647"}, nullptr, 2, {banner},
         {"can't parse -nrp option: 2147483647 is out of range (0 to 3179053)\n\n"}, true},
        {{"-nrp2", "3179053", "-h"}, nullptr, 2, {banner}, {help_text}, true},
        {{"-d2", " -30"}, nullptr, 3, {banner, "-d2 must be between 0 and 15300000.\n"}, {}, true},
        {{"-d2", "2147483640"}, nullptr, 3, {banner, "-d2 must be between 0 and 15300000.\n"}, {}, true},
        {{"-d2", "15300000", "-h"}, nullptr, 2, {banner}, {help_text}, true},
        // Text settings hold 131 characters.
        {{"-i", long_text}, nullptr, 2, {banner}, {"can't parse -i option\n\n"}, true},
        {{"-s", long_text}, nullptr, 2, {banner}, {"can't parse -s option\n\n"}, true},
        {{long_text}, nullptr, 2, {banner}, {"can't parse options\n\n"}, true},
        {{"-i", long_text.substr(1), "-h"}, nullptr, 2, {banner}, {help_text}, true},
        // Settings from the ini file are checked before the device is set up.
        {{}, "Threads=48\n", 2, {banner, unused_mem_warning}, {later_ini_warnings, thread_error}, true},
        {{}, "FFTLength=abc\n", 2, {banner, unused_mem_warning},
         {threads_warning, later_ini_warnings, "can't parse fft length \"abc\"\n\n"}, true},
        {{"-f", "4096 K"}, nullptr, 2, {banner}, {"can't parse fft length \"4096 K\"\n\n"}, true},
        {{"-f", "4Kx"}, nullptr, 2, {banner}, {"can't parse fft length \"4Kx\"\n\n"}, true},
        {{"-f", "2048M"}, nullptr, 2, {banner}, {"can't parse fft length \"2048M\"\n\n"}, true},
    };
    // Every option with values refuses a missing value and a value that begins with "-".
    for (const char* option : {"-polite", "-d", "-i", "-threads", "-c", "-f", "-b1", "-e2", "-d2", "-b2", "-s",
                               "-eb1", "-cufftbench"}) {
        // One message serves both faults, a missing value and one that starts with "-".
        const std::string message = std::string("can't parse ") + option + " option\n\n";
        cases.push_back({{option}, nullptr, 2, {banner}, {message}, true});
        // The extra 2 and 3 give -cufftbench its three values, so its refusal is due to the "-1"
        // and not to a short list. The options with one value stop at the "-1" before the others
        // are looked at.
        cases.push_back({{option, "-1", "2", "3"}, nullptr, 2, {banner}, {message}, true});
    }
    // Called after the loop, so that the 26 rows it adds for 13 options run too.
    run_cases(cases);
}

// These runs get past the option parsing, so their output is compared by chosen lines and may hold
// others, such as those about the device. The row with -d 1 expects device_number to reach
// device_count, so it holds on a machine with no more than one device.
TEST(program, settings_and_modes_up_to_the_work_file)
{
    // Serves as the finish line: most rows create no work file, so this message shows that the
    // settings were accepted and the run came as far as opening it. Rows that must stop sooner
    // list "Can't open workfile" as absent.
    const std::string no_work_file = "Can't open workfile worktodo.txt\n\n";
    // Warnings come in the order in which the program looks keys up, not in that of the file:
    // Threads stands last in the ini text with five bad values, yet its warning is expected first.
    // The benchmark limit 1048576K is 2^30, and a range that merely ends above it is refused as a
    // whole. For -f, 2047M is 2047 * 1024 = 2096128K, which fits an int but not the table. In the
    // last row the status stays 1 although the second line finds its factor, so one line that
    // cannot run decides it.
    run_cases({
        {{}, nullptr, 2, {}, {no_ini, no_work_file}},
        {{"-x"}, nullptr, 2, {}, {no_ini, "Can't open workfile -x\n\n"}},
        // Lengths past 2^30 doubles, whose digit indices would pass 2^31, are not timed.
        {{"-cufftbench", "1048575", "1048577", "1"}, nullptr, 0, {},
         {"Cannot benchmark fft lengths 1048575K to 1048577K with 1 passes: lengths run from 1K to 1048576K.\n"}},
        {{"-cufftbench", "1048577", "1048577", "1"}, nullptr, 0, {},
         {"Cannot benchmark fft 1048577K with 1 passes.\n"}},
        // A zero pass count is no benchmark.
        {{"-cufftbench", "1024", "2048", "0", "-x"}, nullptr, 2, {}, {"Can't open workfile -x\n\n"}},
        {{"7001"}, nullptr, 0, {"Assuming exponent is trial factored to 35 bits\n"},
         {"Warning: exponents < 8000 are not supported!\n"}},
        {{"81118", "-f", "5000"}, nullptr, 0, {"Assuming exponent is trial factored to 45 bits\n"},
         {"Warning: FFT length 5000 is invalid, it must be a multiple of 1024."}},
        // The later option wins.
        {{"-info", "-noinfo", "-x"}, nullptr, 2, {}, {"Can't open workfile -x\n\n"}, false, {"------- DEVICE"}},
        {{"-noinfo", "-info", "-x"}, nullptr, 2, {"------- DEVICE 0 -------\nname                "},
         {"Can't open workfile -x\n\n"}},
        {{"-d", "1"}, nullptr, 2, {"device_number >=  device_count ... exiting\n(This is probably a driver problem)\n\n"},
         {}},
        {{}, "Threads=512\nWorkFile=my work.txt\n", 2, {unused_mem_warning}, {"Can't open workfile my\n\n"}, false,
         {"option Threads", "option WorkFile", no_ini}},
        {{}, " Threads=512\n", 2, {unused_mem_warning}, {threads_warning, later_ini_warnings, no_work_file}},
        {{}, "Threads=abc\nThreads=128\n", 2, {}, {no_work_file}, false, {"option Threads"}},
        {{"-threads", "128"}, "", 2, {}, {no_work_file}, false, {"option Threads"}},
        {{}, "CheckpointIterations=0\n", 2, {},
         {"Warning: Couldn't parse ini file option CheckpointIterations: 0 is out of range (1 to 2147483647); using "
          "default: 10000\n",
          no_work_file}},
        // Negative switches and counts used to stay "unset" and then read as on.
        {{}, "SaveAllCheckpoints=-1\nDeviceNumber=-1\nPolite=-2\nUnusedMem=-5\nThreads=5x\n", 2, {},
         {"Warning: Couldn't parse ini file option Threads: \"5x\" is not a whole number; using default: 256\n",
          "Warning: Couldn't parse ini file option SaveAllCheckpoints: -1 is out of range (0 to 2147483647); using "
          "default: 0\n",
          "Warning: Couldn't parse ini file option Polite: -2 is out of range (0 to 2147483647); using default: 1\n",
          "Warning: Couldn't parse ini file option DeviceNumber: -1 is out of range (0 to 2147483647); using "
          "default: 0\n",
          "Warning: Couldn't parse ini file option UnusedMem: -5 is out of range (0 to 2147483647); using default: "
          "100\n",
          no_work_file},
         false, {"option Threads;", "option Polite;", "option DeviceNumber;", "option UnusedMem;", "savefiles"}},
        // A length beyond the table would refuse every exponent: refused at the start.
        {{"-f", "2047M"}, nullptr, 2, {},
         {"The fft length 2096128K is beyond the largest length of the table, 65536K.\n"}, false,
         {"Can't open workfile", "Using threads"}},
        {{}, "FFTLength=65537K\n", 2, {}, {"The fft length 65537K is beyond the largest length of the table, 65536K.\n"},
         false, {"Can't open workfile"}},
        // Saving every checkpoint needs its folder before any mode but the benchmark.
        {{"-s", "backup"}, "", 2, {}, {no_work_file}, false, {}, {}, {"savefiles"}},
        {{"-eb1", "5"}, nullptr, 2, {}, {no_work_file}, false, {}, {}, {"savefiles"}},
        {{"-s", "backup"}, nullptr, 2, {}, {no_work_file}, false, {}, {}, {"backup"}},
        {{"-s", "a/b"}, nullptr, 1, {}, {"mkdir: cannot create directory `a/b': aborting\n"}, false,
         {"Can't open workfile"}},
        {{}, "SaveAllCheckpoints=1\n", 1, {}, {"mkdir: cannot create directory `savefiles': aborting\n"}, false, {},
         {{"savefiles", "a plain file"}}},
        {{}, nullptr, 2, {}, {"No valid assignment found.\n\n"}, false, {},
         {{"worktodo.txt", "# nothing to do\n\n"}}},
        // Beyond the largest table length: refused before anything is allocated; the
        // exponent fails (status 1) as any exponent that cannot run.
        {{"2147483647", "-b1", "100", "-b2", "100"}, nullptr, 1, {},
         {"No fft length is large enough for the exponent 2147483647.\n"}, false, {"Using threads"}},
        // In a work file such a line is passed over and the next one runs.
        {{}, nullptr, 1, {"M81119 has a factor: 5033271713"},
         {"No fft length is large enough for the exponent 2147483647.\n"}, false, {},
         {{"worktodo.txt", "Pminus1=N/A,1,2,2147483647,-1,100,100\nPminus1=N/A,1,2,81119,-1,50,847\n"}}},
    });
}

} // namespace
