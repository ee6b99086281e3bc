/*
 * Maps a client address to a two-letter country code, with a fixed default for whatever cannot be
 * located. country() first sorts out local addresses, then reduces an IPv4-mapped address to plain
 * IPv4 so that it reaches the right database. A database that could not be opened is a null
 * handle, and lookups in it end in the default as well.
 */
#include "server/geo.h"

#include <GeoIP.h>

#include <boost/asio/ip/address.hpp>
#include <cctype>
#include <filesystem>

namespace quillow::server {
namespace {

GeoIP* openDatabase(const std::string& path) {
    if (path.empty() || !std::filesystem::exists(path)) return nullptr;
    // Loaded into memory: lookups never touch the disk and the file may be replaced while we run.
    GeoIP* db = GeoIP_open(path.c_str(), GEOIP_MEMORY_CACHE | GEOIP_SILENCE);
    if (db) GeoIP_set_charset(db, GEOIP_CHARSET_UTF8);
    return db;
}

// Accepts null, which is what an address without a match gives. "EU" and "AP" are refused because
// they name regions, not countries.
bool isCountryCode(const char* code) {
    // The databases also hold pseudo-codes such as "A1" (anonymous proxy) and "--".
    return code && std::isupper(static_cast<unsigned char>(code[0])) &&
           std::isupper(static_cast<unsigned char>(code[1])) && code[2] == '\0' && std::string(code) != "EU" &&
           std::string(code) != "AP";
}

bool isLocalV4(const boost::asio::ip::address_v4& a) {
    auto b = a.to_bytes();
    // The masks pick out ranges inside a byte: 172.16 to 172.31 (20 & 0xf0 is 16) and 100.64 to
    // 100.127 (100 & 0xc0 is 64).
    return a.is_loopback() || a.is_unspecified() || b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) ||
           (b[0] == 192 && b[1] == 168) || (b[0] == 169 && b[1] == 254) || (b[0] == 100 && (b[1] & 0xc0) == 64);
}

}  // namespace

bool isLocalAddress(const std::string& text) {
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address(text, ec);
    // Text that is no address counts as local.
    if (ec) return true;
    if (address.is_v4()) return isLocalV4(address.to_v4());
    auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) return isLocalV4(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6));
    auto b = v6.to_bytes();
    // The mask covers both fc and fd, the unique local range fc00::/7.
    return v6.is_loopback() || v6.is_unspecified() || v6.is_link_local() || (b[0] & 0xfe) == 0xfc;
}

CountryLookup::CountryLookup(const std::string& v4Path, const std::string& v6Path, std::string defaultCountry)
    : v4_(openDatabase(v4Path)), v6_(openDatabase(v6Path)), default_(std::move(defaultCountry)) {}

CountryLookup::~CountryLookup() {
    if (v4_) GeoIP_delete(v4_);
    if (v6_) GeoIP_delete(v6_);
}

std::string CountryLookup::country(const std::string& text) {
    if (isLocalAddress(text)) return default_;
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address(text, ec);
    if (ec) return default_;
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    // Held until the code has been copied into the result, so lookups on the shared handles run
    // one at a time.
    std::lock_guard lock(mutex_);
    const char* code = nullptr;
    if (address.is_v4() && v4_)
        code = GeoIP_country_code_by_addr(v4_, address.to_string().c_str());
    else if (address.is_v6() && v6_)
        code = GeoIP_country_code_by_addr_v6(v6_, address.to_string().c_str());
    return isCountryCode(code) ? std::string(code) : default_;
}

}  // namespace quillow::server
