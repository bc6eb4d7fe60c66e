/*
 * Ends an assignment the same way for a normal run and for a restart. finish_assignment builds the
 * result lines and stores them before complete_end acts on them; finish_stored_end reads such a
 * stored copy back and sends it through the same complete_end. Each early return in complete_end
 * leaves the stored copy in place, so a later start can repeat the end from it.
 */
#include "driver/assignment_end.h"

#include <cstdio>
#include <ctime>

#include "checkpoint/checkpoint.h"
#include "common/run_settings.h"
#include "report/result_lines.h"
#include "workfile/pending_result.h"
#include "workfile/work_completion.h"

namespace {

// The stored lines recorded, then their line removed from the work file (none when it is
// null), then the checkpoint files, and the stored lines last.
end_status complete_end(const pending_result& pending, const char* work_file)
{
    const int p = pending.exponent;
    if (!record_pending_result(pending)) return end_failed;
    if (work_file) {
        const int cleared = clear_assignment(work_file, p, pending.assignment.c_str());
        // Result 7 ends the call before a checkpoint file is touched; g_quitting tells a requested
        // stop from a failure.
        if (cleared == 7) return g_quitting != 0 ? end_stopped : end_failed;
        // 5: the line is gone already (the user took it out); nothing else is taken for it.
        if (cleared != 0 && cleared != 5) {
            std::fprintf(stderr, "M%d is recorded but its line is still in %s; the next start removes it.\n", p,
                         work_file);
            std::fflush(stderr);
            return end_failed;
        }
    }
    // Reached only after recording and clearing went through; until then both the checkpoints and
    // the stored lines stay.
    remove_checkpoint_files(p, g_settings.KeepStage1SaveFile != 0);
    remove_pending_result(p);
    return end_done;
}

} // namespace

std::string command_line_assignment(int p, int b1, int b2)
{
    return "command line: " + std::to_string(p) + " -b1 " + std::to_string(b1) + " -b2 " + std::to_string(b2);
}

end_status finish_assignment(int p, const exponent_result& result, const std::string& assignment,
                             const char* work_file)
{
    const char* aid = g_assignment.aid;
    // An empty JsonResultsFile turns the JSON line off, and the stored copy carries an empty
    // string in its place.
    const std::string json = g_settings.JsonResultsFile[0]
                                 ? result_json_line(p, result, aid, static_cast<long long>(std::time(nullptr)))
                                 : std::string();
    const pending_result pending = make_pending_result(p, assignment, result_text_line(p, result, aid), json);
    if (!store_pending_result(pending)) return end_failed;
    return complete_end(pending, work_file);
}

stored_end finish_stored_end(int p, const std::string& assignment)
{
    pending_result pending;
    const pending_read read = read_pending_result(p, &pending);
    if (read == pending_none) return no_stored_end;
    if (read == pending_damaged) {
        // Kept for the user under another name; the exponent runs from its checkpoints.
        const std::string name = pending_result_name(p), aside = name + ".damaged";
        std::rename(name.c_str(), aside.c_str());
        std::fprintf(stderr, "%s is set aside as %s.\n", name.c_str(), aside.c_str());
        std::fflush(stderr);
        return no_stored_end;
    }
    // The stored text can come from another request for the same exponent, so it is compared
    // before p may count as done.
    const bool own = pending.assignment == assignment;
    const line_presence line = work_file_has_line(g_settings.WorkFile, pending.assignment.c_str());
    if (line == line_unknown) {
        std::fprintf(stderr, "Cannot read %s to finish the end of M%d.\n", g_settings.WorkFile, p);
        std::fflush(stderr);
        return stored_end_failed;
    }
    const bool line_waiting = line == line_present;
    std::printf("M%d: a start before this one ended before it had recorded the result of \"%s\"; recording it now.\n",
                p, pending.assignment.c_str());
    std::fflush(stdout);
    switch (complete_end(pending, line_waiting ? g_settings.WorkFile : nullptr)) {
    case end_failed: return stored_end_failed;
    case end_stopped: return stored_end_stopped;
    case end_done: break;
    }
    // Stored lines of this same assignment mean that p needs no run, even if its work line is
    // gone. With neither a match nor a waiting line, the result belonged to another request and p
    // still has to run.
    return own || line_waiting ? stored_end_finished : no_stored_end;
}
