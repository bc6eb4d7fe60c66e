// Reading a whole run's stage 2 lines.
#pragma once

#include <cstdio>
#include <string>

// The e stage 2 used, from its "Using b1 = ..." line; -1 when there is none.
inline int stage2_exponent(const std::string& out)
{
    const size_t at = out.find("Using b1 = ");
    int b1 = 0, b2 = 0, d = 0, e = -1, nrp = 0;
    if (at != std::string::npos)
        std::sscanf(out.c_str() + at, "Using b1 = %d, b2 = %d, d = %d, e = %d, nrp = %d", &b1, &b2, &d, &e, &nrp);
    return e;
}
