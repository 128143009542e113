#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace tamrik::testing {

// Sets a variable of this process for one test and puts the old value back afterwards.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        set(value);
    }
    ~ScopedVariable() { old_ ? set(old_->c_str()) : unset(); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
#ifdef _WIN32
    void set(const char* value) { _putenv_s(name_.c_str(), value); }
    void unset() { _putenv_s(name_.c_str(), ""); }
#else
    void set(const char* value) { setenv(name_.c_str(), value, 1); }
    void unset() { unsetenv(name_.c_str()); }
#endif
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace tamrik::testing
