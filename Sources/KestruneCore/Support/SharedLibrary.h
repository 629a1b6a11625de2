#pragma once
// A shared library opened when first needed, so that what a feature links costs a start that
// never uses it nothing: its functions are looked up by name and cast to their declared types.
#include <dlfcn.h>
#include <initializer_list>
#include <string>

namespace kestrune {

class SharedLibrary {
public:
    // Opens the first of the names (sonames) that loads; error() tells why the first did not:
    // that is the name a package gives, the later ones are fallbacks.
    explicit SharedLibrary(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            handle_ = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
            if (handle_) {
                error_.clear();
                return;
            }
            const char* why = ::dlerror();
            if (!error_.empty()) continue;
            error_ = why ? why : name;
            if (!why) error_ += " could not be opened";
        }
    }
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;
    // Kept loaded to the end: its functions may be running on other threads at exit.
    ~SharedLibrary() = default;

    bool loaded() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }

    // The function of that name with the declared type F (`decltype(name)`: the declaration is
    // only read, never linked), or null (error() then says why).
    template <typename F>
    F* function(const char* name) {
        if (!handle_) return nullptr;
        void* symbol = ::dlsym(handle_, name);
        if (!symbol) {
            error_ = name;
            error_ += " is missing from the library";
            return nullptr;
        }
        return reinterpret_cast<F*>(symbol);
    }

private:
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace kestrune
