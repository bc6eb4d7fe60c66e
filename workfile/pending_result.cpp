/*
 * Carries one exponent's result into the results files in a way that can be repeated after an
 * interruption. The result is saved as key=value text closed by a checksum, together with the
 * sizes the results files had at that time. Recording searches each file from its saved size on
 * and appends a line only when it is not there yet. This works only if the sizes are taken before
 * the first append.
 */
#include "workfile/pending_result.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "common/run_settings.h"
#include "workfile/durable_append.h"

namespace {

const char header[] = "Torvel result being recorded";

long long file_size(const char* name)
{
    struct stat status;
    return name[0] && stat(name, &status) == 0 ? static_cast<long long>(status.st_size) : 0;
}

std::string checksum_of(const std::string& text)
{
    const uLong sum = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(text.data()),
                            static_cast<uInt>(text.size()));
    char hex[16];
    // Padded to eight digits because decode compares checksums as text: 0x1f becomes 0000001f.
    std::snprintf(hex, sizeof hex, "%08lx", static_cast<unsigned long>(sum));
    return hex;
}

// The order of the lines is part of the format, as decode takes them in this order only. No value
// may hold a line break, since take_field ends a value at the first one.
std::string encode(const pending_result& r)
{
    std::string text = std::string(header) + "\n";
    text += "exponent=" + std::to_string(r.exponent) + "\n";
    text += "assignment=" + r.assignment + "\n";
    text += "text-offset=" + std::to_string(r.text_offset) + "\n";
    text += "json-offset=" + std::to_string(r.json_offset) + "\n";
    text += "text=" + r.text_line + "\n";
    text += "json=" + r.json_line + "\n";
    return text + "checksum=" + checksum_of(text) + "\n";
}

// The value of line `key=` at *at, moving past it; false when the line is not that key's.
bool take_field(const std::string& text, size_t* at, const char* key, std::string* value)
{
    const size_t end = text.find('\n', *at);
    const std::string prefix = std::string(key) + "=";
    if (end == std::string::npos || text.compare(*at, prefix.size(), prefix) != 0) return false;
    *value = text.substr(*at + prefix.size(), end - *at - prefix.size());
    *at = end + 1;
    return true;
}

bool take_number(const std::string& text, size_t* at, const char* key, long long* value)
{
    std::string digits;
    if (!take_field(text, at, key, &digits) || digits.empty()) return false;
    char* end = nullptr;
    // strtoll reports overflow through errno and does not clear it on success, so an old error
    // would refuse a good number. The checks below also refuse 12x and -5.
    errno = 0;
    *value = std::strtoll(digits.c_str(), &end, 10);
    return errno == 0 && *end == 0 && *value >= 0;
}

bool decode(const std::string& text, pending_result* r)
{
    size_t at = 0;
    const std::string first = std::string(header) + "\n";
    if (text.compare(0, first.size(), first) != 0) return false;
    at = first.size();
    long long exponent = 0;
    std::string sum;
    if (!take_number(text, &at, "exponent", &exponent) || !take_field(text, &at, "assignment", &r->assignment) ||
        !take_number(text, &at, "text-offset", &r->text_offset) ||
        !take_number(text, &at, "json-offset", &r->json_offset) || !take_field(text, &at, "text", &r->text_line) ||
        !take_field(text, &at, "json", &r->json_line))
        return false;
    // The checksum covers the header and the fields up to here, the same stretch encode summed.
    const size_t content_end = at;
    if (!take_field(text, &at, "checksum", &sum) || at != text.size()) return false;
    r->exponent = static_cast<int>(exponent);
    return sum == checksum_of(text.substr(0, content_end)) && !r->text_line.empty();
}

bool read_whole(const char* name, std::string* text, int* error)
{
    FILE* f = std::fopen(name, "rb");
    if (!f) {
        *error = errno;
        return false;
    }
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text->append(buffer, got);
    // Taken before fclose, which may change errno. *error has a meaning only when false is
    // returned.
    const bool ok = !std::ferror(f);
    *error = errno;
    std::fclose(f);
    return ok;
}

