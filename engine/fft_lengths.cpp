#include "engine/fft_lengths.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/number_text.h"
#include "engine/engine.h"
#include "engine/thread_settings.h"

int g_fft_lengths[fft_table_capacity];
int g_fft_count = 0;

namespace {

// Lengths in K known to run well on most devices, all 2^a*3^b*5^c*7^d. Between 4K
// and 14K every even one is listed, so that the automatic choice never gives an
// exponent a length the size rule refuses (the estimate for p = 86000 to 211000
// lies there).
// A per-device table written by the FFT benchmark replaces the middle of this list.
const int default_fft_lengths[] = {
    2,     4,     6,     8,     10,    12,    14,    16,    18,    32,    36,    48,    50,    54,    64,
    70,    72,    80,    96,    100,   112,   128,   144,   160,   162,   192,   196,   200,   216,   224,
    256,   288,   320,   324,   336,   360,   384,   392,   400,   432,   448,   512,   540,   560,   576,
    640,   648,   672,   720,   800,   864,   1024,  1080,  1120,  1134,  1152,  1280,  1296,  1344,  1350,
    1400,  1440,  1458,  1512,  1568,  1600,  1728,  1792,  2048,  2304,  2560,  2592,  2700,  2744,  2880,
    2916,  3136,  3200,  3402,  3456,  4096,  4608,  4800,  5120,  5184,  5600,  5760,  5832,  6048,  6144,
    6272,  6400,  6912,  7168,  7200,  8192,  8640,  8748,  9216,  9408,  9600,  10240, 10368, 10584, 11200,
    11520, 11664, 12096, 12288, 12544, 12800, 13824, 14336, 14400, 15552, 16384, 17496, 18432, 20480, 20736,
    21168, 21952, 23040, 23328, 24192, 24576, 25088, 25600, 26244, 27648, 28672, 28800, 32768, 34992, 36288,
    36864, 38880, 40960, 41472, 43200, 43904, 44800, 46656, 48384, 49152, 51200, 52488, 55296, 57344, 57600,
    58320, 61440, 65536,
};
constexpr int default_count = sizeof default_fft_lengths / sizeof default_fft_lengths[0];
static_assert(default_count == 153, "the default table has 153 lengths");

// Largest length in K whose length in doubles fits a signed 32-bit integer.
constexpr int max_length_k = INT_MAX / 1024;

// The table as it is being filled; `full` records that a length found no room.
struct table_fill {
    int count;
    bool full;
};

void append_length(table_fill* table, int length_k)
{
    if (table->count < fft_table_capacity)
        g_fft_lengths[table->count++] = length_k;
    else
        table->full = true;
}

// Appends the defaults d with low <= d < high.
void append_defaults(table_fill* table, int low, int high)
{
    for (int length_k : default_fft_lengths)
        if (length_k >= low && length_k < high) append_length(table, length_k);
}

}  // namespace

int read_fft_lengths()
{
    char file_name[device_file_name_size];
    device_file_name(file_name, sizeof file_name, g_device_props.name, "_fft.txt");
    table_fill table = {0, false};
    FILE* file = std::fopen(file_name, "r");
    if (!file) {
        std::printf("No %s file found. Using default fft lengths.\n", file_name);
        std::printf("For optimal fft selection, please run\n");
        std::printf("./Torvel -cufftbench 1 8192 r\n");
        std::printf("for some small r, 0 < r < 6 e.g.\n");
        std::fflush(nullptr);
        append_defaults(&table, 0, INT_MAX);
        return table.count;
    }
    // The file's lengths replace the defaults between its first and its last length.
    int last = 0;
    char line[132];
    while (std::fgets(line, sizeof line, file) && !table.full) {
        const int length_k = std::atoi(line);
        // Header lines read as 0; a negative or oversized length is no length at all.
        if (length_k <= 0 || length_k > max_length_k) continue;
        if (last == 0) append_defaults(&table, 0, length_k);
        append_length(&table, length_k);
        last = length_k;
    }
    std::fclose(file);
    if (last == 0)
        append_defaults(&table, 0, INT_MAX);
    else
        append_defaults(&table, last + 1, INT_MAX);
    if (table.full)
        std::fprintf(stderr, "Warning: the fft lengths of %s and the defaults exceed the table's %d entries; the rest are ignored.\n",
                     file_name, fft_table_capacity);
    return table.count;
}

