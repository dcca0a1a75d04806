#include "runner/report/log_file.h"

#include <cerrno>

namespace runner {
namespace {

Error last_error() { return os_error(errno != 0 ? errno : EIO); }

}  // namespace

Result<LogFile> LogFile::create(const std::string& path) {
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return last_error();
    LogFile log;
    log.file_ = std::shared_ptr<std::FILE>(f, Closer{});
    return log;
}

Result<void> LogFile::write_line(std::string_view line) {
    if (!file_) return custom_error(ErrorKind::Other, "log file is not open");
    errno = 0;
    if (std::fwrite(line.data(), 1, line.size(), file_.get()) != line.size()) return last_error();
    // Flushed per line so a write error shows at once and the log survives a crash.
    if (std::fflush(file_.get()) != 0) return last_error();
    return {};
}

}  // namespace runner
