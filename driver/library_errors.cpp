// How the C++ library reports its own errors inside the stub: as the stub's exceptions.
// The library's versions build std::logic_error and its kin, which pull in a second string
// implementation (about 45 KB); the stub only needs a message that its handlers can drop.
// Only those that the stub's code can reach are here: were the code to reach another, the
// library's set would come along with it and the link would fail on the names defined twice.
#include <bits/functexcept.h>

#include <new>

#include "rtl/exceptions.h"

namespace std {

void __throw_bad_alloc() { throw std::bad_alloc(); }
void __throw_bad_array_new_length() { throw std::bad_alloc(); }
void __throw_bad_exception() { throw std::bad_exception(); }
void __throw_logic_error(const char* what) { throw sx::Exception(what); }
void __throw_domain_error(const char* what) { throw sx::Exception(what); }
void __throw_invalid_argument(const char* what) { throw sx::Exception(what); }
void __throw_length_error(const char* what) { throw sx::Exception(what); }
void __throw_out_of_range(const char* what) { throw sx::Exception(what); }
void __throw_out_of_range_fmt(const char* format, ...) { throw sx::Exception(format); }
void __throw_runtime_error(const char* what) { throw sx::Exception(what); }
void __throw_range_error(const char* what) { throw sx::Exception(what); }
void __throw_overflow_error(const char* what) { throw sx::Exception(what); }
void __throw_underflow_error(const char* what) { throw sx::Exception(what); }

}  // namespace std
