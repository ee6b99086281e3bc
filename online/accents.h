#pragma once
#include <string>
#include <string_view>

namespace quillow {

// Folds the accented letters of city names to plain letters ("São Tomé" -> "Sao Tome") so that
// every device stores and compares the same place name. The text is read as UTF-8 characters
// (a lead byte with every continuation byte after it); bytes that start no character are dropped,
// and characters outside the folding table are copied unchanged.
std::string stripAccents(std::string_view text);

}  // namespace quillow
