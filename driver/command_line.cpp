/*
 * Turns the arguments into settings in one pass from left to right. An argument that equals a name
 * in the option table has its values checked for presence and handed to that row's function, which
 * writes g_settings or g_assignment; everything else is taken as the exponent or the work file
 * name. A refusal ends the process on the spot, so no caller sees half-parsed settings. The
 * Brent-Suyama values are judged after the last argument.
 */
#include "driver/command_line.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/number_text.h"
#include "common/primality.h"
#include "common/run_settings.h"
#include "driver/selftest.h"
#include "engine/fft_lengths.h"
#include "report/progress.h"
#include "stage2/plan.h"

namespace {

// The message is printed through "%s", so a percent sign in it is not read as a format.
[[noreturn]] void refuse(const char* message)
{
    std::fprintf(stderr, "%s", message);
    std::exit(2);
}

// 23 spaces open each option line.
const char* const help_lines[] = {
    "$ Torvel -h|-v\n\n",
    "$ Torvel [-d device_number] [-info] [-i inifile] [-threads 32|64|128|256|512|1024] [-c checkpoint_iteration] "
    "[-f fft_length] [-s folder] [-t] [-polite iteration] [-k] exponent|input_filename\n\n",
    "$ Torvel [-d device_number] [-info] [-i inifile] [-threads 32|64|128|256|512|1024] [-polite iteration] -r\n\n",
    "$ Torvel [-d device_number] [-info] -cufftbench start end distance\n\n",
    "                       -h          print this help message\n",
    "                       -v          print version number\n",
    "                       -info       print device information\n",
    "                       -i          set .ini file name (default = \"Torvel.ini\")\n",
    "                       -threads    set threads number (default = 256)\n",
    "                       -f          set fft length (if round off error then exit)\n",
    "                       -s          save all checkpoint files\n",
    "                       -t          check round off error all iterations\n",
    "                       -polite     GPU is polite every n iterations (default -polite 1) (-polite 0 = GPU "
    "aggressive)\n",
    "                       -cufftbench exec CUFFT benchmark (Ex. $ ./Torvel -d 1 -cufftbench 1179648 6291456 32768 )\n",
    "                       -r          exec residue test.\n",
    "                       -k          enable keys (p change -polite, t disable -t, s change -s)\n\n",
    "                       -b2         set b2\n\n",
    "                       -d2         Brent-Suyama coefficient (multiple of 30, 210, or 2310) \n\n",
    "                       -e2         Brent-Suyama exponent (2-12) \n\n",
};

// The self-test lines stand apart from the table because their time estimates are computed while
// printing.
[[noreturn]] void print_help()
{
    for (const char* line : help_lines)
        std::fprintf(stderr, "%s", line);
    std::fprintf(stderr, "                       -selftest   Run a quick selftest (ETA: ");
    print_duration(stderr, selftest_eta(1));
    std::fprintf(stderr, ")\n");
    std::fprintf(stderr, "                       -selftest2  Run a longer selftest (ETA: ");
    print_duration(stderr, selftest_eta(2));
    std::fprintf(stderr, ")\n\n");
    std::exit(2);
}

[[noreturn]] void print_version()
{
    std::printf("%s\n\n", version_string);
    std::exit(2);
}

// A namespace-scope reference needs no capture, so the lambdas in the option table can use it and
// still convert to plain function pointers.
run_settings& s = g_settings;

// Each action gets the option's values (already checked to be there and not to begin
// with "-") and the option's refusal message.
struct option_row {
    // Compared as a whole, so "-selftest" does not match "-selftest2".
    const char* name;
    // How many arguments after the name belong to the option; the parser steps over them and never
    // looks them up as options.
    int value_count;
    bool saves_all;         // -s and -eb1 turn saving on before their value is looked at
    // Null only in rows without values, where neither check in parse_command_line can fail and so
    // nothing prints it.
    const char* message;    // the values are missing or one begins with "-"
    void (*apply)(char** values, const char* message);
};

// The option's message with the refused value named: "can't parse -b1 option: ...".
[[noreturn]] void refuse_value(const char* message, const std::string& problem)
{
    // The problem goes in before the message's closing newlines: for "can't parse -c option\n\n"
    // head is 21, so the first 21 characters are printed, then the problem, then the two newlines.
    const size_t head = std::strcspn(message, "\n");
    std::fprintf(stderr, "%.*s: %s%s", static_cast<int>(head), message, problem.c_str(), message + head);
    std::exit(2);
}

// A whole number in range, nothing before or after it but white space.
int option_number(const char* text, whole_range range, const char* message)
{
    int value = 0;
    const number_text_status status = read_whole_number(text, range, &value);
    if (status != number_read)
        refuse_value(message, number_problem("", text, text + std::strlen(text), status, range));
    return value;
}

// The field must hold setting_text_max + 1 bytes: a text of exactly setting_text_max characters is
// accepted and its closing NUL takes the last one. A longer text is refused, not cut.
void copy_text(char* field, const char* value, const char* message)
{
    if (std::strlen(value) > static_cast<size_t>(setting_text_max))
        refuse(message);
    std::strcpy(field, value);
}

// Functions run as their option is met, so a repeated option overwrites its earlier value, and -h
// or -v ends the process before later arguments are looked at.
const option_row option_rows[] = {
    {"-t", 0, false, nullptr, [](char**, const char*) { s.CheckRoundoffAllIterations = 1; }},
    {"-h", 0, false, nullptr, [](char**, const char*) { print_help(); }},
    {"-v", 0, false, nullptr, [](char**, const char*) { print_version(); }},
    {"-polite", 1, false, "can't parse -polite option\n\n",
     [](char** v, const char* m) {
         // Zero is split over two fields: "-polite 0" leaves Polite at 1 and clears polite_on,
         // while "-polite 5" stores 5 and leaves polite_on alone.
         s.Polite = option_number(v[0], not_negative, m);
         if (s.Polite == 0) {
             s.Polite = 1;
             s.polite_on = 0;
         }
     }},
    {"-r", 0, false, nullptr, [](char**, const char*) { s.residue_test = 1; }},
    {"-k", 0, false, nullptr, [](char**, const char*) { s.Interactive = 1; }},
    {"-d", 1, false, "can't parse -d option\n\n",
     [](char** v, const char* m) { s.DeviceNumber = option_number(v[0], not_negative, m); }},
    {"-i", 1, false, "can't parse -i option\n\n",
     [](char** v, const char* m) { copy_text(s.ini_file_name, v[0], m); }},
    {"-info", 0, false, nullptr, [](char**, const char*) { s.PrintDeviceInfo = 1; }},
    {"-noinfo", 0, false, nullptr, [](char**, const char*) { s.PrintDeviceInfo = 0; }},
    {"-cufftbench", 3, false, "can't parse -cufftbench option\n\n",
     [](char** v, const char* m) {
         s.bench_start = option_number(v[0], not_negative, m);
         s.bench_end = option_number(v[1], not_negative, m);
         s.bench_passes = option_number(v[2], not_negative, m);
     }},
    // The entry's thread-count check names what a thread count may be.
    {"-threads", 1, false, "can't parse -threads option\n\n",
     [](char** v, const char* m) {
         s.Threads = option_number(v[0], any_int, m);
         require_valid_threads(s.Threads);
     }},
    {"-c", 1, false, "can't parse -c option\n\n",
     [](char** v, const char* m) { s.CheckpointIterations = option_number(v[0], {1, INT_MAX}, m); }},
    {"-f", 1, false, "can't parse -f option\n\n",
     [](char** v, const char*) { s.fft_length_setting = parse_fft_length(v[0]); }},
    {"-b1", 1, false, "can't parse -b1 option\n\n",
     [](char** v, const char* m) { g_assignment.b1 = option_number(v[0], {0, max_b1}, m); }},
    // The Brent-Suyama checks after the last argument judge the value.
    {"-e2", 1, false, "can't parse -e2 option\n\n",
     [](char** v, const char* m) { s.e2 = option_number(v[0], any_int, m); }},
    {"-d2", 1, false, "can't parse -d2 option\n\n",
     [](char** v, const char* m) { s.d2 = option_number(v[0], any_int, m); }},
    {"-b2", 1, false, "can't parse -b2 option\n\n",
     [](char** v, const char* m) { g_assignment.b2 = option_number(v[0], {0, max_b2}, m); }},
    {"-nrp2", 1, false, "can't parse -nrp option\n\n",
     [](char** v, const char* m) { s.nrp2 = option_number(v[0], {0, max_nrp2}, m); }},
    {"-s", 1, true, "can't parse -s option\n\n",
     [](char** v, const char* m) { copy_text(s.SaveFolder, v[0], m); }},
    {"-eb1", 1, true, "can't parse -eb1 option\n\n",
     [](char** v, const char* m) { s.eb1 = option_number(v[0], {0, max_b1}, m); }},
    {"-selftest", 0, false, nullptr, [](char**, const char*) { s.selftest_level = 1; }},
    {"-selftest2", 0, false, nullptr, [](char**, const char*) { s.selftest_level = 2; }},
};

// Null means that the argument is no option; the caller then treats it as a positional one.
const option_row* find_option(const char* argument)
{
    for (const option_row& row : option_rows)
        if (std::strcmp(argument, row.name) == 0)
            return &row;
    return nullptr;
}

// A number becomes the next odd prime at or above it, said in one line when that is
// another number; text that does not begin like a number names the work file.
void take_positional(const char* argument)
{
    const char* message = "can't parse options\n\n";
    // Only one positional argument is taken. Exponent 0 and an empty WorkFile stand for "none
    // yet", so an exponent and a file name together are refused as well.
    if (g_assignment.exponent != 0 || s.WorkFile[0])
        refuse(message);
    const char* start = argument + std::strspn(argument, " \t\n\v\f\r");
    // Steps over one sign, so "+7" counts as a number. Text such as "2024.txt" also begins like
    // one and is refused by option_number below; written as "./2024.txt" it is taken as a file
    // name.
    const char* digits = start + (*start == '+' || *start == '-');
    if (*digits < '0' || *digits > '9') {
        copy_text(s.WorkFile, argument, message);
        return;
    }
    // Negative numbers have no exponent to step to: ln p below would be undefined.
    const int v = option_number(argument, not_negative, message);
    // Exponent 0 means that none was given, so the text "0" is taken as a file name.
    if (v == 0) {
        copy_text(s.WorkFile, argument, message);
        return;
    }
    // 2^31 - 1 is prime, so the stepping never passes the largest int.
    int p = v | 1;
    // p is odd from the start, so steps of 2 reach each candidate: 24 becomes 25, then 27, then
    // the prime 29. An input of 2 becomes 3.
    while (!is_prime(static_cast<uint32_t>(p)))
        p += 2;
    if (p != v)
        std::printf("%d is not an odd prime: running the next one, M%d.\n", v, p);
    g_assignment.exponent = static_cast<uint32_t>(p);
    // The assumed depth grows with ln p and is rounded up: for p = 10000019, 3.95 * 16.118 is
    // about 63.67, which gives 64 bits.
    g_assignment.tf_depth = static_cast<int>(std::ceil(3.95 * std::log(static_cast<double>(p))));
    std::printf("Assuming exponent is trial factored to %d bits\n", g_assignment.tf_depth);
    std::fflush(stdout);
    // Above 50000000 tests_saved keeps the value it had before.
    if (p <= 50000000)
        g_assignment.tests_saved = 1;
}

void check_brent_suyama_settings()
{
    // 210 and 2310 are themselves multiples of 30, so one test covers all three; 0 passes too.
    if (s.d2 % 30 != 0) {
        std::printf("-d2 must be a multiple of 30, 210, or 2310.\n");
        std::exit(3);
    }
    // Beyond max_d2 no plan can be found at all (the planner's cost limit).
    if (s.d2 < 0 || s.d2 > max_d2) {
        std::printf("-d2 must be between 0 and %d.\n", max_d2);
        std::exit(3);
    }
    // The limits are tested together with evenness, so 0 passes while 3 and 14 are refused.
    if (s.e2 % 2 != 0 || s.e2 < 0 || s.e2 > 12) {
        std::printf("-e2 must be 2, 4, 6, 8, 10, or 12.\n");
        std::exit(3);
    }
}

} // namespace

void parse_command_line(int argc, char** argv)
{
    for (int a = 1; a < argc; ++a) {
        const option_row* row = find_option(argv[a]);
        if (!row) {
            take_positional(argv[a]);
            continue;
        }
        if (row->saves_all)
            s.SaveAllCheckpoints = 1;
        // The last value would sit at a + value_count, which must be below argc: "-d" as the last
        // argument of three has a = 2, and 2 + 1 >= 3 refuses it.
        if (a + row->value_count >= argc)
            refuse(row->message);
        // Catches an option whose value was left out, as in "-d -info", which would otherwise
        // swallow the next option. Negative numbers are refused here as well.
        for (int k = 1; k <= row->value_count; ++k)
            if (argv[a + k][0] == '-')
                refuse(row->message);
        row->apply(argv + a + 1, row->message);
        // Skips the values just used; the loop's own increment then moves past the option name.
        a += row->value_count;
    }
    // Run after the loop, so that only the final values count when -d2 or -e2 was given twice.
    check_brent_suyama_settings();
}
