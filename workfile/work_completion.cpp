#include "workfile/work_completion.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "workfile/work_parser.h"

namespace {

const char temporary_work_file[] = "__worktodo__.tmp";

// One physical line, whole, classified by the parser's rules. A line longer than the
// parser takes is too long whatever it holds, and is carried over as it stands instead
// of in pieces.
work_line_status read_whole_line(FILE* file, std::string* text, assignment* line)
{
    char piece[work_line_max + 2];
    bool continues;
    int length = read_line_piece(file, piece, &continues);
    if (length < 0) return line_end_of_file;
    text->assign(piece, static_cast<size_t>(length));
    std::memset(line, 0, sizeof *line);
    if (!continues) return parse_work_text(piece, line);
    while (continues && (length = read_line_piece(file, piece, &continues)) >= 0)
        text->append(piece, static_cast<size_t>(length));
    return line_too_long;
}

// Number of the first line of the block that goes with the first valid line for p: just
// after the nearest valid line above it, or after the first blank line when there is none.
long first_dropped_line(FILE* file, int p)
{
    long first = LONG_MAX;
    std::string text;
    assignment line;
    work_line_status status;
    for (long number = 1; (status = read_whole_line(file, &text, &line)) != line_end_of_file;
         ++number) {
        if (status == line_valid && line.exponent == static_cast<uint32_t>(p))
            return first < number ? first : number;
        if (status == line_valid || (status == line_blank && first == LONG_MAX))
            first = number + 1;
    }
    return first;
}

// Copies every line but the block of p; returns whether the line for p was there.
bool copy_without_assignment(FILE* in, FILE* out, int p, long first_dropped)
{
    bool found = false;
    std::string text;
    assignment line;
    work_line_status status;
    for (long number = 1; (status = read_whole_line(in, &text, &line)) != line_end_of_file;
         ++number) {
        if (!found) {
            bool valid = status == line_valid;
            if (valid && line.exponent == static_cast<uint32_t>(p)) {
                found = true;
                continue;
            }
            if (!valid && number >= first_dropped) continue;
        }
        std::fwrite(text.data(), 1, text.size(), out);
        std::fputc('\n', out);
    }
    return found;
}

int fail(int code, const char* format, const char* name = nullptr)
{
    std::fprintf(stderr, format, name);
    std::fflush(stderr);
    return code;
}

} // namespace

int clear_assignment(const char* work_file, int p)
{
    FILE* in = std::fopen(work_file, "r");
    if (!in) return fail(3, "Can't open workfile %s\n\n", work_file);
    FILE* out = std::fopen(temporary_work_file, "w");
    if (!out) {
        std::fclose(in);
        return fail(4, "Can't open tmp workfile\n\n");
    }

    long first_dropped = first_dropped_line(in, p);
    if (std::fseek(in, 0, SEEK_SET) != 0) {
        std::fclose(in);
        in = std::fopen(work_file, "r");
        if (!in) {
            std::fclose(out);
            return fail(3, "Can't open workfile %s\n\n", work_file);
        }
    }
    bool found = copy_without_assignment(in, out, p, first_dropped);
    std::fclose(in);
    // A short write (a full disk) must never replace the work file with a truncated copy.
    bool written = !std::ferror(out);
    if (std::fclose(out) != 0) written = false;

    if (!found) {
        std::fprintf(stderr, "Assignment M%d completed but not found in workfile\n\n", p);
        std::fflush(stderr);
        return 5;
    }
    if (!written) return fail(4, "Can't write tmp workfile\n\n");
    if (std::remove(work_file) != 0) return fail(6, "Cannot remove old workfile\n\n");
    if (std::rename(temporary_work_file, work_file) != 0)
        return fail(6, "Cannot move tmp workfile to regular workfile\n\n");
    return 0;
}
