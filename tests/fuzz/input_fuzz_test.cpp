// Mutated input against the readers: numbers, work lines, ini values, command lines and
// checkpoint files. Nothing may crash or hang, and nothing may be accepted that its
// definition refuses: an accepted number equals what GMP makes of its text (and prints
// back as that text), an accepted work line holds exactly its fields, an accepted ini
// value is that of the first good line, an accepted checkpoint has a right checksum and
// fields in range. Seeded (TORVEL_TEST_SEED), bounded in time (TORVEL_FUZZ_SECONDS per
// reader, or the build's default); a failure prints the seed and the input in hex.
#include <gmp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "checkpoint/checkpoint.h"
#include "common/assignment.h"
#include "common/number_text.h"
#include "common/run_settings.h"
#include "driver/command_line.h"
#include "driver/ini_file.h"
#include "engine/engine.h"
#include "engine/fft_lengths.h"
#include "stage2/plan.h"
#include "stage2/stored_plan.h"
#include "tests/stage1/reference_exponent.h"
#include "tests/stage1/scratch_folder.h"
#include "tests/stage1/test_seed.h"
#include "workfile/work_parser.h"

// The quick suite gives each reader about a second; the build labelled long, a minute.
#ifdef TORVEL_FUZZ_LONG
#define TORVEL_FUZZ_DEFAULT_SECONDS 60
#define input_fuzz input_fuzz_long
#define checkpoint_fuzz checkpoint_fuzz_long
#else
#define TORVEL_FUZZ_DEFAULT_SECONDS 1
#endif

namespace {

double fuzz_seconds()
{
    const char* text = std::getenv("TORVEL_FUZZ_SECONDS");
    return text ? std::atof(text) : TORVEL_FUZZ_DEFAULT_SECONDS;
}

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The case in hand, printed when a case takes so long that it counts as a hang.
char current_case[512];

void on_hang(int)
{
    const char text[] = "\nfuzz case hangs: ";
    ssize_t ignored = write(2, text, sizeof text - 1);
    ignored = write(2, current_case, std::strlen(current_case));
    ignored = write(2, "\n", 1);
    (void)ignored;
    std::abort();
}

// No single case may take this long.
constexpr unsigned case_seconds = 20;

void start_case(const char* kind, const std::string& input)
{
    std::snprintf(current_case, sizeof current_case, "%s, seed %llu, input %s", kind,
                  static_cast<unsigned long long>(test_seed()), hex(input.substr(0, 200)).c_str());
    alarm(case_seconds);
}

// Runs `one_case` until the reader's share of time is used up.
template <class F>
void for_a_while(F one_case)
{
    std::signal(SIGALRM, on_hang);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(fuzz_seconds());
    do {
        one_case();
    } while (std::chrono::steady_clock::now() < end && !::testing::Test::HasFailure());
    alarm(0);
}

// Texts that mutate into the interesting ones: edges of 32 bits, signs, units, markers.
const char* const pieces[] = {"0",   "1",  "-1",        "2147483647", "2147483648", "-2147483648", "4294967296",
                              "99999999999", " ", "\t",  "+",          "-",          ".",           "e",
                              "E",   "K",  "M",         "k",          "m",          "#",           "//",
                              "\\\\", ",", "=",         "x",          "A",          "f",           "N/A",
                              "000", "1e6", "0x10",     "\r",         std::string(1, '\0').c_str()};

struct mutator {
    std::mt19937_64 random{test_seed()};

