// UTF-8 <-> UTF-16 for the wide-character system calls. Internal to the
// Windows side of the platform layer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace runner::platform::win {

// UTF-8 to UTF-16; ill-formed input becomes U+FFFD, except a surrogate
// kept by to_utf8_generalized, which goes back as that code unit.
std::wstring to_wide(std::string_view utf8);
// UTF-16 to UTF-8; nullopt when the text holds an unpaired surrogate.
std::optional<std::string> to_utf8_strict(std::wstring_view wide);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string to_utf8_lossy(std::wstring_view wide);
// UTF-16 to UTF-8, keeping an unpaired surrogate as its own three bytes, so
// that to_wide gives back exactly the same text.
std::string to_utf8_generalized(std::wstring_view wide);

}  // namespace runner::platform::win
