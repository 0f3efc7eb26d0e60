// A shared object that breaks the plug-ins' ABI baseline on purpose, so that
// the baseline's test is seen to name what breaks it.
#include <charconv>

extern "C" double abi_probe(const char* s, const char* end)
{
    double v = 0;
    std::from_chars(s, end, v); // GLIBCXX_3.4.29
    return v;
}