    size_t below(size_t n) { return n ? size_t(random() % n) : 0; }
    std::string piece()
    {
        const size_t i = below(std::size(pieces));
        // The NUL piece is one byte long, which its C string cannot say.
        return i == std::size(pieces) - 1 ? std::string(1, '\0') : std::string(pieces[i]);
    }
    // One to three edits: insert, replace, delete, a random byte, or a piece.
    std::string mutate(std::string text)
    {
        for (int edits = 1 + int(below(3)); edits > 0; --edits) {
            const size_t at = below(text.size() + 1);
            switch (below(5)) {
            case 0: text.insert(at, piece()); break;
            case 1:
                if (at < text.size()) text.replace(at, 1 + below(3), piece());
                break;
            case 2:
                if (at < text.size()) text.erase(at, 1 + below(3));
                break;
            case 3: text.insert(at, 1, static_cast<char>(below(256))); break;
            case 4: text = at % 2 ? piece() + text : text + piece(); break;
            }
        }
        return text;
    }
};

// Independent references. A whole number: white space (C isspace) around it, an optional
// sign and at least one digit, nothing else; its value from GMP.
bool reference_whole(const std::string& text, long long low, long long high, long long* value)
{
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    std::string t = text.substr(b, e - b);
    const size_t digits = t.size() && (t[0] == '+' || t[0] == '-') ? 1 : 0;
    if (digits == t.size()) return false;
    for (size_t k = digits; k < t.size(); ++k)
        if (t[k] < '0' || t[k] > '9') return false;
    if (t[0] == '+') t.erase(0, 1);
    mpz_t v;
    mpz_init_set_str(v, t.c_str(), 10);
    const bool in_range = mpz_cmp_si(v, low) >= 0 && mpz_cmp_si(v, high) <= 0;
    if (in_range) *value = mpz_get_si(v);
    mpz_clear(v);
    return in_range;
}

// The text without white space around it, a plus sign or leading zeros: how the value prints.
std::string canonical(const std::string& text)
{
    size_t b = text.find_first_not_of(" \t\n\v\f\r"), e = text.find_last_not_of(" \t\n\v\f\r");
    std::string t = text.substr(b, e - b + 1);
    std::string sign = t[0] == '-' ? "-" : "";
    if (t[0] == '-' || t[0] == '+') t.erase(0, 1);
    t.erase(0, std::min(t.find_first_not_of('0'), t.size() - 1));
    return t == "0" ? t : sign + t;
}

// A decimal: an optional sign, digits, optionally "." and more digits; value from strtod.
bool reference_decimal(const std::string& text, double* value)
{
    size_t b = text.find_first_not_of(" \t\n\v\f\r");
    if (b == std::string::npos) return false;
    const size_t e = text.find_last_not_of(" \t\n\v\f\r") + 1;
    const std::string t = text.substr(b, e - b);
    size_t k = t[0] == '+' || t[0] == '-' ? 1 : 0;
    const size_t first_digit = k;
    while (k < t.size() && t[k] >= '0' && t[k] <= '9') ++k;
    if (k == first_digit) return false;
    if (k < t.size() && t[k] == '.')
        for (++k; k < t.size() && t[k] >= '0' && t[k] <= '9';) ++k;
    if (k != t.size()) return false;
    *value = std::strtod(t.c_str(), nullptr);
    return true;
}

const std::vector<std::string> number_seeds = {"81119", "-1", "2147483647", "-2147483648", "0", " 300 ", "+7"};

TEST(input_fuzz, numbers)
{
    mutator m;
    const whole_range ranges[] = {any_int, {0, max_b1}, {1, 99}, {-1, -1}};
    for_a_while([&] {
        const std::string text = m.mutate(number_seeds[m.below(number_seeds.size())]);
        start_case("number", text);
        SCOPED_TRACE("seed " + std::to_string(test_seed()) + ", text " + hex(text));
        for (const whole_range range : ranges) {
            int value = 12345;
            const number_text_status status = read_whole_number(text.data(), text.data() + text.size(), range, &value);
            long long expected = 0;
            const bool accepted = reference_whole(text, range.low, range.high, &expected);
            ASSERT_EQ(status == number_read, accepted) << range.low << " to " << range.high;
            if (accepted) {
                ASSERT_EQ(value, expected);
                ASSERT_EQ(std::to_string(value), canonical(text));
            } else {
                // The refusal names the text on one line.
                const std::string problem = number_problem("n", text.data(), text.data() + text.size(), status, range);
                ASSERT_EQ(problem.find('\n'), std::string::npos);
                ASSERT_EQ(problem.find('\0'), std::string::npos);
            }
        }
        double decimal = 0, expected_decimal = 0;
        const number_text_status status =
            read_positive_decimal(text.data(), text.data() + text.size(), 1e6, &decimal);
        const bool decimal_form = reference_decimal(text, &expected_decimal);
        const bool accepted = decimal_form && expected_decimal > 0 && expected_decimal <= 1e6;
        ASSERT_EQ(status == number_read, accepted);
        if (accepted) {
            ASSERT_EQ(decimal, expected_decimal);
        }
        int length = 0;
        bool unit = false;
        if (read_length_text(text.data(), text.data() + text.size(), {0, INT_MAX}, &length, &unit) == number_read) {
            std::string digits = text.substr(0, text.find_last_not_of(" \t\n\v\f\r") + 1);
            const long long scale = !unit ? 1 : std::strchr("Kk", digits.back()) ? 1024 : 1048576;
            if (unit) digits.pop_back();
            digits.erase(0, digits.find_first_not_of(" \t\n\v\f\r"));
            long long count = 0;
            ASSERT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
            ASSERT_TRUE(reference_whole(digits, 0, INT_MAX, &count));
            ASSERT_EQ(count * scale, length);
        }
    });
}

const std::vector<std::string> line_seeds = {
    "Pfactor=1,2,81119,-1,70,2",
    "Pminus1=N/A,1,2,81119,-1,50,847,70",
    "Pminus1=0123456789abcdef0123456789ABCDEF,1,2,81119,-1,300,5000,70,4608K",
    "Pfactor=ABCDEF012345,1,2,1200077,-1,70,1.3 # remark, with commas",
    "pminus1=1,2,81119,1m,-1,1000 // note",
};

// The fields of a line as the grammar splits them: after the prefix, up to the first
// comment marker, at the commas; white space around each dropped.
std::vector<std::string> split_fields(const std::string& line)
{
    std::string rest = line.substr(line.find('=') + 1);
    size_t marker = std::string::npos;
    for (const char* m : {"#", "//", "\\\\"}) marker = std::min(marker, rest.find(m));
    rest = rest.substr(0, marker);
    std::vector<std::string> fields;
    for (size_t start = 0;;) {
        const size_t comma = rest.find(',', start);
        std::string field = rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t b = field.find_first_not_of(" \t\n\v\f\r");
        const size_t e = field.find_last_not_of(" \t\n\v\f\r");
        fields.push_back(b == std::string::npos ? "" : field.substr(b, e - b + 1));
        if (comma == std::string::npos) return fields;
        start = comma + 1;
    }
}

bool equals_length(const std::string& field, int length)
{
    if (field.empty() || !std::strchr("KkMm", field.back()) || field.back() == 0) return false;
    long long count = 0;
    const std::string digits = field.substr(0, field.size() - 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos || !reference_whole(digits, 0, INT_MAX, &count))
        return false;
    return count * (std::strchr("Kk", field.back()) ? 1024 : 1048576) == length;
}

// An accepted line holds exactly its fields: the id first (when one was taken), the
// length (when one was taken) and the numbers in order, each within its range and equal
// to what GMP makes of its text.
void expect_fields_of(const std::string& line, const assignment& a)
{
    std::vector<std::string> fields = split_fields(line);
    if (a.aid[0]) {
        std::string aid = a.aid;
        aid.erase(aid.find_last_not_of(" \t\n\v\f\r") + 1);
        ASSERT_EQ(fields.front(), aid);
        fields.erase(fields.begin());
    }
    if (a.fft_length != 0) {
        size_t taken = 0;
        for (size_t i = 0; i < fields.size(); ++i)
            if (equals_length(fields[i], a.fft_length)) {
                fields.erase(fields.begin() + long(i));
                ++taken;
                break;
            }
        ASSERT_EQ(taken, 1u);
        ASSERT_GE(a.fft_length, 4096);
    }
    struct expected_field {
        long long low, high, value;
    };
    std::vector<expected_field> expected = {{1, 1, 1}, {2, 2, 2}, {100, INT_MAX, a.exponent}, {-1, -1, -1}};
    if (a.kind == kind_pfactor) {
        expected.push_back({1, max_tf_depth, a.tf_depth});
    } else {
        expected.push_back({1, max_b1, a.b1});
        expected.push_back({1, max_b2, a.b2});
        expected.push_back({1, max_tf_depth, a.tf_depth});
    }
    ASSERT_LE(fields.size(), expected.size() + (a.kind == kind_pfactor ? 1 : 0));
    ASSERT_GE(fields.size(), 3u);
    for (size_t i = 0; i < fields.size(); ++i) {
        SCOPED_TRACE("field " + std::to_string(i) + " \"" + fields[i] + "\"");
        if (a.kind == kind_pfactor && i == 5) {
            double saved = 0;
            ASSERT_TRUE(reference_decimal(fields[i], &saved));
            ASSERT_EQ(saved, a.tests_saved);
            ASSERT_GT(saved, 0);
            continue;
        }
        long long value = 0;
        ASSERT_TRUE(reference_whole(fields[i], expected[i].low, expected[i].high, &value));
        ASSERT_EQ(value, expected[i].value);
        ASSERT_EQ(std::to_string(value), canonical(fields[i]));
    }
}

TEST(input_fuzz, work_lines)
{
    mutator m;
    // The parser prints nothing: every reason goes to the caller.
    testing::internal::CaptureStdout();
    for_a_while([&] {
        const std::string line = m.mutate(line_seeds[m.below(line_seeds.size())]);
        if (line.size() > size_t(work_line_max) || line.find('\n') != std::string::npos) return;
        start_case("work line", line);
        SCOPED_TRACE("seed " + std::to_string(test_seed()) + ", line " + hex(line));
        assignment a;
        std::memset(&a, 0, sizeof a);
        char reason[line_reason_size] = "";
        const work_line_status status = parse_work_piece(line.data(), int(line.size()), &a, reason);
        if (status == line_valid) {
            ASSERT_EQ(line.find('\0'), std::string::npos);
            expect_fields_of(line, a);
        }
        if (status == line_malformed || status == line_out_of_range) {
            ASSERT_NE(reason[0], 0);
            ASSERT_EQ(std::strchr(reason, '\n'), nullptr);
        }
    });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(input_fuzz, ini_values)
{
    mutator m;
    const std::string path = ::testing::TempDir() + "torvel_fuzz_" + std::to_string(getpid()) + ".ini";
    const std::vector<std::string> values = {"512", "-1", "0", "2147483647", "64 "};
    const std::vector<std::string> keys = {"Threads=", " Threads=", "threads=", "Threads =", "Other="};
    for_a_while([&] {
        std::string text;
        for (int lines = 1 + int(m.below(4)); lines > 0; --lines) {
            const std::string key = m.below(3) ? keys[0] : keys[m.below(keys.size())];
            std::string value = m.mutate(values[m.below(values.size())]);
            value.erase(std::remove(value.begin(), value.end(), '\n'), value.end());
            text += key + value.substr(0, 100) + "\n";
        }
        start_case("ini", text);
        SCOPED_TRACE("seed " + std::to_string(test_seed()) + ", file " + hex(text));
        std::ofstream(path, std::ios::binary) << text;
        for (const whole_range range : {any_int, not_negative}) {
            // The first line holding "Threads=" and a good value wins.
            ini_read_result expected = ini_missing;
            long long expected_value = 256;
            for (size_t start = 0; start < text.size() && expected != ini_found;) {
                const size_t end = text.find('\n', start);
                const std::string line = text.substr(start, end - start);
                start = end + 1;
                if (line.compare(0, 8, "Threads=") != 0) continue;
                expected = reference_whole(line.substr(8), range.low, range.high, &expected_value) ? ini_found
                                                                                                     : ini_refused;
                if (expected != ini_found) expected_value = 256;
            }
            int value = -7;
            testing::internal::CaptureStderr();
            const ini_read_result result = ini_read_int(path.c_str(), "Threads", &value, 256, range);
            const std::string warning = testing::internal::GetCapturedStderr();
            ASSERT_EQ(result, expected);
            ASSERT_EQ(value, expected_value);
            // One line for a refused key, none otherwise.
            ASSERT_EQ(std::count(warning.begin(), warning.end(), '\n'), result == ini_refused ? 1 : 0) << warning;
        }
    });
    std::remove(path.c_str());
}

// The options that take numbers: where each goes and what it may hold. -d2 and -e2 are
// judged after the last argument, with status 3.
struct number_option {
    const char* name;
    long long low, high;
    int (*stored)();
};

const number_option number_options[] = {
    {"-b1", 0, max_b1, [] { return g_assignment.b1; }},
    {"-b2", 0, max_b2, [] { return g_assignment.b2; }},
    {"-eb1", 0, max_b1, [] { return g_settings.eb1; }},
    {"-c", 1, INT_MAX, [] { return g_settings.CheckpointIterations; }},
    {"-d", 0, INT_MAX, [] { return g_settings.DeviceNumber; }},
    {"-nrp2", 0, max_nrp2, [] { return g_settings.nrp2; }},
    {"-d2", 0, max_d2, [] { return g_settings.d2; }},
    {"-e2", 0, 12, [] { return g_settings.e2; }},
};

// The positional argument's definition: text that begins like a number (white space, a
// sign, a digit) must be a whole number from 0; 0 and any other text name the work file;
// a number v runs as the smallest odd prime at or above v | 1.
bool positional_taken_right(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\n\v\f\r");
    const size_t digit = first == std::string::npos ? first : first + (text[first] == '+' || text[first] == '-');
    long long v = 0;
    const bool number_like = digit < text.size() && text[digit] >= '0' && text[digit] <= '9';
    if (!number_like || (reference_whole(text, 0, INT_MAX, &v) && v == 0))
        return g_settings.WorkFile == text && g_assignment.exponent == 0;
    if (!reference_whole(text, 0, INT_MAX, &v)) return false;
    mpz_t prime;
    mpz_init_set_ui(prime, std::max<unsigned long>((unsigned long)(v | 1) - 1, 2));
    mpz_nextprime(prime, prime);
    const bool right = g_assignment.exponent == mpz_get_ui(prime) && g_settings.WorkFile[0] == 0;
    mpz_clear(prime);
    return right;
}

// One command line (options with their values, then a positional argument when it is not
// empty) in a child process: 0 when it was accepted as its definition says, 2 or 3 when
// refused, anything else a fault (printed with the output).
int run_command_line(const std::vector<std::string>& options, const std::string& positional, std::string* output)
{
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        alarm(case_seconds);
        dup2(pipe_ends[1], 1);
        dup2(pipe_ends[1], 2);
        close(pipe_ends[0]);
        std::vector<std::string> held = {"Torvel"};
        held.insert(held.end(), options.begin(), options.end());
        if (!positional.empty()) held.push_back(positional);
        std::vector<char*> argv;
        for (std::string& a : held) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        reset_run_settings();
        parse_command_line(int(argv.size()) - 1, argv.data());
        std::fflush(stdout);
        if (!positional.empty() && !positional_taken_right(positional)) {
            std::fprintf(stderr, "\npositional \"%s\" taken as %u, work file \"%s\"\n", positional.c_str(),
                         g_assignment.exponent, g_settings.WorkFile);
            _exit(10);
        }
        // Later options win: each is judged by its last value.
        std::vector<std::string> judged;
        for (size_t k = options.size() - 2; k < options.size(); k -= 2)
            for (const number_option& o : number_options)
                if (options[k] == o.name && std::find(judged.begin(), judged.end(), options[k]) == judged.end()) {
                    judged.push_back(options[k]);
                    long long expected = 0;
                    const bool good = reference_whole(options[k + 1], o.low, o.high, &expected) &&
                                      (std::strcmp(o.name, "-d2") != 0 || expected % 30 == 0) &&
                                      (std::strcmp(o.name, "-e2") != 0 || expected % 2 == 0);
                    if (!good || o.stored() != expected) {
                        std::fprintf(stderr, "\n%s %s accepted as %d\n", o.name, options[k + 1].c_str(), o.stored());
                        _exit(10);
                    }
                }
        _exit(0);
    }
    close(pipe_ends[1]);
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipe_ends[0], buffer, sizeof buffer)) > 0) output->append(buffer, size_t(got));
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The lines of the output that are not the positional number's own announcements.
size_t refusal_lines(const std::string& output)
{
    size_t lines = 0;
    for (size_t start = 0; start < output.size();) {
        const size_t end = output.find('\n', start);
        const std::string line = output.substr(start, end - start);
        const bool announcement = line.rfind("Assuming exponent is trial factored", 0) == 0 ||
                                  line.find("is not an odd prime") != std::string::npos;
        if (!announcement) ++lines;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

TEST(input_fuzz, options)
{
    mutator m;
    for_a_while([&] {
        std::vector<std::string> options;
        for (int count = 1 + int(m.below(2)); count > 0; --count) {
            const number_option& o = number_options[m.below(std::size(number_options))];
            std::string value = m.mutate(number_seeds[m.below(number_seeds.size())]);
            // argv cannot carry a NUL; a value that begins with "-" is refused unread.
            value.erase(std::remove(value.begin(), value.end(), '\0'), value.end());
            options.push_back(o.name);
            options.push_back(value);
        }
        std::string positional;
        if (m.below(3) == 0) {
            positional = m.mutate(number_seeds[m.below(number_seeds.size())]);
            positional.erase(std::remove(positional.begin(), positional.end(), '\0'), positional.end());
            // Unknown options and work file names of more than 131 characters are other rows' business.
            if (positional.empty() || positional[0] == '-' || positional.size() > 131) positional.clear();
        }
        std::string joined;
        for (const std::string& a : options) joined += a + '\x1f';
        joined += positional;
        start_case("options", joined);
        SCOPED_TRACE("seed " + std::to_string(test_seed()) + ", arguments " + hex(joined));
        std::string output;
        const int status = run_command_line(options, positional, &output);
        ASSERT_TRUE(status == 0 || status == 2 || status == 3) << status << "\n" << output;
        // A refusal is one line, and for status 2 the empty line after it.
        if (status == 2 || status == 3) {
            ASSERT_EQ(refusal_lines(output), status == 2 ? 2u : 1u) << output;
        }
    });
}

// A file of the record layout: words, marker, CRC-32 of everything before the CRC.
std::string file_of(const std::vector<uint32_t>& record, bool checksummed)
{
    std::string bytes;
    auto put = [&](uint32_t v) {
        for (int b = 0; b < 4; b++) bytes.push_back(static_cast<char>(v >> (8 * b)));
    };
    for (uint32_t w : record) put(w);
    if (checksummed) {
        put(0x6b437654);
        put(uint32_t(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size()))));
    }
    return bytes;
}

