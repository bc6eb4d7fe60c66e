// The JSON results file read back with a JSON parser that owes nothing to the program.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

// Objects in the order their keys were written.
using json_object = nlohmann::ordered_json;

// One object per line; a line that does not parse fails the test.
inline std::vector<json_object> parse_json_lines(const std::string& text)
{
    std::vector<json_object> objects;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        json_object object = json_object::parse(line, nullptr, false);
        EXPECT_FALSE(object.is_discarded()) << "not JSON: " << line;
        EXPECT_TRUE(object.is_object()) << line;
        objects.push_back(object);
    }
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "the last line is not ended";
    return objects;
}

inline std::vector<std::string> keys_of(const json_object& object)
{
    std::vector<std::string> keys;
    for (auto item = object.begin(); item != object.end(); ++item) keys.push_back(item.key());
    return keys;
}

// "YYYY-MM-DD hh:mm:ss UTC" within a minute before now.
inline void expect_recent_utc_timestamp(const json_object& object)
{
    ASSERT_TRUE(object["timestamp"].is_string());
    const std::string stamp = object["timestamp"];
    std::tm utc = {};
    char zone[4] = {};
    ASSERT_EQ(stamp.size(), 23u) << stamp;
    ASSERT_EQ(std::sscanf(stamp.c_str(), "%4d-%2d-%2d %2d:%2d:%2d %3s", &utc.tm_year, &utc.tm_mon, &utc.tm_mday,
                          &utc.tm_hour, &utc.tm_min, &utc.tm_sec, zone),
              7)
        << stamp;
    EXPECT_STREQ(zone, "UTC");
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    const double age = std::difftime(std::time(nullptr), timegm(&utc));
    EXPECT_GE(age, 0) << stamp;
    EXPECT_LT(age, 60) << stamp;
}
