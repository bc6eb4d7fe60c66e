#include "driver/ini_settings.h"

#include <climits>
#include <cstdio>

#include "driver/ini_file.h"
#include "common/run_settings.h"

namespace {

enum read_condition {
    when_below_one,
    when_negative,
    when_empty,
    always,          // also when the command line set the field
    when_saving_all, // SaveAllCheckpoints > 0; replaces a folder given with -s
};

struct ini_key {
    const char* key;
    read_condition condition;
    int* tested;            // the field the condition looks at
    int* number;            // integer keys
    char* text;             // word keys
    int number_default;
    const char* text_default;
    const char* warning;    // printf format given the default, when the key is missing; null for none
    bool warn_on_stdout;
    whole_range range;      // integer keys: values outside it take the default
    bool may_be_empty;      // word keys: "key=" alone gives ""
};

run_settings& s = g_settings;

// The run divides by CheckpointIterations.
constexpr whole_range positive = {1, INT_MAX};

// The order is part of the behaviour: SaveFolder depends on SaveAllCheckpoints read before it.
const ini_key ini_keys[] = {
    {"CheckpointIterations", when_below_one, &s.CheckpointIterations, &s.CheckpointIterations, nullptr, 10000,
     nullptr, nullptr, false, positive},
    // The entry checks the thread count against the sizes the kernels take.
    {"Threads", when_below_one, &s.Threads, &s.Threads, nullptr, 256, nullptr,
     "Warning: Couldn't parse ini file option Threads; using default: %d\n", false, any_int},
    {"SaveAllCheckpoints", when_negative, &s.SaveAllCheckpoints, &s.SaveAllCheckpoints, nullptr, 0, nullptr,
     nullptr, false, not_negative},
    {"SaveFolder", when_saving_all, &s.SaveAllCheckpoints, nullptr, s.SaveFolder, 0, "savefiles", nullptr, false},
    {"CheckRoundoffAllIterations", when_negative, &s.CheckRoundoffAllIterations, &s.CheckRoundoffAllIterations,
     nullptr, 0, nullptr,
     "Warning: Couldn't parse ini file option CheckRoundoffAllIterations; using default: off\n", false,
     not_negative},
    {"KeepStage1SaveFile", always, &s.KeepStage1SaveFile, &s.KeepStage1SaveFile, nullptr, 0, nullptr, nullptr,
     false, not_negative},
    {"Polite", when_negative, &s.Polite, &s.Polite, nullptr, 1, nullptr,
     "Warning: Couldn't parse ini file option Polite; using default: %d\n", false, not_negative},
    {"Interactive", when_negative, &s.Interactive, &s.Interactive, nullptr, 0, nullptr, nullptr, false,
     not_negative},
    {"DeviceNumber", when_negative, &s.DeviceNumber, &s.DeviceNumber, nullptr, 0, nullptr,
     "Warning: Couldn't parse ini file option DeviceNumber; using default: 0\n", false, not_negative},
    {"PrintDeviceInfo", when_negative, &s.PrintDeviceInfo, &s.PrintDeviceInfo, nullptr, 0, nullptr, nullptr,
     false, not_negative},
    {"WorkFile", when_empty, nullptr, nullptr, s.WorkFile, 0, "worktodo.txt",
     "Warning: Couldn't parse ini file option WorkFile; using default \"%s\"\n", false},
    {"ResultsFile", when_empty, nullptr, nullptr, s.ResultsFile, 0, "results.txt",
     "Warning: Couldn't parse ini file option ResultsFile; using default \"%s\"\n", false},
    // The text becomes the FFT length setting at start-up.
    {"FFTLength", when_negative, &s.fft_length_setting, nullptr, s.FFTLength, 0, "", nullptr, false},
    {"UnusedMem", when_negative, &s.UnusedMem, &s.UnusedMem, nullptr, 100, nullptr,
     "Warning: Couldn't find or parse ini file option UnusedMem; using default %dMiB.\n", true, not_negative},
    // Stage 2's route: 0 prime pairing, 1 polynomial evaluation, 2 (the default) the
    // cheaper of them by the cost model.
    {"Stage2Route", when_negative, &s.Stage2Route, &s.Stage2Route, nullptr, 2, nullptr, nullptr, false, {0, 2}},
    // The JSON results beside the text results; an empty value writes none.
    {"JsonResultsFile", when_empty, nullptr, nullptr, s.JsonResultsFile, 0, "results.json.txt", nullptr, false,
     {}, true},
    // Named in each JSON result when given.
    {"UserName", when_empty, nullptr, nullptr, s.UserName, 0, "", nullptr, false},
    {"ComputerName", when_empty, nullptr, nullptr, s.ComputerName, 0, "", nullptr, false},
};

bool key_is_read(const ini_key& k)
{
    switch (k.condition) {
    case when_below_one: return *k.tested < 1;
    case when_negative: return *k.tested < 0;
    case when_empty: return !k.text[0];
    case always: return true;
    case when_saving_all: return *k.tested > 0;
    }
    return false;
}

void print_warning(const ini_key& k)
{
    std::FILE* stream = k.warn_on_stdout ? stdout : stderr;
    if (k.number)
        std::fprintf(stream, k.warning, k.number_default);
    else
        std::fprintf(stream, k.warning, k.text_default);
    std::fflush(stream);
}

// A key whose lines all hold refused values has had its one warning from the reader.
void read_ini_key(const ini_key& k)
{
    const char* file = g_settings.ini_file_name;
    const bool missing =
        k.number         ? ini_read_int(file, k.key, k.number, k.number_default, k.range) == ini_missing
        : k.may_be_empty ? !ini_read_string_or_empty(file, k.key, k.text, k.text_default)
                         : !ini_read_string(file, k.key, k.text, k.text_default);
    if (missing && k.warning)
        print_warning(k);
}

} // namespace

void resolve_ini_settings()
{
    for (const ini_key& k : ini_keys)
        if (key_is_read(k))
            read_ini_key(k);
}

void apply_default_settings()
{
    for (const ini_key& k : ini_keys) {
        if (k.condition == always || !key_is_read(k))
            continue;
        if (k.condition == when_saving_all) {
            // Saving every checkpoint (-eb1 alone) needs a folder to save into.
            if (!g_settings.SaveFolder[0])
                std::snprintf(k.text, setting_text_max + 1, "%s", k.text_default);
        } else if (k.number) {
            *k.number = k.number_default;
        } else {
            std::snprintf(k.text, setting_text_max + 1, "%s", k.text_default);
        }
    }
}