uint32_t word_at(const std::string& bytes, size_t k)
{
    uint32_t v = 0;
    for (int b = 3; b >= 0; b--) v = v << 8 | static_cast<unsigned char>(bytes[4 * k + b]);
    return v;
}

void set_word(std::string& bytes, size_t k, uint32_t v)
{
    for (int b = 0; b < 4; b++) bytes[4 * k + b] = static_cast<char>(v >> (8 * b));
}

// B1 words are kept below this: the checks build the stage 1 exponent of the record's B1,
// whose time grows with B1; B1 words up to the reader's limit belong to that builder's test.
constexpr uint32_t fuzzed_b1_limit = 20000;

// M127 at B1 = 40: small enough for thousands of files a second.
constexpr int fuzz_p = 127, fuzz_b1 = 40;
constexpr int fuzz_words = (fuzz_p + 31) / 32 + checkpoint_trailer_words;

struct checkpoint_fuzz : scratch_folder_test {
    mutator m;
    mpz_t e, modulus, x;
    int length = 0;
    int jacobi_of_3 = 0;

    void SetUp() override
    {
        scratch_folder_test::SetUp();
        reset_run_settings();
        g_settings.selftest_level = 0;
        testing::internal::CaptureStdout();
        g_fft_count = read_fft_lengths();
        testing::internal::GetCapturedStdout();
        mpz_inits(e, modulus, x, nullptr);
        reference_exponent(e, fuzz_b1, fuzz_p);
        length = int(mpz_sizeinbase(e, 2));
        mpz_setbit(modulus, fuzz_p);
        mpz_sub_ui(modulus, modulus, 1);
        mpz_set_ui(x, 3);
        jacobi_of_3 = mpz_jacobi(x, modulus);
    }
    void TearDown() override
    {
        mpz_clears(e, modulus, x, nullptr);
        scratch_folder_test::TearDown();
    }

