// Escape decoding and %NAME% expansion, with oracles:
// - decoding the encoded form of any text gives the text back;
// - decoding a text without a backslash changes nothing;
// - expanding a text without "%" changes nothing;
// - expanding a text in which every "%" is doubled gives the text itself;
// - expanding any text (with references to set, special and unknown names)
//   does not crash or read out of bounds.
#include "script/script.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::string encoded = text;
    var_encode_escapes(encoded);
    std::string decoded = encoded;
    if (var_decode_escapes(decoded) != text) abort();
    if (text.find('\\') == std::string::npos) {
        std::string same = text;
        if (var_decode_escapes(same) != text) abort();
    }

    var_list vars;
    var_set(vars, "A", "alpha");
    var_set(vars, "B", "%A%");  // inserted values are not scanned again
    var_set(vars, "EMPTY", "");
    script_run run;
    run.test_vars = &vars;
    var_set(run.locals, "L", "local\\tvalue");

    std::string expanded = text;
    scr_expand(run, expanded);
    if (text.find('%') == std::string::npos && expanded != text) abort();

    std::string doubled;
    for (char c : text) {
        doubled += c;
        if (c == '%') doubled += '%';
    }
    scr_expand(run, doubled);
    if (doubled != text) abort();
    return 0;
}
