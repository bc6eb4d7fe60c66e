#include "checkpoint/checkpoint.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "checkpoint/checkpoint_checks.h"
#include "common/run_settings.h"
#include "engine/engine.h"

namespace {

// File layout: the record's W + 25 words, then the marker word and the CRC-32 (zlib's) of
// every byte before the CRC. Readers that know only the 25-word trailer read the record and
// ignore what follows it; a file without the two words (from such a writer) is still read,
// and then only the checks of its fields and residue vouch for it. Bytes beyond the two
// words are not looked at, as those readers never looked beyond the record.
constexpr uint32_t checksum_marker = 0x6b437654;  // "TvCk" in the file's byte order

struct checkpoint_names {
    const char* current;   // "c%ds1" or "c%ds2"
    const char* previous;  // "t%ds1" or "t%ds2"
    const char* restart;   // what happens when neither file can be used
};

const checkpoint_names stage1_names = {"c%ds1", "t%ds1", "Restarting test."};
const checkpoint_names stage2_names = {"c%ds2", "t%ds2", "Restarting stage 2."};

constexpr int file_name_max = 300;

int record_words(int p) { return residue_word_count(p) + checkpoint_trailer_words; }

// Files are little-endian whatever the host's byte order.
void encode_words(const uint32_t* words, int count, unsigned char* bytes)
{
    for (int k = 0; k < count; k++)
        for (int b = 0; b < 4; b++) bytes[4 * k + b] = static_cast<unsigned char>(words[k] >> (8 * b));
}

void decode_words(const unsigned char* bytes, int count, uint32_t* words)
{
    for (int k = 0; k < count; k++)
        words[k] = uint32_t(bytes[4 * k]) | uint32_t(bytes[4 * k + 1]) << 8 | uint32_t(bytes[4 * k + 2]) << 16 |
                   uint32_t(bytes[4 * k + 3]) << 24;
}

uint32_t checksum(const unsigned char* bytes, size_t size)
{
    return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), bytes, static_cast<uInt>(size)));
}

// The record followed by the marker and the checksum.
size_t encode_file(const uint32_t* record, int p, unsigned char* bytes)
{
    const size_t record_size = size_t(record_words(p)) * 4;
    encode_words(record, record_words(p), bytes);
    const uint32_t marker = checksum_marker;
    encode_words(&marker, 1, bytes + record_size);
    const uint32_t sum = checksum(bytes, record_size + 4);
    encode_words(&sum, 1, bytes + record_size + 4);
    return record_size + 8;
}

// What the record of one stage must agree with beyond its file.
struct record_context {
    const uint32_t* stage1_record;             // stage 2: the completed stage 1 record it grew from
    stage2_fields_check stage2_fields_usable;  // stage 2: its plan and position
};

// Checks the record of one stage beyond its file.
using record_check = bool (*)(const uint32_t* record, int p, bool checksummed, const record_context& context,
                              char* reason, size_t reason_size);

bool check_stage1(const uint32_t* record, int p, bool checksummed, const record_context&, char* reason, size_t size)
{
    return stage1_record_usable(record, p, checksummed, reason, size);
}

bool check_stage2(const uint32_t* record, int p, bool, const record_context& context, char* reason, size_t size)
{
    return stage2_record_usable(record, context.stage1_record, context.stage2_fields_usable, p, reason, size);
}

enum file_read { file_missing, file_unreadable, file_read_done };

// Up to `size` bytes of the file `name` into `bytes`. A file that exists but cannot be
// opened or read (no permission, an I/O error, a folder of that name) is unreadable, with
// the system's reason in *error, never taken for a missing one.
file_read read_file_start(const char* name, unsigned char* bytes, size_t size, size_t* got, int* error)
{
    FILE* f = std::fopen(name, "rb");
    if (!f) {
        *error = errno;
        return errno == ENOENT ? file_missing : file_unreadable;
    }
    *got = std::fread(bytes, 1, size, f);
    const bool failed = std::ferror(f) != 0;
    *error = errno;
    std::fclose(f);
    return failed ? file_unreadable : file_read_done;
}

// candidate_stopped: a stop request cut the checks short, so the file was not judged.
enum candidate_result {
    candidate_missing,
    candidate_unreadable,
    candidate_refused,
    candidate_valid,
    candidate_stopped,
};