    // The record a right run writes before `iteration`, at stage `stage`.
    std::vector<uint32_t> stage1_record(int iteration, int stage)
    {
        std::vector<uint32_t> record(static_cast<size_t>(fuzz_words), 0);
        mpz_t prefix;
        mpz_init(prefix);
        mpz_tdiv_q_2exp(prefix, e, size_t(length - std::min(iteration - 1, length)));
        mpz_set_ui(x, 3);
        mpz_powm(x, x, prefix, modulus);
        mpz_export(record.data(), nullptr, -1, 4, 0, 0, x);
        mpz_clear(prefix);
        int32_t* t = checkpoint_trailer_of(record.data(), fuzz_p);
        t[trailer_exponent] = fuzz_p;
        t[trailer_fft_length] = 4096;
        t[trailer_iteration] = iteration;
        t[trailer_stage] = stage;
        t[trailer_b1] = fuzz_b1;
        return record;
    }

    // One to three edits of a seed file: a bit flip, a word set to an edge value or at
    // random, a cut or longer file; the checksum made right again half of the time, so
    // that the field checks are reached.
    std::string mutated(const std::vector<std::string>& seeds)
    {
        const size_t b1_word = size_t(residue_word_count(fuzz_p) + trailer_b1), whole = size_t(fuzz_words) * 4 + 8;
        const uint32_t edges[] = {0, 1, 2, 3, 0xffffffff, 0x7fffffff, 0x80000000, 4096, 1024, 127, 40, 30, 800};
        std::string bytes = seeds[m.below(seeds.size())];
        const bool fix_checksum = m.below(2);
        for (int edits = 1 + int(m.below(3)); edits > 0 && bytes.size() >= 4; --edits) {
            switch (m.below(4)) {
            case 0: bytes[m.below(bytes.size())] ^= static_cast<char>(1 << m.below(8)); break;
            case 1: set_word(bytes, m.below(bytes.size() / 4), edges[m.below(std::size(edges))]); break;
            case 2: set_word(bytes, m.below(bytes.size() / 4), uint32_t(m.random())); break;
            case 3: bytes.resize(m.below(bytes.size() + 9)); break;
            }
        }
        if (bytes.size() >= 4 * (b1_word + 1) && word_at(bytes, b1_word) > fuzzed_b1_limit)
            set_word(bytes, b1_word, word_at(bytes, b1_word) % fuzzed_b1_limit);
        if (fix_checksum && bytes.size() == whole) {
            std::vector<uint32_t> record(static_cast<size_t>(fuzz_words));
            for (size_t k = 0; k < record.size(); ++k) record[k] = word_at(bytes, k);
            bytes = file_of(record, true);
        }
        return bytes;
    }

