/*
 * Walks the work file from the top under its lock and copies the first line that both parses and
 * passes check_assignment into the caller's record. Blank lines and comments are skipped silently.
 * When the caller keeps a passed_over_lines, the text of a refused line goes into it after the
 * warning, which is what silences that line in later searches.
 */
#include "workfile/next_assignment.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "workfile/file_lock.h"
#include "workfile/work_parser.h"

namespace {

// Why a line is skipped, by work_line_status; the parser's own reason follows after ": ".
const char* const skip_reasons[] = {
    nullptr,
    nullptr,
    "line is too long",
    "doesn't begin with Test= or DoubleCheck=",
    "invalid format",
    "invalid data",
};

bool is_blank(const char* text)
{
    for (; *text; ++text)
        if (!std::isspace(static_cast<unsigned char>(*text))) return false;
    return true;
}

// The next piece of the file. The pieces after the first of a too-long line are never
// taken for assignments: a tail holding only its line end reads as a blank line, any
// other tail is reported as too long as well.
work_line_status next_piece(FILE* file, assignment* line, char* text, char* reason, bool* in_long_line)
{
    reason[0] = 0;
    if (!*in_long_line) {
        work_line_status status = parse_work_line(file, line, text, reason);
        *in_long_line = status == line_too_long;
        return status;
    }
    // A line of exactly work_line_max + 1 characters fills the first piece before its line end is
    // seen. This read then gets just the line end: length 0, *in_long_line cleared, and the piece
    // counts as blank.
    if (read_line_piece(file, text, in_long_line) < 0) return line_end_of_file;
    return !*in_long_line && is_blank(text) ? line_blank : line_too_long;
}

void copy_assignment(const assignment& found, assignment* current)
{
    current->exponent = found.exponent;
    // Parsing starts from a zeroed record, so 0 means the line gave no length and the caller's own
    // stays.
    if (found.fft_length > 0) current->fft_length = found.fft_length;
    current->tf_depth = found.tf_depth;
    if (found.kind == kind_pfactor) current->tests_saved = found.tests_saved;
    if (found.kind == kind_pminus1) {
        current->b1 = found.b1;
        current->b2 = found.b2;
    }
    std::memcpy(current->aid, found.aid, sizeof current->aid);
}

// Matches by text, not by position, so the record still holds when lines above are removed, and a
// duplicate of a recorded line is passed over too.
bool passed_over(const passed_over_lines* passed, const char* text)
{
    return passed && std::find(passed->texts.begin(), passed->texts.end(), text) != passed->texts.end();
}

// The search itself, with the work file's lock held.
int find_assignment(const char* work_file, assignment* current, passed_over_lines* passed)
{
    FILE* file = std::fopen(work_file, "r");
    if (!file) {
        std::fprintf(stderr, "Can't open workfile %s\n\n", work_file);
        std::fflush(stderr);
        return 1;
    }
    assignment line;
    char text[work_line_max + 2];
    char reason[line_reason_size];
    bool in_long_line = false;
    for (unsigned number = 1;; ++number) {
        work_line_status status = next_piece(file, &line, text, reason, &in_long_line);
        // The end of the file must not be looked up in the record: text is empty there, and a
        // refused line that starts with a NUL byte puts an empty text on record, so a match would
        // loop for ever.
        if (status == line_blank || status == line_comment || (status != line_end_of_file && passed_over(passed, text)))
            continue;
        if (status == line_end_of_file) {
            std::fclose(file);
            std::fprintf(stderr, "No valid assignment found.\n\n");
            std::fflush(stderr);
            return 2;
        }
        if (status == line_valid) {
            if (check_assignment(static_cast<int>(line.exponent), line.fft_length)) break;
            status = line_out_of_range;
        }
        std::fprintf(stderr, "Warning: ignoring line %u: \"%s\" in \"%s\". Reason: %s%s%s.\n", number, text,
                     work_file, skip_reasons[status], reason[0] ? ": " : "", reason);
        std::fflush(stderr);
        if (passed) passed->texts.push_back(text);
    }
    std::fclose(file);
    copy_assignment(line, current);
    // Set only on success; after a failed search it still holds the earlier line.
    if (passed) passed->found = text;
    return 0;
}

} // namespace

int get_next_assignment(const char* work_file, assignment* current, passed_over_lines* passed)
{
    held_lock lock;
    if (!lock_file_of(work_file, &lock)) return 3;
    int result = find_assignment(work_file, current, passed);
    unlock_file(&lock);
    return result;
}
