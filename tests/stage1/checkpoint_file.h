// A checkpoint file as the tests read and make it, from its layout: W = ceil(p/32) residue
// words, the 25-word trailer, then the marker "TvCk" and the CRC-32 of the bytes before it.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

struct checkpoint_file {
    std::vector<uint32_t> words;
    std::vector<int32_t> trailer;
    bool checksummed = false;
};

constexpr uint32_t test_checksum_marker = 0x6b437654;

inline uint32_t file_word(const std::string& bytes, size_t k)
{
    uint32_t v = 0;
    for (int b = 3; b >= 0; b--) v = v << 8 | static_cast<unsigned char>(bytes[4 * k + b]);
    return v;
}

inline uint32_t crc_of(const std::string& bytes)
{
    return static_cast<uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Empty words and trailer unless the file holds one record of p, with a right checksum
// when it carries one.
inline checkpoint_file parse_checkpoint_bytes(const std::string& bytes, int p)
{
    checkpoint_file file;
    const size_t words = (size_t(p) + 31) / 32, record = (words + 25) * 4;
    if (bytes.size() == record + 8) {
        if (file_word(bytes, words + 25) != test_checksum_marker ||
            file_word(bytes, words + 26) != crc_of(bytes.substr(0, record + 4)))
            return file;
        file.checksummed = true;
    } else if (bytes.size() != record) {
        return file;
    }
    for (size_t k = 0; k < words + 25; k++) {
        if (k < words)
            file.words.push_back(file_word(bytes, k));
        else
            file.trailer.push_back(static_cast<int32_t>(file_word(bytes, k)));
    }
    return file;
}

inline checkpoint_file read_checkpoint_file(const std::string& path, int p)
{
    return parse_checkpoint_bytes(read_text_file(path), p);
}

inline void put_word(std::string& bytes, uint32_t v)
{
    for (int b = 0; b < 4; b++) bytes.push_back(static_cast<char>(v >> (8 * b)));
}

// The bytes of a file holding `words` and `trailer`, with the checksum words or without
// them (as an older writer left files).
inline std::string checkpoint_bytes(const std::vector<uint32_t>& words, const std::vector<int32_t>& trailer,
                                    bool checksummed)
{
    std::string bytes;
    for (uint32_t w : words) put_word(bytes, w);
    for (int32_t t : trailer) put_word(bytes, static_cast<uint32_t>(t));
    if (checksummed) {
        put_word(bytes, test_checksum_marker);
        put_word(bytes, crc_of(bytes));
    }
    return bytes;
}
