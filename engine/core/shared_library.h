#pragma once
#include <mutex>
#include <string>

namespace engine {

// A shared library opened when it is first needed instead of at start-up. A run that never
// needs it (a headless game plays no sound, decodes no picture and may never go online) then
// does not pay for loading it and all the libraries it brings.
//
// Opened once: a failure is remembered, and error() says what is missing. An opened library
// stays loaded until the process ends (libraries that start threads cannot be unloaded safely).
class SharedLibrary {
public:
    explicit SharedLibrary(std::string file);  // a versioned name, such as "libcurl.so.4"
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    bool open();
    const std::string& error() const { return error_; }
    const std::string& file() const { return file_; }

    // Sets fn to the named function of the (opened) library; false when it has none.
    template <class F>
    bool bind(F*& fn, const char* name) {
        fn = reinterpret_cast<F*>(address(name));
        return fn != nullptr;
    }
    // Binds each pair of function and name in turn: bindAll(f, "f", g, "g"); false at the first
    // function the library lacks.
    bool bindAll() { return true; }
    template <class F, class... Rest>
    bool bindAll(F*& fn, const char* name, Rest&&... rest) {
        return bind(fn, name) && bindAll(rest...);
    }

private:
    void* address(const char* name);

    std::string file_;
    void* handle_ = nullptr;
    bool tried_ = false;
    std::string error_;
};

// A table of a library's functions (a struct of function pointers), filled the first time it is
// asked for: the library is opened, `bind` binds the table's functions and `start`, when given,
// starts the library. The outcome is kept, so a library that is missing or cannot start is tried
// once; `error` then says why.
template <class Table>
class LazyLibrary {
public:
    using Bind = bool (*)(SharedLibrary& lib, Table& table);
    using Start = bool (*)(Table& table, std::string& error);
    LazyLibrary(std::string file, Table& table, Bind bind, Start start = nullptr)
        : lib_(std::move(file)), table_(table), bind_(bind), start_(start) {}

    // The table, or null with the reason in `error`.
    Table* load(std::string& error) {
        std::call_once(once_, [this] {
            ok_ = lib_.open() && bind_(lib_, table_);
            if (!ok_) startError_ = lib_.error();
            if (ok_ && start_) ok_ = start_(table_, startError_);
        });
        if (!ok_) error = startError_.empty() ? lib_.file() + " could not start" : startError_;
        return ok_ ? &table_ : nullptr;
    }

private:
    SharedLibrary lib_;
    Table& table_;
    Bind bind_;
    Start start_;
    std::once_flag once_;
    bool ok_ = false;
    std::string startError_;
};

}  // namespace engine