// Reads one candidate into `found`: a whole record of exponent p, its checksum right when
// it carries one, and content the stage's check accepts.
candidate_result read_candidate(const char* name, uint32_t* found, int p, record_check check,
                                const record_context& context, char* reason)
{
    const int words = record_words(p);
    const size_t record_size = size_t(words) * 4, file_size = record_size + 8;
    unsigned char* bytes = new unsigned char[file_size];
    size_t got = 0;
    int error = 0;
    const file_read read = read_file_start(name, bytes, file_size, &got, &error);
    candidate_result result = candidate_refused;
    bool checksummed = false;
    if (read == file_missing) {
        result = candidate_missing;
    } else if (read == file_unreadable) {
        std::snprintf(reason, checkpoint_reason_size, "it cannot be read: %s", std::strerror(error));
        result = candidate_unreadable;
    } else if (got < record_size) {
        std::snprintf(reason, checkpoint_reason_size, "it has %zu of the %zu bytes of a record", got, record_size);
    } else {
        decode_words(bytes, words, found);
        // Two whole words after the record are the checksum; fewer bytes there (a file
        // cut in its checksum) leave a record that is whole, and read as an older one.
        checksummed = got == file_size;
        uint32_t tail[2] = {0, 0};
        if (checksummed) decode_words(bytes + record_size, 2, tail);
        const int exponent = read_trailer(found, p).exponent;
        if (checksummed && tail[0] != checksum_marker)
            std::snprintf(reason, checkpoint_reason_size, "the words after its trailer are not a checksum");
        else if (checksummed && tail[1] != checksum(bytes, record_size + 4))
            std::snprintf(reason, checkpoint_reason_size, "its checksum does not match its content");
        else if (exponent != p)
            std::snprintf(reason, checkpoint_reason_size, "it belongs to the exponent %d", exponent);
        else if (check(found, p, checksummed, context, reason, checkpoint_reason_size))
            result = candidate_valid;
        else if (g_quitting != 0)
            result = candidate_stopped;
    }
    delete[] bytes;
    return result;
}

// The "c" file, then the "t" file; the record is left untouched unless one is valid.
// Every file refused is named with the reason.
bool read_checkpoint_pair(const checkpoint_names& names, uint32_t* record, int p, record_check check,
                          const record_context& context)
{
    char current[file_name_max], previous[file_name_max], reason[checkpoint_reason_size];
    std::snprintf(current, sizeof current, names.current, p);
    std::snprintf(previous, sizeof previous, names.previous, p);
    const size_t size = size_t(record_words(p)) * 4;
    uint32_t* found = new uint32_t[record_words(p)];
    candidate_result r = read_candidate(current, found, p, check, context, reason);
    const bool current_refused = r == candidate_refused || r == candidate_unreadable;
    const bool current_readable = r != candidate_unreadable;
    if (current_refused)
        std::fprintf(stderr, "\nThe checkpoint %s appears to be corrupt: %s. Trying the backup file.\n", current,
                     reason);
    if (r != candidate_valid && r != candidate_stopped) {
        r = read_candidate(previous, found, p, check, context, reason);
        if (r == candidate_refused || r == candidate_unreadable)
            std::fprintf(stderr, "\nThe backup %s appears to be corrupt: %s. %s\n", previous, reason, names.restart);
        else if (r == candidate_missing && current_refused)
            std::fprintf(stderr, "\nThe backup %s does not exist. %s\n", previous, names.restart);
        // The good backup becomes current, so that the next checkpoint keeps it as the backup
        // instead of the damaged file; a file that could not be read is never replaced.
        else if (r == candidate_valid && current_refused && current_readable)
            std::rename(previous, current);
    }
    if (r == candidate_valid) std::memcpy(record, found, size);
    delete[] found;
    return r == candidate_valid;
}

// The whole file on disk under `name`, or (after a failure) no file of that name. Returns
// 0, or the system's error number of the first step that failed.
int write_synced(const char* name, const unsigned char* bytes, size_t size)
{
    FILE* f = std::fopen(name, "wb");
    if (!f) return errno;
    // A failed step that left no error number still fails the write.
    auto failure = [] { return errno != 0 ? errno : EIO; };
    int error = 0;
    if (std::fwrite(bytes, 1, size, f) != size) error = failure();
    if (std::fflush(f) != 0 && error == 0) error = failure();
    if (fsync(fileno(f)) != 0 && error == 0) error = failure();
    if (std::fclose(f) != 0 && error == 0) error = failure();
    if (error != 0) std::remove(name);
    return error;
}

bool save_all_on() { return g_settings.SaveAllCheckpoints > 0 && g_settings.SaveAllCheckpoints != 2; }

