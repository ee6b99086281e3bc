#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <nlohmann/json_fwd.hpp>  // the lines read back and the observers' view: declared only
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace engine {

class Clock;

// One field's value in a trace event: null, a bool, a whole number, a number, a text or a list
// of values. Written as the JSON value of the same kind.
class TraceValue {
public:
    enum class Kind { Null, Bool, Int, Unsigned, Number, Text, List };
    TraceValue(std::nullptr_t = nullptr) {}
    TraceValue(bool b) : kind_(Kind::Bool), int_(b) {}
    template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    TraceValue(T v) : kind_(std::is_signed_v<T> ? Kind::Int : Kind::Unsigned), int_(static_cast<int64_t>(v)) {}
    template <class T, std::enable_if_t<std::is_floating_point_v<T>, int> = 0>
    TraceValue(T v) : kind_(Kind::Number), number_(static_cast<double>(v)) {}
    TraceValue(const char* s) : kind_(Kind::Text), text_(s) {}
    TraceValue(std::string s) : kind_(Kind::Text), text_(std::move(s)) {}
    TraceValue(std::initializer_list<TraceValue> list) : kind_(Kind::List), list_(list) {}
    TraceValue(const std::vector<std::string>& list);
    // A value kept as JSON (the profile's), taken over as it is.
    TraceValue(const nlohmann::json& j);

    Kind kind() const { return kind_; }
    bool boolean() const { return int_ != 0; }
    int64_t integer() const { return int_; }
    uint64_t unsignedInteger() const { return static_cast<uint64_t>(int_); }
    double number() const { return number_; }
    const std::string& text() const { return text_; }
    const std::vector<TraceValue>& list() const { return list_; }

private:
    Kind kind_ = Kind::Null;
    int64_t int_ = 0;
    double number_ = 0;
    std::string text_;
    std::vector<TraceValue> list_;
};

struct TraceField {
    std::string key;
    TraceValue value;
};
using TraceFields = std::vector<TraceField>;

// Trace of game events as JSON Lines: {"t": <game ms>, "event": <name>, ...fields}.
// Disabled (no file) unless a path is given; tests can also read the lines back from memory.
class Trace {
public:
    explicit Trace(const Clock& clock);
    ~Trace();
    bool open(const std::string& path);  // false when the file cannot be created
    void keepInMemory(bool on) { memory_ = on; }
    void emit(const std::string& event, const TraceFields& fields = {});
    // The lines kept in memory, as JSON objects (include <nlohmann/json.hpp> to read them).
    const std::vector<nlohmann::json>& lines() const { return lines_; }
    void clearMemory();
    // Stops writing: the file is closed and nothing more is kept.
    void close();

    // Observers see every event, written or not, before it is written (recordings follow the
    // game through them), its fields as a JSON object. Removal by id.
    using Observer = std::function<void(const std::string& event, const nlohmann::json& fields)>;
    int addObserver(Observer fn);
    void removeObserver(int id);

private:
    const Clock& clock_;
    FILE* file_ = nullptr;
    bool memory_ = false;
    std::vector<nlohmann::json> lines_;
    std::vector<std::pair<int, Observer>> observers_;
    int nextObserver_ = 1;
};

}  // namespace engine