    // A file the reader took holds its record, and a right checksum when it carries one.
    void expect_whole_file(const std::string& bytes, const uint32_t* record)
    {
        ASSERT_GE(bytes.size(), size_t(fuzz_words) * 4);
        for (int k = 0; k < fuzz_words; ++k) ASSERT_EQ(record[k], word_at(bytes, size_t(k))) << k;
        if (bytes.size() >= size_t(fuzz_words) * 4 + 8) {
            ASSERT_EQ(bytes.substr(0, size_t(fuzz_words) * 4 + 8),
                      file_of(std::vector<uint32_t>(record, record + fuzz_words), true));
        }
    }
    // A residue that is used is below 2^p.
    static void expect_residue_fits(const uint32_t* record)
    {
        ASSERT_EQ(record[residue_word_count(fuzz_p) - 1] >> (fuzz_p % 32), 0u);
    }
};

// What the readers print while the loop runs, shown only when a case failed.
struct captured_output {
    captured_output()
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
    }
    ~captured_output()
    {
        const std::string out = testing::internal::GetCapturedStdout(), err = testing::internal::GetCapturedStderr();
        auto tail = [](const std::string& text) { return text.substr(text.size() > 4000 ? text.size() - 4000 : 0); };
        if (::testing::Test::HasFailure()) std::fprintf(stderr, "%s\n%s\n", tail(out).c_str(), tail(err).c_str());
    }
};

