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

thread_lookup look_up_thread_settings(int n, const char* device_name)
{
    char file_name[device_file_name_size];
    device_file_name(file_name, sizeof file_name, device_name, "_threads.txt");
    FILE* file = std::fopen(file_name, "r");
    if (!file) return threads_no_file;
    bool found = false;
    char line[132];
    while (std::fgets(line, sizeof line, file)) {
        int length_k, norm1, mult, norm2;
        if (std::sscanf(line, "%d %d %d %d", &length_k, &norm1, &mult, &norm2) != 4) continue;
        if (static_cast<long long>(length_k) * 1024 != n) continue;
        if (!usable_block_size(norm1) || !usable_block_size(mult) || !usable_block_size(norm2)) {
            std::fprintf(stderr,
                         "Warning: ignoring threads %d, %d, %d for fft = %dK in %s: each must be a power of two "
                         "from 32 to %d.\n",
                         norm1, mult, norm2, length_k, file_name, block_size_limit());
            continue;
        }
        g_norm1_threads = norm1;
        g_mult_threads = mult;
        g_norm2_threads = norm2;
        found = true;
    }
    std::fclose(file);
    return found ? threads_found : threads_no_entry;
}