// The new file is written whole under a temporary name and only then renamed into place,
// after the current file has become the backup: at every moment the "c" file, or after a
// stop between the two renames the "t" file, holds a whole record.
void write_checkpoint_pair(const checkpoint_names& names, const uint32_t* record, int p)
{
    if (g_settings.selftest_level != 0) return;
    char current[file_name_max], previous[file_name_max], temporary[file_name_max + 8];
    std::snprintf(current, sizeof current, names.current, p);
    std::snprintf(previous, sizeof previous, names.previous, p);
    std::snprintf(temporary, sizeof temporary, "%s.tmp", current);

    unsigned char* bytes = new unsigned char[size_t(record_words(p)) * 4 + 8];
    const size_t size = encode_file(record, p, bytes);
    int error = write_synced(temporary, bytes, size);
    if (error == 0) {
        const bool had_current = std::rename(current, previous) == 0;
        if (std::rename(temporary, current) != 0) {
            error = errno;
            std::remove(temporary);
            if (had_current) std::rename(previous, current);
        }
    }
    if (error != 0) {
        std::fprintf(stderr, "Couldn't write checkpoint %s: %s\n", current, std::strerror(error));
        delete[] bytes;
        return;
    }
    if (save_all_on()) {
        // The low 64 bits of the saved residue name the copy, as in the progress line.
        unsigned long long low = record[0] | (residue_word_count(p) > 1 ? uint64_t(record[1]) << 32 : 0);
        const int iteration = read_trailer(record, p).iteration;
        char copy[2 * file_name_max], copy_temporary[2 * file_name_max + 8];
        std::snprintf(copy, sizeof copy, "%s/s%d.%d.%016llx.txt", g_settings.SaveFolder, p, iteration, low);
        std::snprintf(copy_temporary, sizeof copy_temporary, "%s.tmp", copy);
        error = write_synced(copy_temporary, bytes, size);
        if (error == 0 && std::rename(copy_temporary, copy) != 0) {
            error = errno;
            std::remove(copy_temporary);
        }
        if (error != 0) std::fprintf(stderr, "Couldn't write checkpoint copy %s: %s\n", copy, std::strerror(error));
    }
    delete[] bytes;
}

int digit_width(int j, int p, int n) { return p / n + g_transform.bit_flags[j]; }

}  // namespace

bool checkpoint_files_readable(int p)
{
    if (g_settings.selftest_level != 0) return true;
    const size_t size = size_t(record_words(p)) * 4 + 8;
    unsigned char* bytes = new unsigned char[size];
    bool readable = true;
    for (const checkpoint_names* names : {&stage1_names, &stage2_names}) {
        for (const char* format : {names->current, names->previous}) {
            char name[file_name_max];
            std::snprintf(name, sizeof name, format, p);
            size_t got = 0;
            int error = 0;
            if (read_file_start(name, bytes, size, &got, &error) != file_unreadable) continue;
            std::fprintf(stderr, "Cannot read the checkpoint %s: %s\n", name, std::strerror(error));
            readable = false;
        }
    }
    delete[] bytes;
    if (!readable)
        std::fprintf(stderr,
                     "M%d is not run, so that its checkpoints stay as they are: make them readable or move "
                     "them away, then start again.\n",
                     p);
    std::fflush(stderr);
    return readable;
}

uint32_t* read_stage1_checkpoint(int p)
{
    int words = record_words(p);
    uint32_t* record = new uint32_t[words]();
    if (g_settings.selftest_level == 0 && read_checkpoint_pair(stage1_names, record, p, check_stage1, {})) return record;
    make_fresh_record(record, p);
    return record;
}

void make_fresh_record(uint32_t* record, int p)
{
    std::memset(record, 0, size_t(record_words(p)) * 4);
    checkpoint_trailer trailer = {};
    trailer.exponent = p;
    trailer.iteration = 1;
    write_trailer(record, p, trailer);
}

void write_stage1_checkpoint(const uint32_t* record, int p) { write_checkpoint_pair(stage1_names, record, p); }

bool read_stage2_checkpoint(uint32_t* record, int p, stage2_fields_check stage2_fields_usable)
{
    const record_context context = {record, stage2_fields_usable};
    if (g_settings.selftest_level == 0 && read_checkpoint_pair(stage2_names, record, p, check_stage2, context)) {
        std::printf("Stage 2 checkpoint found.\n");
        return true;
    }
    std::printf("No stage 2 checkpoint.\n");
    return false;
}

void write_stage2_checkpoint(const uint32_t* record, int p) { write_checkpoint_pair(stage2_names, record, p); }

void remove_checkpoint_files(int p, bool keep_stage1)
{
    for (const checkpoint_names* names : {&stage1_names, &stage2_names}) {
        if (keep_stage1 && names == &stage1_names) continue;
        for (const char* format : {names->current, names->previous}) {
            char name[file_name_max];
            std::snprintf(name, sizeof name, format, p);
            std::remove(name);
        }
    }
}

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
