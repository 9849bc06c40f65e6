#pragma once
// Runs a callable when the scope is left, by return or by exception: for
// state a drawing step changes for its own duration and must put back
// whatever happens inside it.
#include <utility>

namespace m1 {

template <class F>
class scope_exit {
public:
    explicit scope_exit(F f) : f_(std::move(f)) {}
    ~scope_exit() { f_(); }
    scope_exit(const scope_exit&) = delete;
    scope_exit& operator=(const scope_exit&) = delete;

private:
    F f_;
};

} // namespace m1
