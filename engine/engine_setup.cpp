// Set-up of the engine for one exponent at a length its caller chose: checks,
// buffers, weights, and the starting or restored residue in d_data.
#include <algorithm>

#include "common/checkpoint_record.h"
#include "engine/call_checks.h"
#include "engine/engine.h"

int32_t* engine_setup(uint32_t* checkpoint, int p, int n, int* iteration, int* stage, int* elapsed)
{
    const checkpoint_trailer trailer = read_trailer(checkpoint, p);
    const int stored_length = trailer.fft_length;
    *iteration = trailer.iteration;
    *stage = trailer.stage;
    if (elapsed) *elapsed = trailer.elapsed;

    if (!engine_check_geometry(p, n)) return nullptr;

    int32_t* digits = new int32_t[n]();
    engine_allocate(n);
    engine_build_weights(p, n);
    const int words = residue_word_count(p);
    // The words do not depend on the length, so a residue stored at one length is
    // restored at any other. A record that is not fresh holds its residue even when
    // it names no length.
    if (stored_length != 0 || *stage != stage_fresh) {
        unpack_words(digits, checkpoint, p, n);
        balance_digits(digits, p, n);
    }
    if (*stage == stage_fresh) {
        *stage = stage_one;
        std::fill(digits, digits + n, 0);
        digits[0] = 1;
        std::fill(checkpoint, checkpoint + words, 0u);
        checkpoint[0] = 1;
    }
    DEVICE_CHECK(device_copy_to_device(g_transform.d_digits, digits, 4 * size_t(n)));
    engine_load_digits(n, g_transform.d_data, g_transform.d_digits);
    return digits;
}
