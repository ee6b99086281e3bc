/*
 * Checks the text shown for a player's location: accent folding, the country table, the choice
 * between city, country and default text, and the label size for a given length. Most tests walk a
 * table of inputs and expected results. getLocationText also writes a marker into the box it is
 * given, so it needs a box that can be changed, and repeated calls on one box affect each other.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "online/accents.h"
#include "online/country_codes.h"
#include "online/location_text.h"
#include "scenes/retry_rules.h"

namespace quillow {
namespace {

using nlohmann::json;

// Folding goes by a fixed table that is not symmetrical: both ş and ș fold, but of their capitals
// only Ş does. Letters are judged one by one, so "Łódź" loses the accent on ó and keeps Ł and ź.
TEST(StripAccents, FoldsTheTableAndLeavesEverythingElse) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        // Every folded letter, grouped by its plain letter.
        {"àáâãäăåā ç èéêë ìíîï ñ òóôõö ț şș ùúûü ýÿ ž", "aaaaaaaa c eeee iiii n ooooo t ss uuuu yy z"},
        {"ÀÁÂÃÄĂÅĀ Ç ÈÉÊË ÌÍÎÏ Ñ ÒÓÔÕÖ Ț Ş ÙÚÛÜ ÝŸ Ž", "AAAAAAAA C EEEE IIII N OOOOO T S UUUU YY Z"},
        {"São Tomé", "Sao Tome"},
        {"Brașov", "Brasov"},
        {"Zürich", "Zurich"},
        {"Besançon", "Besancon"},
        // Not in the table: copied unchanged.
        {"Tromsø", "Tromsø"},
        {"Æbeltoft", "Æbeltoft"},
        {"Straße", "Straße"},
        {"Łódź", "Łodź"},
        {"ţ Ţ Ș", "ţ Ţ Ș"},
        {"東京", "東京"},
        {"Lyon", "Lyon"},
        {"", ""},
        // Bytes that start no character are dropped.
        {"\x80\xBFLima", "Lima"},
        {"Li\xC0\x80ma", "Lima"},
        {"Li\xFFma\xF5", "Lima"},
        {"S\xC3", "S\xC3"},  // a cut-off character is still a character, just not a folded one
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(stripAccents(in), out) << in;
}

TEST(CountryCodes, TheEditionWithANAndCS) {
    EXPECT_EQ(countryCodes.size(), 236u);
    std::set<std::string_view> codes;
    // Starts empty, which sorts before every code, so the first row passes the order check too.
    std::string_view previous;
    for (const auto& row : countryCodes) {
        EXPECT_EQ(row.code.size(), 2u);
        // Strictly ascending order also rules out duplicate codes.
        EXPECT_LT(previous, row.code) << "not sorted";
        previous = row.code;
        codes.insert(row.code);
    }
    for (const char* present : {"AN", "CS", "FR", "TL", "US"}) EXPECT_TRUE(codes.count(present)) << present;
    for (const char* absent : {"AX", "ME", "RS", "SS", "VA", "VE", "ZM"}) EXPECT_FALSE(codes.count(absent)) << absent;

    EXPECT_EQ(countryName("AN"), "NETHERLANDS ANTILLES");
    EXPECT_EQ(countryName("CS"), "SERBIA AND MONTENEGRO");
    EXPECT_EQ(countryName("CI"), "CÔTE D'IVOIRE");
    EXPECT_EQ(countryName("RE"), "RÉUNION");
    // The lookup is case-sensitive, and a miss gives an empty result, not an empty name.
    EXPECT_FALSE(countryName("fr"));
    EXPECT_FALSE(countryName(""));
}

// The noCity flag decides how myLocation is read. When true it is a country code, shown by name
// or, if the table lacks it, as it stands; when false it is shown unchanged. If either key is
// missing, or the location is not a string, the default text appears.
TEST(LocationText, CityCountryCodeOrNone) {
    const std::vector<std::pair<json, std::string>> cases = {
        {{{"noCity", true}, {"myLocation", "FR"}}, "FRANCE"},
        {{{"noCity", true}, {"myLocation", "VE"}}, "VE"},
        {{{"noCity", true}, {"myLocation", "RS"}}, "RS"},
        {{{"noCity", false}, {"myLocation", "Sao Paulo"}}, "Sao Paulo"},
        {{{"noCity", false}, {"myLocation", "FR"}}, "FR"},  // a city that looks like a code
        {json::object(), "Your city top"},
        {{{"noCity", true}}, "Your city top"},
        {{{"myLocation", "Lyon"}}, "Your city top"},
        {{{"noCity", true}, {"myLocation", 33}}, "Your city top"},
    };
    for (const auto& [box, text] : cases) {
        // The call writes to its box and the table is const, so each case works on a copy.
        json b = box;
        EXPECT_EQ(getLocationText(b), text) << box.dump();
    }
}

// The marker is true after the first call only; the second turns it false and later calls leave it
// so.
TEST(LocationText, AdvancesTheFirstVisitMarker) {
    json box = json::object();
    getLocationText(box);
    EXPECT_EQ(box["firstScreenEntry"], true);
    getLocationText(box);
    EXPECT_EQ(box["firstScreenEntry"], false);
    getLocationText(box);
    EXPECT_EQ(box["firstScreenEntry"], false);
}

// The lengths sit on both sides of each step, such as 10 and 11 bytes for the change from 60 to
// 50.
TEST(LocationText, LabelSizeByByteLength) {
    const std::vector<std::pair<size_t, int>> cases = {
        {0, 60},  {10, 60}, {11, 50}, {15, 50}, {16, 40}, {20, 40},
        {21, 35}, {25, 35}, {26, 30}, {35, 30}, {36, 24}, {80, 24},
    };
    for (const auto& [bytes, size] : cases) EXPECT_EQ(locationLabelSize(std::string(bytes, 'x')), size) << bytes;
    // Bytes, not letters: six two-byte letters are twelve bytes.
    EXPECT_EQ(locationLabelSize("ÉÉÉÉÉÉ"), 50);
}

}  // namespace
}  // namespace quillow
