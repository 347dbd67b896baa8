// Terminal bytes to the key characters of the old keyboard.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace delvo {

struct DecodedKeys {
  std::string Keys;     // one character per ReadKey; an extended key is 0 and its scan code
  size_t Consumed = 0;  // bytes of the input that made them
};

// Decodes the whole keys at the front of `bytes`. An Esc at the end, or an
// escape sequence cut short, waits for more bytes unless `settled` says the
// short wait for them is over: then a lone Esc is the key Esc (27), and a
// cut sequence is an Esc followed by its other bytes as keys. A complete
// sequence that names no known key gives 0 and then 0.
DecodedKeys DecodeKeys(std::string_view bytes, bool settled);

}  // namespace delvo