// Stage 1 files, fresh, part way and complete, with and without the checksum words.
TEST_F(checkpoint_fuzz, stage1_files)
{
    std::vector<std::string> seeds;
    for (const int iteration : {1, 30, length + 2}) {
        const std::vector<uint32_t> record = stage1_record(iteration, iteration == 1 ? 0 : iteration > length ? 2 : 1);
        seeds.push_back(file_of(record, true));
        seeds.push_back(file_of(record, false));
    }
    const captured_output quiet;
    for_a_while([&] {
        const std::string bytes = mutated(seeds);
        start_case("stage 1 checkpoint", bytes);
        SCOPED_TRACE("seed " + std::to_string(test_seed()) + ", file " + hex(bytes));
        std::remove("t127s1");
        std::ofstream("c127s1", std::ios::binary) << bytes;
        const std::unique_ptr<uint32_t[]> record(read_stage1_checkpoint(fuzz_p));
        const int32_t* t = checkpoint_trailer_of(record.get(), fuzz_p);
        // A refused file leaves the fresh record: stage 0 at iteration 1 with no length.
        if (t[trailer_stage] == 0 && t[trailer_iteration] == 1 && t[trailer_fft_length] == 0) return;
        ASSERT_NO_FATAL_FAILURE(expect_whole_file(bytes, record.get()));
        ASSERT_EQ(t[trailer_exponent], fuzz_p);
        ASSERT_GE(t[trailer_stage], 0);
        ASSERT_LE(t[trailer_stage], 3);
        for (int k = trailer_b2; k <= trailer_main_seconds; k++) ASSERT_EQ(t[k], 0) << k;
        // A fresh record's residue is not used: the run starts from 1.
        if (t[trailer_stage] == 0) return;
        ASSERT_NO_FATAL_FAILURE(expect_residue_fits(record.get()));
        ASSERT_EQ(t[trailer_fft_length] % 1024, 0);
        ASSERT_GT(t[trailer_fft_length], 0);
        ASSERT_GT(t[trailer_b1], 0);
        // The symbol of 3^k is that of 3 to the parity of k, k the leading bits done.
        mpz_t b1_exponent;
        mpz_init(b1_exponent);
        reference_exponent(b1_exponent, t[trailer_b1], fuzz_p);
        const int l = int(mpz_sizeinbase(b1_exponent, 2));
        const int done = std::min(t[trailer_iteration] - 1, l);
        const int odd = done > 0 ? mpz_tstbit(b1_exponent, size_t(l - done)) : 0;
        mpz_clear(b1_exponent);
        ASSERT_GE(t[trailer_iteration], 1);
        ASSERT_LE(t[trailer_iteration], 2 * l + 2);
        mpz_import(x, size_t(residue_word_count(fuzz_p)), -1, 4, 0, 0, record.get());
        ASSERT_EQ(mpz_jacobi(x, modulus), odd ? jacobi_of_3 : 1);
    });
}

