#include "stage1/checkpoint.h"

#include <cstdio>
#include <cstring>

#include "driver/settings.h"
#include "engine/engine.h"

namespace {

struct checkpoint_names {
    const char* current;   // "c%ds1" or "c%ds2"
    const char* previous;  // "t%ds1" or "t%ds2"
};

const checkpoint_names stage1_names = {"c%ds1", "t%ds1"};
const checkpoint_names stage2_names = {"c%ds2", "t%ds2"};

constexpr int file_name_max = 300;

int record_words(int p) { return residue_word_count(p) + checkpoint_trailer_words; }

// Files are little-endian whatever the host's byte order.
void encode_record(const uint32_t* record, int words, unsigned char* bytes)
{
    for (int k = 0; k < words; k++)
        for (int b = 0; b < 4; b++) bytes[4 * k + b] = static_cast<unsigned char>(record[k] >> (8 * b));
}

void decode_record(const unsigned char* bytes, int words, uint32_t* record)
{
    for (int k = 0; k < words; k++)
        record[k] = uint32_t(bytes[4 * k]) | uint32_t(bytes[4 * k + 1]) << 8 | uint32_t(bytes[4 * k + 2]) << 16 |
                    uint32_t(bytes[4 * k + 3]) << 24;
}

enum candidate_result { candidate_missing, candidate_corrupt, candidate_valid };

// Reads one candidate into record when it holds exactly one record of exponent p.
candidate_result read_candidate(const char* name, uint32_t* record, int p)
{
    FILE* f = std::fopen(name, "rb");
    if (!f) return candidate_missing;
    int words = record_words(p);
    size_t size = size_t(words) * 4;
    unsigned char* bytes = new unsigned char[size];
    size_t got = std::fread(bytes, 1, size, f);
    std::fclose(f);
    candidate_result result = candidate_corrupt;
    if (got == size) {
        uint32_t* found = new uint32_t[words];
        decode_record(bytes, words, found);
        if (static_cast<int32_t>(found[residue_word_count(p)]) == p) {
            std::memcpy(record, found, size);
            result = candidate_valid;
        }
        delete[] found;
    }
    delete[] bytes;
    return result;
}

// The "c" file, then the "t" file; the record is left untouched unless one is valid.
bool read_checkpoint_pair(const checkpoint_names& names, uint32_t* record, int p)
{
    char current[file_name_max], previous[file_name_max];
    std::snprintf(current, sizeof current, names.current, p);
    std::snprintf(previous, sizeof previous, names.previous, p);
    candidate_result r = read_candidate(current, record, p);
    if (r == candidate_valid) return true;
    if (r == candidate_corrupt)
        std::fprintf(stderr, "\nThe checkpoint appears to be corrupt. Trying the backup file.\n");
    r = read_candidate(previous, record, p);
    if (r == candidate_valid) return true;
    if (r == candidate_corrupt) std::fprintf(stderr, "\nThe backup appears to be corrupt. Restarting test.\n");
    return false;
}

// Whole file or nothing: a failed or short write removes what it wrote.
bool write_file(const char* name, const unsigned char* bytes, size_t size)
{
    FILE* f = std::fopen(name, "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes, 1, size, f) == size;
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) std::remove(name);
    return ok;
}

bool save_all_on() { return g_settings.SaveAllCheckpoints > 0 && g_settings.SaveAllCheckpoints != 2; }

void write_checkpoint_pair(const checkpoint_names& names, const uint32_t* record, int p)
{
    if (g_settings.selftest_level != 0) return;
    char current[file_name_max], previous[file_name_max];
    std::snprintf(current, sizeof current, names.current, p);
    std::snprintf(previous, sizeof previous, names.previous, p);
    std::remove(previous);
    bool had_current = std::rename(current, previous) == 0;

    int words = record_words(p);
    size_t size = size_t(words) * 4;
    unsigned char* bytes = new unsigned char[size];
    encode_record(record, words, bytes);
    if (!write_file(current, bytes, size)) {
        std::fprintf(stderr, "Couldn't write checkpoint.\n");
        // The previous record becomes current again, so the next start still finds it first.
        if (had_current) std::rename(previous, current);
        delete[] bytes;
        return;
    }
    if (save_all_on()) {
        // The low 64 bits of the saved residue name the copy, as in the progress line.
        unsigned long long low = record[0] | (residue_word_count(p) > 1 ? uint64_t(record[1]) << 32 : 0);
        int iteration = static_cast<int32_t>(record[residue_word_count(p) + trailer_iteration]);
        char copy[2 * file_name_max];
        std::snprintf(copy, sizeof copy, "%s/s%d.%d.%016llx.txt", g_settings.SaveFolder, p, iteration, low);
        write_file(copy, bytes, size);
    }
    delete[] bytes;
}

int digit_width(int j, int p, int n) { return p / n + g_transform.bit_flags[j]; }

}  // namespace

uint32_t* read_stage1_checkpoint(int p)
{
    int words = record_words(p);
    uint32_t* record = new uint32_t[words]();
    if (g_settings.selftest_level == 0 && read_checkpoint_pair(stage1_names, record, p)) return record;
    std::memset(record, 0, size_t(words) * 4);
    int32_t* trailer = checkpoint_trailer_of(record, p);
    trailer[trailer_exponent] = p;
    trailer[trailer_iteration] = 1;
    return record;
}

void write_stage1_checkpoint(const uint32_t* record, int p) { write_checkpoint_pair(stage1_names, record, p); }

bool read_stage2_checkpoint(uint32_t* record, int p)
{
    if (g_settings.selftest_level == 0 && read_checkpoint_pair(stage2_names, record, p)) {
        std::printf("Stage 2 checkpoint found.\n");
        return true;
    }
    std::printf("No stage 2 checkpoint.\n");
    return false;
}

void write_stage2_checkpoint(const uint32_t* record, int p) { write_checkpoint_pair(stage2_names, record, p); }

// Signed digits of any size, as the normalization leaves them (balanced up to a
// carry that can exceed the digit's own range), become digits in [0, 2^b_j):
// carries ripple up with their sign, and the carry out of the top digit comes back
// in at digit 0, since 2^p ≡ 1. After the first pass the digits are in range and
// the carry c is small; a second pass adds it (a negative X thus becomes
// X + 2^p − 1), and a third is needed only when that one carries out again.
void make_digits_nonnegative(int32_t* digits, int p, int n)
{
    int64_t carry = 0;
    for (bool first = true; first || carry != 0; first = false) {
        for (int j = 0; j < n && (first || carry != 0); j++) {
            const int b = digit_width(j, p, n);
            const int64_t v = int64_t(digits[j]) + carry;
            digits[j] = static_cast<int32_t>(v & ((int64_t(1) << b) - 1));
            carry = v >> b;
        }
    }
}

// Digits in [0, 2^b_j), as make_digits_nonnegative leaves them, into ceil(p/32) words.
void pack_residue_words(const int32_t* digits, uint32_t* words, int p, int n)
{
    uint64_t acc = 0;
    int have = 0;
    int w = 0;
    for (int j = 0; j < n; j++) {
        acc += uint64_t(uint32_t(digits[j])) << have;
        have += digit_width(j, p, n);
        if (have > 31) {
            words[w++] = static_cast<uint32_t>(acc);
            acc >>= 32;
            have -= 32;
        }
    }
    words[w] = static_cast<uint32_t>(acc);
}
