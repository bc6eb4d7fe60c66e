/*
 * Reads block sizes per FFT length from a text file for each device and adapts them to a length;
 * the sizes in force live in three engine globals. One reader parses the file into the caller's
 * entry. A lookup then copies a found entry to the globals, while block_sizes_for only returns
 * fitted sizes and leaves the globals alone. The limits in g_device_props must be filled in first.
 */
#include "engine/thread_settings.h"

#include <cctype>
#include <cstdio>

#include "engine/engine.h"

namespace {

// Block sizes the kernels can run with: a power of two from 32 up to the
// device's limit, and never above 1024 (norm1 has 1025 shared carry slots).
int block_size_limit()
{
    return g_device_props.maxThreadsPerBlock < 1024 ? g_device_props.maxThreadsPerBlock : 1024;
}

bool usable_block_size(int threads)
{
    // A power of two shares no bit with the number below it: 256 & 255 is 0, while 96 & 95 is 64,
    // so 96 is refused.
    return threads >= 32 && threads <= block_size_limit() && (threads & (threads - 1)) == 0;
}

}  // namespace

void strip_whitespace(char* out, const char* name)
{
    for (; *name; ++name)
        if (!std::isspace(static_cast<unsigned char>(*name))) *out++ = *name;
    *out = '\0';
}

void device_file_name(char* out, size_t size, const char* device_name, const char* suffix)
{
    char stripped[sizeof g_device_props.name];
    std::snprintf(stripped, sizeof stripped, "%s", device_name);
    strip_whitespace(stripped, stripped);
    std::snprintf(out, size, "%s%s", stripped, suffix);
}

thread_settings thread_settings_in_force() { return {g_norm1_threads, g_mult_threads, g_norm2_threads, 0}; }

void set_thread_settings_in_force(const thread_settings& s)
{
    g_norm1_threads = s.norm1;
    g_mult_threads = s.mult;
    g_norm2_threads = s.norm2;
}

thread_lookup read_thread_entry(int n, const char* device_name, thread_settings* entry)
{
    char file_name[device_file_name_size];
    device_file_name(file_name, sizeof file_name, device_name, "_threads.txt");
    FILE* file = std::fopen(file_name, "r");
    if (!file) return threads_no_file;
    bool found = false;
    char line[132];
    while (std::fgets(line, sizeof line, file)) {
        int length_k, norm1, mult, norm2, host_threads = 0;
        float ms;
        // A line of four fields leaves ms unset, so the entry takes ms only from five fields up
        // and records 0 otherwise.
        const int fields = std::sscanf(line, "%d %d %d %d %f %d", &length_k, &norm1, &mult, &norm2, &ms, &host_threads);
        if (fields < 4) continue;
        if (static_cast<long long>(length_k) * 1024 != n) continue;
        if (!usable_block_size(norm1) || !usable_block_size(mult) || !usable_block_size(norm2)) {
            std::fprintf(stderr,
                         "Warning: ignoring threads %d, %d, %d for fft = %dK in %s: each must be a power of two "
                         "from 32 to %d.\n",
                         norm1, mult, norm2, length_k, file_name, block_size_limit());
            continue;
        }
        *entry = {norm1, mult, norm2, fields == 6 && host_threads > 0 ? host_threads : 0, fields >= 5 ? ms : 0};
        found = true;
    }
    std::fclose(file);
    return found ? threads_found : threads_no_entry;
}

thread_lookup look_up_thread_settings(int n, const char* device_name)
{
    thread_settings entry = thread_settings_in_force();
    const thread_lookup found = read_thread_entry(n, device_name, &entry);
    if (found == threads_found) set_thread_settings_in_force(entry);
    return found;
}

namespace {

// One block size fitted to a grid of `work` threads (n/2 for norm1, n/4 for the
// pointwise kernels): a divisor of the work within the grid limit when there is one.
int fit_block_size(int threads, int work)
{
    // Halving makes the blocks tile the work: 1024 threads on 4608 become 512, in 9 blocks.
    // Doubling then shrinks a grid beyond the limit: with a limit of 65535, 32 threads on 4194304
    // go to 64 and then to 128, in 32768 blocks. It stops where the doubled size would no longer
    // divide the work.
    const int grid_limit = g_device_props.maxGridSize[0];
    while (threads > 32 && work % threads != 0) threads /= 2;
    while (threads < block_size_limit() && work / threads > grid_limit && work % (2 * threads) == 0) threads *= 2;
    return threads;
}

}  // namespace

thread_settings fit_block_sizes(thread_settings sizes, int n)
{
    // norm2 passes through unchanged, since engine_carry_normalize rounds its block count up and
    // needs no exact division.
    sizes.norm1 = fit_block_size(sizes.norm1, n / 2);
    sizes.mult = fit_block_size(sizes.mult, n / 4);
    return sizes;
}

thread_settings block_sizes_for(int n, const thread_settings& in_force, const char* device_name)
{
    thread_settings sizes = in_force;
    read_thread_entry(n, device_name, &sizes);
    return fit_block_sizes(sizes, n);
}