int parse_fft_length(const char* text)
{
    if (!*text) return 0;
    int length = 0;
    bool has_unit;
    if (read_length_text(text, text + std::strlen(text), {0, INT_MAX}, &length, &has_unit) == number_read)
        return length;
    std::fprintf(stderr, "can't parse fft length \"%s\"\n\n", text);
    std::exit(2);
}

fft_length_request fft_length_request_of(int setting)
{
    if (setting <= 0) return {length_automatic, 0};
    if (setting < g_fft_count) return {length_table_place, setting};
    return {length_in_doubles, setting};
}

int choose_fft_length(int p, int stored_length, fft_length_request request)
{
    if (request.kind == length_table_place) return g_fft_lengths[request.value] * 1024;
    if (request.kind == length_in_doubles) return request.value;
    // A stored length of a checkpoint is used as stored (0 or less means none was stored).
    if (stored_length > 0) return stored_length;
    // Lengths in K that exponents of this size have needed: about 3.6e-5 * p^1.022.
    const double estimate = std::ceil(std::exp(std::log(static_cast<double>(p)) * 1.0219834608) * 0.000036232555056754555);
    for (int i = 0; i < g_fft_count; ++i)
        if (g_fft_lengths[i] >= estimate) return g_fft_lengths[i] * 1024;
    return 0;
}

int next_longer_fft_length(int n)
{
    for (int i = 0; i < g_fft_count; ++i)
        if (static_cast<long long>(g_fft_lengths[i]) * 1024 > n) return g_fft_lengths[i] * 1024;
    return 0;
}

int fft_length_steps_away(int n, int steps)
{
    if (g_fft_count == 0) return n;
    int place = 0;
    while (place < g_fft_count - 1 && static_cast<long long>(g_fft_lengths[place]) * 1024 < n) ++place;
    const int target = std::min(std::max(place + steps, 0), g_fft_count - 1);
    return g_fft_lengths[target] * 1024;
}

bool fft_length_fits_exponent(int p, int n)
{
    // choose_fft_length gives 0 when no table length is large enough for p; a zero
    // length would pass the rule below (0 * ln 0 is not a number).
    if (n <= 0) {
        std::fprintf(stderr, "No fft length is large enough for the exponent %d.\n", p);
        return false;
    }
    // Below about 0.8 * n * ln(n) bits the digits are too narrow to be worth the
    // length. The shortest table length has nothing shorter to offer, and its
    // narrower digits are exact too (from 8000 bits, the smallest exponent taken).
    const bool shortest = g_fft_count > 0 && n == g_fft_lengths[0] * 1024;
    if (!shortest && p < 0.8 * n * std::log(static_cast<double>(n))) {
        std::fprintf(stderr, "The fft length %dK is too large for the exponent %d. Restart with smaller fft.\n", n / 1024, p);
        return false;
    }
    return true;
}

bool fft_length_in_table_range(int n)
{
    const int largest = g_fft_count > 0 ? g_fft_lengths[g_fft_count - 1] : 0;
    if (n / 1024 <= largest) return true;
    std::fprintf(stderr, "The fft length %dK is beyond the largest length of the table, %dK.\n", n / 1024, largest);
    return false;
}

bool fft_length_usable(int p, int n, size_t free_bytes)
{
    if (!fft_length_in_table_range(n) || !fft_length_fits_exponent(p, n)) return false;
    // The smallest block size needs the most per-block room; the CPU squaring's buffers
    // come out of the same memory.
    const size_t needed = engine_device_bytes(n, 32) + engine_path_bytes(n);
    if (needed > free_bytes) {
        std::fprintf(stderr, "The fft length %dK needs at least %zuM of memory; %zuM is free.\n", n / 1024,
                     needed >> 20, free_bytes >> 20);
        return false;
    }
    return true;
}
