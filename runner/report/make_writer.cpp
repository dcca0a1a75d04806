/*
 * Maps a report style to the factory of its writer, handing out and settings through unchanged. A
 * style value outside the four cases falls through to the pretty writer.
 */
#include "runner/report/report_writer.h"

namespace runner {

std::unique_ptr<ReportWriter> make_writer(ReportStyle style, ColorTerminal& out,
                                          const WriterSettings& settings) {
    switch (style) {
        case ReportStyle::Pretty: return make_pretty_writer(out, settings);
        case ReportStyle::Terse: return make_terse_writer(out, settings);
        case ReportStyle::Json: return make_json_writer(out, settings);
        case ReportStyle::Junit: return make_junit_writer(out, settings);
    }
    return make_pretty_writer(out, settings);
}

}  // namespace runner
