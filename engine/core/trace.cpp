/*
 * Turns game events into JSON Lines and passes them to up to three outlets: observers, a file and
 * a list in memory. Field values come in from C++ types through the header's constructors or from
 * JSON through the one here, and toJson() is the way back out. emit() builds the field object
 * once, shows it to the observers, then adds the time and the event name and writes the line. With
 * no outlet on, it returns before building anything.
 */
#include "engine/core/trace.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "engine/core/clock.h"

namespace engine {

TraceValue::TraceValue(const std::vector<std::string>& list) : kind_(Kind::List) {
    list_.reserve(list.size());
    for (const auto& s : list) list_.emplace_back(s);
}

TraceValue::TraceValue(const nlohmann::json& j) {
    switch (j.type()) {
        case nlohmann::json::value_t::boolean:
            kind_ = Kind::Bool, int_ = j.get<bool>();
            break;
        case nlohmann::json::value_t::number_integer:
            kind_ = Kind::Int, int_ = j.get<int64_t>();
            break;
        case nlohmann::json::value_t::number_unsigned:
            // Kept bit for bit in the signed int_, and unsignedInteger() casts it back: 2^64 - 1
            // is held as -1 but still written as 18446744073709551615.
            kind_ = Kind::Unsigned, int_ = static_cast<int64_t>(j.get<uint64_t>());
            break;
        case nlohmann::json::value_t::number_float:
            kind_ = Kind::Number, number_ = j.get<double>();
            break;
        case nlohmann::json::value_t::string:
            kind_ = Kind::Text, text_ = j.get<std::string>();
            break;
        case nlohmann::json::value_t::array:
            kind_ = Kind::List;
            for (const auto& v : j) list_.emplace_back(v);
            break;
        default:  // null; objects never go into a trace field
            break;
    }
}

namespace {

nlohmann::json toJson(const TraceValue& v) {
    switch (v.kind()) {
        case TraceValue::Kind::Null:
            return nullptr;
        case TraceValue::Kind::Bool:
            return v.boolean();
        case TraceValue::Kind::Int:
            return v.integer();
        case TraceValue::Kind::Unsigned:
            return v.unsignedInteger();
        case TraceValue::Kind::Number:
            return v.number();
        case TraceValue::Kind::Text:
            return v.text();
        case TraceValue::Kind::List: {
            nlohmann::json a = nlohmann::json::array();
            for (const auto& e : v.list()) a.push_back(toJson(e));
            return a;
        }
    }
    return nullptr;
}

}  // namespace

Trace::Trace(const Clock& clock) : clock_(clock) {}

Trace::~Trace() {
    if (file_) std::fclose(file_);
}

bool Trace::open(const std::string& path) {
    // Opened before the old file is closed, so a failed open leaves the current trace running.
    // Mode "w" empties a file already at that path.
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    if (file_) std::fclose(file_);
    file_ = f;
    return true;
}

void Trace::close() {
    // Observers stay registered and lines_ keeps what it has; clearMemory() is what drops the
    // lines.
    if (file_) std::fclose(file_);
    file_ = nullptr;
    memory_ = false;
}

void Trace::clearMemory() { lines_.clear(); }

int Trace::addObserver(Observer fn) {
    // Ids count up from 1 and are not handed out again after a removal, so an old id cannot hit a
    // newer observer.
    observers_.emplace_back(nextObserver_, std::move(fn));
    return nextObserver_++;
}

void Trace::removeObserver(int id) {
    std::erase_if(observers_, [id](const auto& o) { return o.first == id; });
}

void Trace::emit(const std::string& event, const TraceFields& fields) {
    if (observers_.empty() && !file_ && !memory_) return;
    nlohmann::json object = nlohmann::json::object();
    for (const auto& f : fields) object.emplace(f.key, toJson(f.value));  // the first of a key counts
    if (!observers_.empty()) {
        const auto observers = observers_;  // an observer may remove itself
        // Since the loop runs over the copy, an observer removed by an earlier one still gets this
        // event, and one added meanwhile starts with the next.
        for (const auto& [id, fn] : observers) fn(event, object);
    }
    if (!file_ && !memory_) return;
    // A clock value of 16.666667 ms becomes 16666.667, rounds to 16667 and is written as 16.667.
    nlohmann::json line = nlohmann::json::object();
    // Frame times are sums of 1000/60; rounding to the microsecond keeps the lines readable.
    line["t"] = std::round(clock_.now() * 1000.0) / 1000.0;
    line["event"] = event;
    // Runs after "t" and "event" are set, so a field with one of those names replaces that value.
    // The observers are done with the object by now, so its values can be moved out.
    for (auto& [k, v] : object.items()) line[k] = std::move(v);
    // The replace handler puts U+FFFD in place of bytes that are not valid UTF-8, where the
    // default handler would throw.
    if (file_) {
        // One line at a time and flushed, so a trace survives a crash up to its last event.
        const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        std::fputs(text.c_str(), file_);
        std::fflush(file_);
    }
    if (memory_) lines_.push_back(std::move(line));
}

}  // namespace engine
