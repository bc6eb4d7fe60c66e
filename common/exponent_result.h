// The result of one exponent, as its result lines, the JSON line and the self-test read it.
#pragma once

#include <string>

// What a finished exponent found and the bounds it covered: what its result lines say.
struct exponent_result {
    int stage;            // the stage whose GCD ended it: 1 or 2
    bool factor_found;
    std::string factor;   // decimal, when found
    int b1;               // covered
    int b2;               // covered; equal to b1 when stage 2 did not run
    bool stage2_ran;
    int e;                // stage 2's Brent-Suyama exponent; the -e2 setting when stage 2 did not run
    int n;                // FFT length in doubles
};
