#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace engine {

// Standard Base64 (RFC 4648, section 4): the "+/" alphabet with "=" padding.
std::string base64Encode(std::string_view bytes);
// Strict decoding: none for a length that is not a multiple of 4, a character outside the
// alphabet, or padding anywhere but at the end.
std::optional<std::string> base64Decode(std::string_view text);

// Percent-encoding for a query-string key or value: everything except the unreserved characters
// (letters, digits, "-", ".", "_", "~") becomes %XX, so that a value can never add pairs of its own.
std::string urlEscape(std::string_view text);
// The inverse; "+" is read as a blank. None for a broken %XX sequence.
std::optional<std::string> urlUnescape(std::string_view text);

}  // namespace engine
