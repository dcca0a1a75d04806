// Pieces of the regular expressions EXPECT_EXIT matches a stopping message
// against ("thread 'main' (<id>) panicked at <position>:" and the message).
// GoogleTest reads POSIX regular expressions on Linux but a small dialect of
// its own on Windows, without bracket expressions: there `\d` stands for a
// digit and `.` for any character but a line feed.
#pragma once

#ifdef _WIN32
#define GV_RE_DIGITS "\\d+"
#define GV_RE_REST_OF_LINE ".+"
#else
#define GV_RE_DIGITS "[0-9]+"
#define GV_RE_REST_OF_LINE "[^\n]+"
#endif
