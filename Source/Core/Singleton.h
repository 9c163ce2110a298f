#pragma once

namespace td
{
// One lazily created instance per type, built on first use (thread-safe
// through the C++11 rules for function-local statics) and destroyed at exit.
template <typename T>
class Singleton
{
public:
    static T& Instance()
    {
        static T instance;
        return instance;
    }

protected:
    Singleton() = default;
    ~Singleton() = default;

public:
    Singleton(const Singleton&) = delete;
    Singleton& operator=(const Singleton&) = delete;
};
} // namespace td
