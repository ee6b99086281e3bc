#pragma once
// Country of a client address, from the GeoIP country databases.
#include <mutex>
#include <string>

typedef struct GeoIPTag GeoIP;

namespace quillow::server {

class CountryLookup {
public:
    CountryLookup(const std::string& v4Path, const std::string& v6Path, std::string defaultCountry);
    ~CountryLookup();
    CountryLookup(const CountryLookup&) = delete;
    CountryLookup& operator=(const CountryLookup&) = delete;

    // Two capital letters. Loopback, private, link-local and unknown addresses give the default.
    std::string country(const std::string& address);
    bool available() const { return v4_ != nullptr; }

private:
    std::mutex mutex_;
    GeoIP* v4_ = nullptr;
    GeoIP* v6_ = nullptr;
    std::string default_;
};

// True for addresses that can never be located: loopback, private, link-local, carrier NAT, unspecified.
bool isLocalAddress(const std::string& address);

}  // namespace quillow::server