// True when `file` holds `line` as a whole line starting at or after `offset`. A file now
// shorter than the offset was cut or replaced by another program: then the whole file counts.
bool holds_line(const char* file, long long offset, const std::string& line)
{
    // Only a regular file can be read back; a device or a pipe takes every line anew.
    struct stat status;
    if (stat(file, &status) != 0 || !S_ISREG(status.st_mode)) return false;
    std::string text;
    int error = 0;
    if (!read_whole(file, &text, &error)) return false;
    // With a file of 90 bytes, an offset of 120 starts the search at 0. An offset of 90 starts it
    // at the end, or at the start of the last line when that has no line end.
    size_t from = offset <= static_cast<long long>(text.size()) ? static_cast<size_t>(offset) : 0;
    // Back to the start of the line the offset falls in.
    while (from > 0 && text[from - 1] != '\n') --from;
    for (size_t at = text.find(line, from); at != std::string::npos; at = text.find(line, at + 1)) {
        // A match inside a longer line does not count: "M7 done" is not held by "M7 done twice".
        // The search then goes on one character further.
        const bool starts_line = at == 0 || text[at - 1] == '\n';
        const size_t end = at + line.size();
        if (starts_line && (end == text.size() || text[end] == '\n')) return true;
    }
    return false;
}

bool record_line(const char* file, long long offset, const std::string& line, int p)
{
    if (holds_line(file, offset, line)) return true;
    if (append_line_durably(file, line.c_str()) == 0) return true;
    std::fprintf(stderr,
                 "The result of M%d is not recorded in %s; the assignment and its checkpoints stay. The line "
                 "was:\n%s\n",
                 p, file, line.c_str());
    std::fflush(stderr);
    return false;
}

} // namespace

std::string pending_result_name(int p) { return "M" + std::to_string(p) + ".pending"; }

// Must be called before either line is appended. If the file has 500 bytes and the line adds 60,
// an offset of 500 lets holds_line find it later; an offset of 560 would miss it and the line
// would be written twice.
pending_result make_pending_result(int p, const std::string& assignment, const std::string& text_line,
                                   const std::string& json_line)
{
    return pending_result{p, assignment, file_size(g_settings.ResultsFile), file_size(g_settings.JsonResultsFile),
                          text_line, json_line};
}

bool store_pending_result(const pending_result& pending)
{
    const std::string name = pending_result_name(pending.exponent), temporary = name + ".tmp";
    const std::string text = encode(pending);
    const char* failed = nullptr;
    int error = 0;
    // Takes the outcome of one step; the first that fails names the message.
    auto step = [&](const char* what, bool done) {
        if (!done && !failed) {
            failed = what;
            // A short write may leave errno at 0, which would give a message without a cause.
            error = errno != 0 ? errno : EIO;
        }
        return !failed;
    };
    FILE* f = std::fopen(temporary.c_str(), "wb");
    if (step("create", f != nullptr)) {
        step("write", std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0);
        // The argument is evaluated before step is entered, so the test of failed has to stand
        // outside the call. For the rename below this keeps an incomplete file from replacing a
        // stored result.
        if (!failed) step("sync", fsync(fileno(f)) == 0);
        // Not guarded, so the file is closed whatever failed before; an error here still prevents
        // the rename.
        step("close", std::fclose(f) == 0);
        if (!failed) step("rename", std::rename(temporary.c_str(), name.c_str()) == 0);
        if (failed) std::remove(temporary.c_str());
    }
    if (!failed) return true;
    std::fprintf(stderr, "Cannot %s %s: %s. The result of M%d is not recorded; the assignment stays.\n", failed,
                 failed == std::string("rename") ? name.c_str() : temporary.c_str(), std::strerror(error),
                 pending.exponent);
    std::fflush(stderr);
    return false;
}

pending_read read_pending_result(int p, pending_result* pending)
{
    const std::string name = pending_result_name(p);
    std::string text;
    int error = 0;
    if (!read_whole(name.c_str(), &text, &error)) {
        // Only a missing file means there is no result. One that exists but cannot be read is
        // reported as damaged, so the caller can tell the two apart.
        if (error == ENOENT) return pending_none;
        std::fprintf(stderr, "Cannot read %s: %s.\n", name.c_str(), std::strerror(error));
        std::fflush(stderr);
        return pending_damaged;
    }
    // The exponent check refuses a file that is whole but belongs to another exponent, such as one
    // copied to this name. decode fills *pending as it goes, so use it only after pending_found.
    if (decode(text, pending) && pending->exponent == p) return pending_found;
    std::fprintf(stderr, "%s is damaged: it is not a whole result of M%d.\n", name.c_str(), p);
    std::fflush(stderr);
    return pending_damaged;
}

bool record_pending_result(const pending_result& pending)
{
    // If this line fails, the JSON line is not tried. A later call finds whichever line was
    // already written and adds just the other.
    if (!record_line(g_settings.ResultsFile, pending.text_offset, pending.text_line, pending.exponent)) return false;
    return pending.json_line.empty() || !g_settings.JsonResultsFile[0] ||
           record_line(g_settings.JsonResultsFile, pending.json_offset, pending.json_line, pending.exponent);
}

// The outcome is ignored, so removing a result that was never stored passes silently.
void remove_pending_result(int p) { std::remove(pending_result_name(p).c_str()); }
