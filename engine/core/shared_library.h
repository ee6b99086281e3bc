#pragma once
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

private:
    void* address(const char* name);

    std::string file_;
    void* handle_ = nullptr;
    bool tried_ = false;
    std::string error_;
};

}  // namespace engine
