/*
 * Answers which listed city lies closest to a latitude and longitude, first loading the list from
 * a JSON file. Loading drops unusable entries, gives numbered districts their city's name and
 * hands the rest to the constructor, which turns each city into a point on the unit sphere and
 * orders cities, points and split axes as one tree without child pointers. A lookup converts the
 * position the same way, walks that tree and turns the winning chord into kilometres. The request
 * handler checks the body before it consults the table, and reports a city only within the radius
 * limit.
 */
#include "server/nearest_city.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <set>
#include <sstream>
#include <stdexcept>

namespace quillow::server {
namespace {

using json = nlohmann::json;
constexpr double kEarthRadiusKm = 6371.0088;  // the mean radius

std::array<double, 3> onSphere(double latitude, double longitude) {
    const double lat = latitude * std::numbers::pi / 180, lng = longitude * std::numbers::pi / 180;
    return {std::cos(lat) * std::cos(lng), std::cos(lat) * std::sin(lng), std::sin(lat)};
}

// The root is left out because squares sort the same way as the distances themselves.
double squared(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    const double x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
    return x * x + y * y + z * z;
}

// The great-circle distance of a straight-line one between two points of the unit sphere.
double surfaceKm(double chordSquared) {
    // A chord c spans the angle 2 * asin(c / 2). Opposite points have a squared chord of 4, which
    // gives asin(1) and about 20015 km, half the circumference. The min keeps a rounding excess
    // from passing asin a value above 1, which would yield NaN.
    return 2 * kEarthRadiusKm * std::asin(std::min(1.0, std::sqrt(chordSquared) / 2));
}

std::optional<double> coordinate(const json& value) {
    if (value.is_number()) return value.get<double>();
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    double out = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // The whole text has to be a number: "45.7N" stops before the end and gives nothing, as does
    // an empty string.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return out;
}

// from_chars also accepts "inf" and "nan", so finiteness is checked here as well as the range.
// Both ends are allowed.
bool inRange(double value, double limit) { return std::isfinite(value) && value >= -limit && value <= limit; }

// GeoNames lists the districts of some cities as places of their own ("Lyon 05", "Paris 15
// Vaugirard"). A player there lives in the city, and its leaderboard is the city's: such a
// district takes the name of the city it is numbered in, when the country has a city of that name.
void nameSectionsByTheirCity(std::vector<City>& cities) {
    // Filled before any renaming, so the result does not depend on the order of the list. The
    // country is part of the key, so a namesake abroad does not count.
    std::set<std::pair<std::string, std::string>> names;
    for (auto& c : cities) names.emplace(c.country, c.name);
    for (auto& c : cities) {
        auto space = c.name.find(' ');
        while (space != std::string::npos) {
            // In "Paris 15 Vaugirard" the space is at 5 and the first non-digit at 8, so count is
            // 8 - 5 - 1 = 2 and the name is cut to "Paris". Without a city called "Paris" in that
            // country, the search goes on at the next space.
            const auto digits = c.name.find_first_not_of("0123456789", space + 1);
            const auto count = (digits == std::string::npos ? c.name.size() : digits) - space - 1;
            if (count >= 1 && count <= 2 && (digits == std::string::npos || c.name[digits] == ' ') &&
                names.count({c.country, c.name.substr(0, space)})) {
                c.name.resize(space);
                break;
            }
            space = c.name.find(' ', space + 1);
        }
    }
}

ApiResponse refusal(int status, int code, const std::string& text) { return Api::error(status, code, text); }

}  // namespace

CityTable::CityTable(std::vector<City> cities) : cities_(std::move(cities)) {
    points_.reserve(cities_.size());
    for (auto& c : cities_) points_.push_back(onSphere(c.latitude, c.longitude));
    // Stays 0 for leaves, whose axis is not read: search returns before it gets there.
    axis_.assign(cities_.size(), 0);
    build(0, cities_.size());
}

CityTable CityTable::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the city table " + path);
    // With exceptions turned off, malformed text comes back as a discarded value, which the next
    // check turns into an error naming the path.
    json all = json::parse(in, nullptr, false);
    if (all.is_discarded() || !all.is_array()) throw std::runtime_error(path + " is no JSON array of cities");
    std::vector<City> cities;
    cities.reserve(all.size());
    for (auto& entry : all) {
        // An unusable entry is skipped and does not fail the load; only a list with nothing left
        // does.
        if (!entry.is_object()) continue;
        auto name = entry.find("name"), country = entry.find("country"), lat = entry.find("lat"),
             lng = entry.find("lng");
        if (name == entry.end() || country == entry.end() || lat == entry.end() || lng == entry.end()) continue;
        if (!name->is_string() || !country->is_string() || name->get_ref<const std::string&>().empty()) continue;
        auto latitude = coordinate(*lat), longitude = coordinate(*lng);
        if (!latitude || !longitude || !inRange(*latitude, 90) || !inRange(*longitude, 180)) continue;
        cities.push_back({name->get<std::string>(), country->get<std::string>(), *latitude, *longitude});
    }
    if (cities.empty()) throw std::runtime_error(path + " holds no city");
    nameSectionsByTheirCity(cities);
    return CityTable(std::move(cities));
}