// Stage 2 files grown from a completed stage 1 record: plan B2 = 800, d = 30, e = 2,
// nrp = 8, at the start and part way.
TEST_F(checkpoint_fuzz, stage2_files)
{
    const std::vector<uint32_t> stage1 = stage1_record(length + 2, 2);
    std::vector<std::string> seeds;
    for (const int row : {0, 5}) {
        std::vector<uint32_t> record = stage1;
        int32_t* t = checkpoint_trailer_of(record.data(), fuzz_p);
        t[trailer_b2] = 800;
        t[trailer_d] = 30;
        t[trailer_e] = 2;
        t[trailer_nrp] = 8;
        t[trailer_resume_row] = row;
        // Each row holds the 8 relative primes of one pass.
        const int first_m = stage2_first_m(stage2_low_bound(fuzz_b1, 800, next_prime_after_base(2)), 30);
        t[trailer_pair_index] = row == 0 ? 0 : (row - first_m) / 2 * 8;
        for (int w = 0; w < residue_word_count(fuzz_p); w++) record[size_t(w)] = 0x9e3779b9u * uint32_t(w + 1);
        record[size_t(residue_word_count(fuzz_p) - 1)] &= (1u << (fuzz_p % 32)) - 1;
        seeds.push_back(file_of(record, true));
    }
    const captured_output quiet;
    for_a_while([&] {
        const std::string bytes = mutated(seeds);
        start_case("stage 2 checkpoint", bytes);
        SCOPED_TRACE("seed " + std::to_string(test_seed()) + ", file " + hex(bytes));
        std::remove("t127s2");
        std::ofstream("c127s2", std::ios::binary) << bytes;
        std::vector<uint32_t> record = stage1;
        if (!read_stage2_checkpoint(record.data(), fuzz_p, stored_stage2_fields_usable)) {
            ASSERT_EQ(record, stage1);
            return;
        }
        ASSERT_NO_FATAL_FAILURE(expect_whole_file(bytes, record.data()));
        ASSERT_NO_FATAL_FAILURE(expect_residue_fits(record.data()));
        const int32_t* t = checkpoint_trailer_of(record.data(), fuzz_p);
        ASSERT_EQ(t[trailer_exponent], fuzz_p);
        ASSERT_TRUE(t[trailer_stage] == 2 || t[trailer_stage] == 3);
        ASSERT_EQ(t[trailer_b1], fuzz_b1);
        ASSERT_GT(t[trailer_b2], t[trailer_b1]);
        ASSERT_GE(t[trailer_d], 30);
        ASSERT_EQ(t[trailer_d] % 30, 0);
        ASSERT_TRUE(t[trailer_e] >= 2 && t[trailer_e] <= 12 && t[trailer_e] % 2 == 0) << t[trailer_e];
        ASSERT_GE(t[trailer_nrp], 1);
        ASSERT_LE(t[trailer_nrp], rel_prime_count(t[trailer_d]));
        for (int k = trailer_extra_init_transforms; k <= trailer_main_seconds; k++) ASSERT_GE(t[k], 0) << k;
    });
}

} // namespace
