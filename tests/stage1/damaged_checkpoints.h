// Whole runs that meet damaged checkpoint files: the files of an undamaged run, damaged
// in one way per case, and the result line every case must end in.
#pragma once

#include <dirent.h>
#include <gmp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "checkpoint_file.h"
#include "test_seed.h"
#include "whole_run_fixture.h"

using file_set = std::map<std::string, std::string>;  // name -> bytes

struct damage_case {
    std::string name;
    file_set files;
    std::vector<std::string> texts;  // what the error stream must hold; none: nothing is refused
};

inline std::string flip_bit(std::string bytes, size_t bit)
{
    bytes.at(bit / 8) = static_cast<char>(bytes.at(bit / 8) ^ (1 << (bit % 8)));
    return bytes;
}

inline std::string random_bytes(size_t size, std::mt19937_64& random)
{
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

inline std::vector<std::string> folder_files(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    while (dirent* entry = dir ? readdir(dir) : nullptr)
        if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    if (dir) closedir(dir);
    return names;
}

// The start of the line that refuses the current file of a stage.
inline std::string refusal(const std::string& name, const std::string& reason)
{
    return "The checkpoint " + name + " appears to be corrupt: " + reason;
}
const char* const checksum_wrong = "its checksum does not match its content";

class DamagedCheckpoints : public WholeRun {
protected:
    // The damaged files are made from the stage 1 files a finished run keeps.
    void SetUp() override
    {
        WholeRun::SetUp();
        keep_stage1_files();
    }

protected:
    int p = 0;
    std::string factor;
    std::string work_line;
    std::vector<std::string> args;
    std::string reference_line;
    int reference_status = 0;
    std::mt19937_64 random{test_seed()};

    size_t residue_words() const { return (size_t(p) + 31) / 32; }
    size_t record_size() const { return (residue_words() + 25) * 4; }
    std::string name(const char* format) const
    {
        char text[64];
        std::snprintf(text, sizeof text, format, p);
        return text;
    }

    std::string flip_trailer_bit(const std::string& bytes, int field, int bit) const
    {
        return flip_bit(bytes, (residue_words() + field) * 32 + bit);
    }
    // An older writer's file: the record alone, no checksum words.
    std::string older(const std::string& bytes) const { return bytes.substr(0, record_size()); }
    std::string with_field(const std::string& bytes, int field, int32_t value) const
    {
        std::string changed = older(bytes);
        for (int b = 0; b < 4; b++)
            changed[(residue_words() + field) * 4 + b] = static_cast<char>(static_cast<uint32_t>(value) >> (8 * b));
        return changed;
    }
    int32_t field_of(const std::string& bytes, int field) const
    {
        return static_cast<int32_t>(file_word(bytes, residue_words() + field));
    }

    // Bits of the residue whose flip changes its Jacobi symbol (GMP's), so that the check of
    // an older file, which has no checksum, can see it.
    std::vector<size_t> symbol_changing_bits(const std::string& bytes, int count)
    {
        mpz_t x, modulus;
        mpz_inits(x, modulus, nullptr);
        mpz_setbit(modulus, p);
        mpz_sub_ui(modulus, modulus, 1);
        const checkpoint_file file = parse_checkpoint_bytes(bytes, p);
        mpz_import(x, residue_words(), -1, sizeof(uint32_t), 0, 0, file.words.data());
        const int symbol = mpz_jacobi(x, modulus);
        std::vector<size_t> bits;
        while (int(bits.size()) < count) {
            const size_t bit = random() % p;
            mpz_combit(x, bit);
            if (mpz_jacobi(x, modulus) != symbol) bits.push_back(bit);
            mpz_combit(x, bit);
        }
        mpz_clears(x, modulus, nullptr);
        return bits;
    }

    // Exactly these checkpoint files, the work line and no results.
    void place_files(const file_set& files)
    {
        for (const char* format : {"c%ds1", "t%ds1", "c%ds2", "t%ds2"})
            std::remove((folder + "/" + name(format)).c_str());
        std::remove((folder + "/results.txt").c_str());
        for (const auto& f : files) write_text_file(folder + "/" + f.first, f.second);
        write_text_file(folder + "/worktodo.txt", work_line + "\n");
    }
    program_result run_with(const file_set& files, const std::vector<std::string>& run_args_list)
    {
        place_files(files);
        return run_args(run_args_list);
    }

    // The undamaged run of exponent p_ that finds factor_: its result line is the one every
    // case must end in.
    void run_reference(int p_, const char* factor_, const std::string& line,
                       const std::vector<std::string>& reference_args)
    {
        p = p_;
        factor = factor_;
        work_line = line;
        program_result r = run_with({}, reference_args);
        reference_line = file("results.txt");
        reference_status = r.exit_status;
        ASSERT_EQ(reference_line.find("M" + std::to_string(p) + " has a factor: " + factor + " "), 0u)
            << r.out << r.err;
        ASSERT_EQ(std::count(reference_line.begin(), reference_line.end(), '\n'), 1);
        // The factor from GMP: 2^p = 1 modulo it.
        mpz_t f, power;
        mpz_init_set_str(f, factor.c_str(), 10);
        mpz_init_set_ui(power, 2);
        mpz_powm_ui(power, power, p, f);
        EXPECT_EQ(mpz_cmp_ui(power, 1), 0);
        mpz_clears(f, power, nullptr);
    }

    void run_table(const char* table, const std::vector<damage_case>& cases)
    {
        int refused = 0, right = 0, expected_refusals = 0;
        for (const damage_case& c : cases) {
            SCOPED_TRACE(c.name);
            const program_result r = run_with(c.files, args);
            const std::string results = file("results.txt");
            const bool work_line_gone = file("worktodo.txt").find(work_line) == std::string::npos;
            EXPECT_EQ(r.killed_by, 0) << r.err;
            EXPECT_FALSE(r.timed_out);
            EXPECT_EQ(r.exit_status, reference_status) << r.out << r.err;
            EXPECT_EQ(results, reference_line) << r.out << r.err;
            EXPECT_TRUE(work_line_gone);
            if (c.texts.empty()) {
                EXPECT_EQ(r.err.find("appears to be corrupt"), std::string::npos) << r.err;
            } else {
                expected_refusals++;
                bool said = true;
                for (const std::string& text : c.texts) {
                    const bool found = r.err.find(text) != std::string::npos;
                    EXPECT_TRUE(found) << "expected \"" << text << "\" in\n" << r.err;
                    said = said && found;
                }
                refused += said;
            }
            right += r.killed_by == 0 && !r.timed_out && r.exit_status == reference_status &&
                     results == reference_line && work_line_gone;
        }
        std::printf("%s: %zu cases, %d of %d damaged ones refused with their message, %d with the right result line\n",
                    table, cases.size(), refused, expected_refusals, right);
    }
};