// Each range [lo, hi) becomes a node at its median, split along the axis in which the range spreads
// most; the halves on either side are its subtrees.
void CityTable::build(std::size_t lo, std::size_t hi) {
    // Also covers the empty range, so points_[lo] below exists.
    if (hi - lo <= 1) return;
    Point low = points_[lo], high = points_[lo];
    for (std::size_t i = lo; i < hi; ++i)
        for (std::size_t a = 0; a < 3; ++a) {
            low[a] = std::min(low[a], points_[i][a]);
            high[a] = std::max(high[a], points_[i][a]);
        }
    unsigned char axis = 0;
    for (unsigned char a = 1; a < 3; ++a)
        if (high[a] - low[a] > high[axis] - low[axis]) axis = a;
    // search computes the same midpoint, as that is how it finds the nodes; change both together.
    // For [0, 5) the node is 2 with halves [0, 2) and [3, 5); for two elements the right half is
    // empty.
    const std::size_t mid = lo + (hi - lo) / 2;
    // Points and cities move together: sort an index range, then apply it.
    std::vector<std::size_t> order(hi - lo);
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = lo + i;
    // A full sort is not needed: it is enough that nothing before the median is greater on the
    // axis and nothing after it is smaller.
    std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(mid - lo), order.end(),
                     [&](std::size_t a, std::size_t b) { return points_[a][axis] < points_[b][axis]; });
    // The new order is gathered in scratch vectors, since writing straight into the range would
    // overwrite elements still to be read.
    std::vector<City> cities;
    std::vector<Point> points;
    cities.reserve(order.size());
    points.reserve(order.size());
    for (auto i : order) {
        cities.push_back(std::move(cities_[i]));
        points.push_back(points_[i]);
    }
    std::move(cities.begin(), cities.end(), cities_.begin() + static_cast<std::ptrdiff_t>(lo));
    std::copy(points.begin(), points.end(), points_.begin() + static_cast<std::ptrdiff_t>(lo));
    axis_[mid] = axis;
    build(lo, mid);
    build(mid + 1, hi);
}

void CityTable::search(std::size_t lo, std::size_t hi, const Point& q, std::size_t& best, double& bestDistance) const {
    if (lo >= hi) return;
    const std::size_t mid = lo + (hi - lo) / 2;
    const double d = squared(q, points_[mid]);
    if (d < bestDistance) {
        bestDistance = d;
        best = mid;
    }
    if (hi - lo == 1) return;
    // The gap along one axis is never more than the full distance, so its square is a lower bound
    // for the far side. With a gap of 0.3 and a best of 0.05, 0.09 rules that side out.
    const double offset = q[axis_[mid]] - points_[mid][axis_[mid]];
    // The side of the split the query is on first; the other only when the split is nearer than the
    // best so far.
    if (offset < 0) {
        search(lo, mid, q, best, bestDistance);
        if (offset * offset < bestDistance) search(mid + 1, hi, q, best, bestDistance);
    } else {
        search(mid + 1, hi, q, best, bestDistance);
        if (offset * offset < bestDistance) search(lo, mid, q, best, bestDistance);
    }
}

NearestCity CityTable::nearest(double latitude, double longitude) const {
    if (cities_.empty()) return {};
    std::size_t best = 0;
    double bestDistance = 5;  // more than the largest squared chord, 4
    search(0, cities_.size(), onSphere(latitude, longitude), best, bestDistance);
    // The pointer refers into this table's own vector, so it must not outlive the table.
    return {&cities_[best], surfaceKm(bestDistance)};
}

ApiResponse nearestCityAnswer(const CityTable* table, const std::string& body, int maxJsonDepth) {
    if (body.find('\0') != std::string::npos) return refusal(400, error_code::invalidJson, "Invalid JSON");
    // Measured before parsing, so a body nested too deeply does not reach the parser.
    if (jsonDepth(body, maxJsonDepth + 1) > maxJsonDepth)
        return refusal(400, error_code::invalidJson, "JSON nested too deeply");
    json request = json::parse(body, nullptr, false);
    if (request.is_discarded() || !request.is_object())
        return refusal(400, error_code::invalidJson, "JSON body must be an object");
    for (auto& [key, value] : request.items())
        if (key != "latitude" && key != "longitude") return refusal(200, error_code::invalidField, "Unknown field");
    // Numbers only, in range: a position sent as text or off the globe is the client's fault.
    auto number = [&](const char* key, double limit, std::string& problem) -> double {
        auto it = request.find(key);
        if (it == request.end()) {
            problem = std::string("Missing field: ") + key;
            return 0;
        }
        if (!it->is_number() || !inRange(it->get<double>(), limit)) {
            std::ostringstream text;
            text << "Invalid field: " << key << " (a number from " << -limit << " to " << limit << ")";
            problem = text.str();
            return 0;
        }
        return it->get<double>();
    };
    // Tells failure apart from a valid coordinate of 0, which the lambda also returns on error.
    std::string problem;
    const double latitude = number("latitude", 90, problem);
    if (!problem.empty()) return refusal(200, error_code::invalidField, problem);
    const double longitude = number("longitude", 180, problem);
    if (!problem.empty()) return refusal(200, error_code::invalidField, problem);
    // Comes after validation, so a faulty request gets the same refusal with or without a table.
    if (!table) return refusal(501, error_code::internal, "This server has no city table");

    const NearestCity found = table->nearest(latitude, longitude);
    // Stands when no city is found or the nearest is too far. The limit is applied to the
    // unrounded distance: 100.04 km gets no city, though it would round to 100. A reported 12.34
    // becomes 12.3.
    json result = {{"city", nullptr}};
    if (found.city && found.distanceKm <= kCityRadiusKm)
        result = {{"city", found.city->name},
                  {"country", found.city->country},
                  {"latitude", found.city->latitude},
                  {"longitude", found.city->longitude},
                  {"distanceKm", std::round(found.distanceKm * 10) / 10}};
    ApiResponse answer;
    answer.body = json{{"result", result}}.dump();
    return answer;
}

}  // namespace quillow::server
