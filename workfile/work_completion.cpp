#include "workfile/work_completion.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "workfile/file_lock.h"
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
    if (!continues) return parse_work_piece(piece, length, line);
    while (continues && (length = read_line_piece(file, piece, &continues)) >= 0)
        text->append(piece, static_cast<size_t>(length));
    return line_too_long;
}

struct work_line {
    std::string text;
    work_line_status status;
    uint32_t exponent;
};

std::vector<work_line> read_work_lines(FILE* file)
{
    std::vector<work_line> lines;
    std::string text;
    assignment line;
    work_line_status status;
    while ((status = read_whole_line(file, &text, &line)) != line_end_of_file)
        lines.push_back({text, status, line.exponent});
    return lines;
}

// The line to remove: the first valid line for p whose text is `text`, or the first valid
// line for p when no text is given; lines.size() when there is none.
size_t finished_line(const std::vector<work_line>& lines, uint32_t p, const char* text)
{
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].status == line_valid && lines[i].exponent == p && (!text || lines[i].text == text)) return i;
    return lines.size();
}

// Index of the first line of the block that goes with line `finished`: just after the
// nearest valid line above it, or after the first blank line when there is none.
size_t first_dropped_line(const std::vector<work_line>& lines, size_t finished)
{
    size_t first = finished;   // "none yet"
    for (size_t i = 0; i < finished; ++i)
        if (lines[i].status == line_valid || (lines[i].status == line_blank && first == finished)) first = i + 1;
    return first;
}

// Every line but the block of the finished line, each ended by "\n".
std::string text_without_line(const std::vector<work_line>& lines, size_t finished)
{
    const size_t first_dropped = first_dropped_line(lines, finished);
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i == finished || (i >= first_dropped && i < finished && lines[i].status != line_valid)) continue;
        out += lines[i].text;
        out += '\n';
    }
    return out;
}

// "dir/" of "dir/name", "" for a name without a folder.
std::string folder_of(const char* file)
{
    const char* slash = std::strrchr(file, '/');
    return slash ? std::string(file, static_cast<size_t>(slash - file + 1)) : std::string();
}

// Writes, flushes and syncs the whole text, then closes; false when any step failed.
bool write_synced(FILE* out, const std::string& text)
{
    bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size() &&
                   std::fflush(out) == 0 && fsync(fileno(out)) == 0;
    if (std::fclose(out) != 0) written = false;
    return written;
}

// Makes the rename itself durable. Some file systems cannot sync a folder; the rename has
// happened either way, so a failure here changes nothing.
void sync_folder(const std::string& folder)
{
    int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

int fail(int code, const char* format, const char* name = nullptr)
{
    std::fprintf(stderr, format, name);
    std::fflush(stderr);
    return code;
}

// The removal itself, with the work file's lock held. The work file is replaced by one
// rename of a complete, synced copy: at every moment the old or the new file is there.
int clear_locked(const char* work_file, int p, const char* line_text)
{
    FILE* in = std::fopen(work_file, "r");
    if (!in) return fail(3, "Can't open workfile %s\n\n", work_file);
    const std::vector<work_line> lines = read_work_lines(in);
    const bool read_whole = !std::ferror(in);
    std::fclose(in);
    if (!read_whole) return fail(3, "Can't open workfile %s\n\n", work_file);

    const size_t finished = finished_line(lines, static_cast<uint32_t>(p), line_text);
    if (finished == lines.size()) {
        std::fprintf(stderr, "Assignment M%d completed but not found in workfile\n\n", p);
        std::fflush(stderr);
        return 5;
    }
    // Beside the work file, so that the rename stays on one file system.
    const std::string text = text_without_line(lines, finished);
    const std::string folder = folder_of(work_file);
    const std::string temporary = folder + temporary_work_file;
    FILE* out = std::fopen(temporary.c_str(), "w");
    if (!out) return fail(4, "Can't open tmp workfile\n\n");
    // A short write (a full disk) must never replace the work file with a truncated copy.
    if (!write_synced(out, text)) return fail(4, "Can't write tmp workfile\n\n");
    if (std::rename(temporary.c_str(), work_file) != 0)
        return fail(6, "Cannot move tmp workfile to regular workfile\n\n");
    sync_folder(folder);
    return 0;
}

} // namespace

int clear_assignment(const char* work_file, int p, const char* line_text)
{
    held_lock lock;
    if (!lock_file_of(work_file, &lock)) {
        std::fprintf(stderr, "Assignment M%d is finished but still in %s: remove its line by hand.\n\n", p,
                     work_file);
        std::fflush(stderr);
        return 7;
    }
    int result = clear_locked(work_file, p, line_text);
    unlock_file(&lock);
    return result;
}

line_presence work_file_has_line(const char* work_file, const char* line_text)
{
    // The file is only ever replaced whole (by rename), so reading it needs no lock.
    FILE* in = std::fopen(work_file, "r");
    if (!in) return errno == ENOENT ? line_absent : line_unknown;
    const std::vector<work_line> lines = read_work_lines(in);
    const bool read_whole = !std::ferror(in);
    std::fclose(in);
    if (!read_whole) return line_unknown;
    for (const work_line& line : lines)
        if (line.text == line_text) return line_present;
    return line_absent;
}
